// OrvWinEngine <start word>: one command line in on standard input, one
// reply line out on standard output. The current directory is the program
// folder.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AudioLoader.h"
#include "CommandServer.h"
#include "PluginLoader.h"
#include "ProcessLife.h"
#include "Tables.h"
#include "TopEngine.h"
#include "URLcache.h"
#include "WinEngine.h"

int main(int argc, char** argv) {
    // Writing to a closed pipe is an error to handle, not a signal.
    orvProcessSetUp();
    int status = 0;
    {
        TopEngine engine(false, nullptr);
        if (argc < 2 || strcmp(argv[1], ENGINE_START_WORD) != 0) {
            fputs("This program cannot run in DOS mode.\n", stderr);
            status = 1;
        } else {
            serveEngine(engine, STDIN_FILENO, STDOUT_FILENO);
        }
    }
    orvProcessTearDown();
    return status;
}
