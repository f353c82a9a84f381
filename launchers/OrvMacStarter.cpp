// OrvMacStarter [folder]: starts OrvMacEngine on two named pipes and relays
// the editor's lines to it and its replies back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "Process.h"
#include "Relay.h"

namespace {

const char kCantLocate[] = "_Orv: can't locate the engine.\n";

// How long the engine may take to open its pipes.
constexpr int OPEN_TIMEOUT_MS = 10000;

// The pipes live in a private folder (mode 0700) with an unpredictable name,
// so no other user can make, swap or read them.
struct PrivatePipes {
    std::string folder, first, second, stem;

    bool makeFolder() {
        char templ[] = "/tmp/orvXXXXXX";
        if (!mkdtemp(templ)) return false;
        folder = templ;
        std::random_device rd;
        int n = (int)(rd() & 0x7fffffff);
        stem = folder + "/orvCoreAudioWorkaround" + std::to_string(n) + "_";
        first = stem + "1";
        second = stem + "2";
        return true;
    }
    ~PrivatePipes() {
        if (!first.empty()) unlink(first.c_str());
        if (!second.empty()) unlink(second.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
};

// Opens the engine's reading pipe for writing; waits while the engine has
// not opened it yet, and gives up when the engine has ended.
int openFirstPipe(const std::string& path, Process& engine) {
    for (int waited = 0; waited < OPEN_TIMEOUT_MS; waited += 10) {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) return -1;
        if (!engine.alive()) return -1;
        usleep(10000);
    }
    return -1;
}

int fail(int status) {
    writeAllFd(STDOUT_FILENO, kCantLocate, sizeof kCantLocate - 1);
    return status;
}

int runStarter(int argc, char** argv) {
    PrivatePipes pipes;
    if (!pipes.makeFolder()) return 5;
    if (mkfifo(pipes.first.c_str(), 0600) != 0) return 5;
    if (mkfifo(pipes.second.c_str(), 0600) != 0) return 6;

    StarterFolders folders = starterFolders(argc > 1 ? argv[1] : nullptr);
    std::string enginePath = folders.locate + "/OrvMacEngine";
    Process* engine = nullptr;
    try {
        engine = new Process(enginePath.c_str(), folders.given.c_str(), pipes.stem.c_str(), false, true);
    } catch (const char*) {
        return fail(7);
    }

    int status = 0;
    int toEngine = openFirstPipe(pipes.first, *engine);
    // Non-blocking, so a missing writer never blocks the open; the relay
    // polls, asking whether the engine still runs.
    int fromEngine = toEngine >= 0 ? open(pipes.second.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (toEngine < 0 || fromEngine < 0) {
        status = fail(7);
    } else {
        sleep(1);
        RelayEnd end = relay(STDIN_FILENO, STDOUT_FILENO, toEngine, fromEngine, [&] { return engine->alive(); });
        if (end == RelayEnd::Exit) {
            // The engine cleans up on "(exit)" and ends by itself; it is
            // killed only when it does not.
            engine->waitExit(3000);
        } else if (end == RelayEnd::EngineFailed) {
            status = fail(7);
        } else {
            writeAllFd(toEngine, "(exit)\n", 7);
            engine->waitExit(3000);
            status = 7;
        }
    }
    if (toEngine >= 0) close(toEngine);
    if (fromEngine >= 0) close(fromEngine);
    delete engine;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a closed pipe is an error to handle, not a signal.
    signal(SIGPIPE, SIG_IGN);
    return runStarter(argc, argv);
}
