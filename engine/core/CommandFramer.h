// Splits what the engine reads from its input into commands: a read is cut
// at line feeds, and the end of a read ends its last command too (as the
// peers that write one command per write send it), unless the read filled
// the reader's buffer, where the command may go on in the next read. A
// trailing carriage return is dropped; a command longer than the 2048-byte
// buffer is discarded, never split into a second command.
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
    // The reply line of a discarded command.
    static constexpr char TOO_LONG_LINE[] = "_Engine:: command longer than 2047 characters, discarded.\n";
    static bool writeTooLongLine(int fd) { return writeAllFd(fd, TOO_LONG_LINE, sizeof TOO_LONG_LINE - 1); }

    // Calls onCommand(const char*) for each command that ends in this read,
    // and onTooLong() once for each discarded one, as soon as it is too
    // long. `filled`: the read filled the reader's buffer, so its last
    // command (or the one being discarded) goes on in the next read.
    template <class OnCommand, class OnTooLong>
    void feed(const char* data, size_t n, bool filled, OnCommand onCommand, OnTooLong onTooLong) {
        size_t start = 0;
        while (start < n) {
            const void* lf = memchr(data + start, '\n', n - start);
            size_t end = lf ? (size_t)((const char*)lf - data) : n;
            if (!discarding) take(data + start, end - start, onTooLong);
            if (lf) finish(onCommand, onTooLong);
            start = end + 1;
        }
        if (!filled && (have > 0 || discarding)) finish(onCommand, onTooLong);
    }

private:
    // Room for the longest command and the carriage return before its line feed.
    char line[MAX_COMMAND + 2];
    size_t have = 0;
    bool discarding = false;

    template <class OnTooLong>
    void take(const char* text, size_t len, OnTooLong onTooLong) {
        if (len > sizeof line - have) {
            onTooLong();
            discarding = true;
            have = 0;
            return;
        }
        memcpy(line + have, text, len);
        have += len;
    }

    // The command so far has ended.
    template <class OnCommand, class OnTooLong>
    void finish(OnCommand onCommand, OnTooLong onTooLong) {
        bool wasDiscarded = discarding;
        size_t len = have;
        discarding = false;
        have = 0;
        if (wasDiscarded) return;
        if (len > 0 && line[len - 1] == '\r') len--;
        if (len > MAX_COMMAND) {
            onTooLong();
            return;
        }
        line[len] = 0;
        onCommand(line);
    }
};
