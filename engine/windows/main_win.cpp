// OrvWinEngine <start word>: one command line in on standard input, one
// reply line out on standard output. The current directory is the program
// folder.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AudioLoader.h"
#include "CommandFramer.h"
#include "PluginLoader.h"
#include "ProcessLife.h"
#include "Tables.h"
#include "TopEngine.h"
#include "URLcache.h"
#include "WinEngine.h"

namespace {

bool exitRequested = false;

void requestExit(int) { exitRequested = true; }

// Runs one command and writes its reply and a line feed; false when the
// reply could not be written.
bool serve(TopEngine& engine, const char* command) {
    static char buffer[2048 + 1];
    size_t length = strnlen(command, CommandFramer::MAX_COMMAND);
    memcpy(buffer, command, length);
    buffer[length] = 0;
    engine.conversate(buffer);
    if (exitRequested) return true;
    buffer[2047] = 0;
    size_t n = strlen(buffer);
    buffer[n] = '\n';
    return writeAllFd(STDOUT_FILENO, buffer, n + 1);
}

void consoleLoop(TopEngine& engine) {
    CommandFramer framer;
    static char chunk[65536];
    bool writable = true;
    while (!exitRequested && writable) {
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of input ends the engine as "(exit)" does
        framer.feed(
            chunk, (size_t)n, (size_t)n == sizeof chunk,
            [&](const char* command) {
                if (!exitRequested && writable) writable = serve(engine, command);
            },
            [&]() {
                if (!exitRequested && writable) writable = CommandFramer::writeTooLongLine(STDOUT_FILENO);
            });
    }
    if (!exitRequested) {
        char exitCommand[2048] = "(exit)";
        engine.conversate(exitCommand);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a closed pipe is an error to handle, not a signal.
    orvProcessSetUp();
    int status = 0;
    {
        TopEngine engine(false, nullptr);
        engine.exitProcess = requestExit;
        if (argc < 2 || strcmp(argv[1], ENGINE_START_WORD) != 0) {
            fputs("This program cannot run in DOS mode.\n", stderr);
            status = 1;
        } else {
            consoleLoop(engine);
        }
    }
    orvProcessTearDown();
    return status;
}
