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
#include "CommandServer.h"
#include "DistrFramer.h"
#include "LinkCommon.h"
#include "PluginLoader.h"
#include "ProcessLife.h"
#include "Tables.h"
#include "TopEngine.h"
#include "URLcache.h"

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
    {
        TopEngine engine(false, ".");
        serveEngine<DistrFramer>(engine, 0, replies);
    }
    close(replies);
    orvProcessTearDown();
    return 0;
}
