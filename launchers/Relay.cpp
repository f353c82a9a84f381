#include "Relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

StarterFolders starterFolders(const char* argument) {
    StarterFolders f{".", "."};
    if (argument && argument[0] == '/') {
        f.given = argument;
        f.locate = argument;
        for (char& c : f.locate)
            if ((unsigned char)c == 0xB1) c = ' ';
    }
    return f;
}

namespace {

// Lines longer than this are cut here; the engine refuses any line longer
// than its 2048-byte buffer anyway, with one error reply.
constexpr size_t MAX_LINE = 65536;

class LineReader {
public:
    explicit LineReader(int fd) : fd(fd) {}
    // Next line without its line feed; false at the end of input with
    // nothing left.
    bool next(std::string& line) {
        line.clear();
        for (;;) {
            while (pos < len) {
                char c = buf[pos++];
                if (c == '\n') return true;
                if (line.size() < MAX_LINE) line.push_back(c);
            }
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return !line.empty();
            pos = 0;
            len = (size_t)n;
        }
    }

private:
    int fd;
    char buf[4096];
    size_t pos = 0, len = 0;
};

// Reads the engine's reply up to a line feed; false when the engine is gone.
bool readReply(int fromEngine, std::string& reply, const std::function<bool()>& engineAlive) {
    reply.clear();
    char chunk[2048];
    for (;;) {
        struct pollfd p = {fromEngine, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            if (!engineAlive()) return false;
            continue;
        }
        ssize_t n = read(fromEngine, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        reply.append(chunk, (size_t)n);
        if (memchr(chunk, '\n', (size_t)n)) return true;
    }
}

}  // namespace

RelayEnd relay(int in, int out, int toEngine, int fromEngine, const std::function<bool()>& engineAlive) {
    LineReader lines(in);
    std::string line, reply;
    for (;;) {
        bool got = lines.next(line);
        if (!got) line = "(exit)";  // the editor is gone: end the engine as it would
        line.push_back('\n');
        if (!writeAllFd(toEngine, line.data(), line.size())) return RelayEnd::EngineFailed;
        line.pop_back();
        if (line == "(exit)" || line == "(exit)\r") return RelayEnd::Exit;
        if (!readReply(fromEngine, reply, engineAlive)) return RelayEnd::EngineFailed;
        if (!writeAllFd(out, reply.data(), reply.size())) return RelayEnd::OutputClosed;
    }
}
