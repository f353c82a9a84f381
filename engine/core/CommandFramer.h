// Splits what the engine reads from its input into commands: a read is cut
// at line feeds, a read without a line feed is one command (as the peers
// that write one command per write send it), a trailing carriage return is
// dropped, and a command longer than the 2048-byte buffer is discarded up to
// its line feed, never split into a second command.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

// Writes all of it; false on an error (a closed pipe included).
inline bool writeAllFd(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= (size_t)w;
    }
    return true;
}

class CommandFramer {
public:
    static constexpr size_t MAX_COMMAND = 2047;

    // Calls onCommand(const char*) for each command of one read, and
    // onTooLong() once for each discarded one.
    template <class OnCommand, class OnTooLong>
    void feed(const char* data, size_t n, OnCommand onCommand, OnTooLong onTooLong) {
        size_t start = 0;
        while (start < n) {
            const void* lf = memchr(data + start, '\n', n - start);
            size_t end = lf ? (size_t)((const char*)lf - data) : n;
            size_t len = end - start;
            if (discarding) {
                if (lf) discarding = false;
            } else if (len > 0 && data[end - 1] == '\r' && len - 1 <= MAX_COMMAND) {
                emit(data + start, len - 1, onCommand);
            } else if (len > MAX_COMMAND) {
                onTooLong();
                discarding = !lf;
            } else if (lf || len > 0) {
                emit(data + start, len, onCommand);
            }
            start = end + 1;
        }
    }

private:
    char line[MAX_COMMAND + 1];
    bool discarding = false;

    template <class OnCommand>
    void emit(const char* text, size_t len, OnCommand onCommand) {
        memcpy(line, text, len);
        line[len] = 0;
        onCommand(line);
    }
};
