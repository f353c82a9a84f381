// Files the engine reads by name (sound files, their tags, MIDI files):
// only a regular file opens. The open itself never blocks, so a FIFO or a
// device at the name is refused instead of holding the engine for good.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace orv {

// A descriptor for reading, in blocking mode once checked; -1 when the name
// is no regular file that opens.
inline int openRegularFile(const char* name) {
    if (!name) return -1;
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (flags = fcntl(fd, F_GETFL)) == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        return -1;
    }
    return fd;
}

// The same as a binary input stream; null when refused.
inline FILE* openRegularStream(const char* name) {
    int fd = openRegularFile(name);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

// Bytes in an open file; its position is kept. -1 when it cannot seek.
inline long fileBytes(FILE* f) {
    long keep = ftell(f);
    if (fseek(f, 0, SEEK_END) != 0) return -1;
    long total = ftell(f);
    fseek(f, keep, SEEK_SET);
    clearerr(f);
    return total;
}

inline bool isRegularFile(const char* name) {
    int fd = openRegularFile(name);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace orv
