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
#include "CommandServer.h"
#include "PluginLoader.h"
#include "ProcessLife.h"
#include "Tables.h"
#include "TopEngine.h"
#include "URLcache.h"

namespace {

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

int runEngine(const char* folder, const char* stem) {
    char inPath[PATH_MAX], outPath[PATH_MAX];
    if (snprintf(inPath, sizeof inPath, "%s1", stem) >= (int)sizeof inPath ||
        snprintf(outPath, sizeof outPath, "%s2", stem) >= (int)sizeof outPath) {
        fprintf(stderr, "OrvMacEngine: the pipe name is too long.\n");
        return 3;
    }

    TopEngine engine(false, folder);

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

    serveEngine(engine, in, out);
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
