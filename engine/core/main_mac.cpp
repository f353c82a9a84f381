// OrvMacEngine <folder> <pipe stem>: reads commands from "<stem>1", writes
// each reply and a newline to "<stem>2".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "AudioLoader.h"
#include "CommandFramer.h"
#include "PluginLoader.h"
#include "ProcessLife.h"
#include "Tables.h"
#include "TopEngine.h"
#include "URLcache.h"

namespace {

bool exitRequested = false;

void requestExit(int) { exitRequested = true; }

// The process-wide objects (table registry, URL cache, table-parameter
// lists, audio controller, plug-in table) are built before main; nothing
// here may depend on the order of static construction beyond that.
// Opens a pipe the starter made: it must be a FIFO owned by this user.
int openPipe(const char* path, int mode) {
    int fd;
    do fd = open(path, mode | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Runs one command and writes its reply line; false when the reply could
// not be written.
bool serve(TopEngine& engine, int out, const char* command) {
    static char buffer[2048 + 1];
    size_t length = strnlen(command, CommandFramer::MAX_COMMAND);
    memcpy(buffer, command, length);
    buffer[length] = 0;
    engine.conversate(buffer);
    if (exitRequested) return true;
    buffer[2047] = 0;
    size_t n = strlen(buffer);
    buffer[n] = '\n';
    return writeAllFd(out, buffer, n + 1);
}

int runEngine(const char* folder, const char* stem) {
    char inPath[PATH_MAX], outPath[PATH_MAX];
    if (snprintf(inPath, sizeof inPath, "%s1", stem) >= (int)sizeof inPath ||
        snprintf(outPath, sizeof outPath, "%s2", stem) >= (int)sizeof outPath) {
        fprintf(stderr, "OrvMacEngine: the pipe name is too long.\n");
        return 3;
    }

    TopEngine engine(false, folder);
    engine.exitProcess = requestExit;

    int in = openPipe(inPath, O_RDONLY);
    if (in < 0) {
        fprintf(stderr, "OrvMacEngine: can't open %s: %s\n", inPath, strerror(errno));
        return 3;
    }
    int out = openPipe(outPath, O_WRONLY);
    if (out < 0) {
        fprintf(stderr, "OrvMacEngine: can't open %s: %s\n", outPath, strerror(errno));
        close(in);
        return 3;
    }

    CommandFramer framer;
    static char chunk[65536];
    bool writable = true;
    while (!exitRequested && writable) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of input ends the engine as "(exit)" does
        framer.feed(
            chunk, (size_t)n, (size_t)n == sizeof chunk,
            [&](const char* command) {
                if (!exitRequested && writable) writable = serve(engine, out, command);
            },
            [&]() {
                if (!exitRequested && writable) writable = CommandFramer::writeTooLongLine(out);
            });
    }
    if (!exitRequested) {
        char exitCommand[2048] = "(exit)";
        engine.conversate(exitCommand);
    }
    close(in);
    close(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    orvProcessSetUp();
    const char* folder = argc > 1 ? argv[1] : ".";
    if (argc < 3) {
        fprintf(stderr, "usage: OrvMacEngine <folder> <pipe stem>\n");
        orvProcessTearDown();
        return 1;
    }
    int status = runEngine(folder, argv[2]);
    orvProcessTearDown();
    return status;
}
