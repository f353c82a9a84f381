// A pseudo-terminal pair for the serial-port tests: the port opens the
// terminal end by its path; the test speaks through the master end. Also
// counts the opens and closes of the terminal end.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

class PtyPair {
public:
    PtyPair() {
        char name[128];
        if (openpty(&master, &terminal, name, nullptr, nullptr) != 0) return;
        path = name;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Raw from the start, so nothing the test writes is echoed back. The
        // test keeps this end open, so a port that reopens never hangs up.
        struct termios t;
        tcgetattr(terminal, &t);
        cfmakeraw(&t);
        tcsetattr(terminal, TCSANOW, &t);
    }
    ~PtyPair() {
        closeMaster();
        if (terminal >= 0) close(terminal);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master >= 0 && !path.empty(); }

    bool write(const std::string& bytes) {
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += (size_t)n;
                continue;
            }
            struct pollfd p = {master, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        return done == bytes.size();
    }

    // Whatever arrives within `ms`, up to `count` bytes.
    std::string read(size_t count, int ms = 5000) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now())
                           .count();
            if (left <= 0) break;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master, buf, std::min(sizeof buf, count - got.size()));
            if (n > 0) got.append(buf, (size_t)n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
        return got;
    }

    // The terminal settings, which the master end reads from the terminal end.
    struct termios settings() const {
        struct termios t = {};
        tcgetattr(master, &t);
        return t;
    }

    void closeMaster() {
        if (master >= 0) close(master);
        master = -1;
    }

    int master = -1;
    int terminal = -1;
    std::string path;
};

// Opens and closes of a file, seen through inotify from now on.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& path) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0) inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter() {
        if (fd >= 0) close(fd);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // Takes the events that have come; the counts since the start.
    void take() {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                inotify_event* e = reinterpret_cast<inotify_event*>(p);
                if (e->mask & IN_OPEN) opens++;
                if (e->mask & IN_CLOSE) closes++;
                p += sizeof *e + e->len;
            }
        }
    }

    int fd = -1;
    int opens = 0;
    int closes = 0;
};
