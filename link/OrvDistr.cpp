// OrvDistr <start word> <start word>: the distribution engine that the link
// libraries run as their child. The engine serves the text protocol on the
// standard streams: one command in (a line, or a 2048-byte block), one
// reply line out. "(exit)" or the end of the input ends it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AudioLoader.h"
#include "CommandFramer.h"
#include "DistrFramer.h"
#include "LinkCommon.h"
#include "PluginLoader.h"
#include "ProcessLife.h"
#include "Tables.h"
#include "TopEngine.h"
#include "URLcache.h"

namespace {

bool exitRequested = false;

void requestExit(int) { exitRequested = true; }

int serveStreams(int in, int out) {
    TopEngine engine(false, ".");
    engine.exitProcess = requestExit;

    static char buffer[orvlink::BUFFER + 1];
    bool writable = true;
    auto serve = [&](const char* command) {
        if (exitRequested || !writable) return;
        snprintf(buffer, orvlink::BUFFER, "%s", command);
        engine.conversate(buffer);
        if (exitRequested) return;
        buffer[orvlink::BUFFER - 1] = 0;
        size_t n = strlen(buffer);
        buffer[n] = '\n';
        writable = writeAllFd(out, buffer, n + 1);
    };
    auto tooLong = [&]() {
        if (!exitRequested && writable) writable = CommandFramer::writeTooLongLine(out);
    };

    DistrFramer framer;
    static char chunk[65536];
    while (!exitRequested && writable) {
        ssize_t n = read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of the input ends the engine as "(exit)" does
        framer.feed(chunk, (size_t)n, serve, tooLong);
    }
    if (!exitRequested) {
        char exitCommand[orvlink::BUFFER] = "(exit)";
        engine.conversate(exitCommand);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || strcmp(argv[1], orvlink::START_WORD) != 0 || strcmp(argv[2], orvlink::START_WORD) != 0) {
        fputs("OrvDistr: this program is started by the Orv link libraries.\n", stderr);
        return 1;
    }
    orvProcessSetUp();
    // Replies keep a descriptor of their own; anything else the process
    // prints goes to the standard error and never into the protocol.
    int replies = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (replies < 0 || dup2(2, 1) < 0) return 3;
    int status = serveStreams(0, replies);
    close(replies);
    orvProcessTearDown();
    return status;
}
