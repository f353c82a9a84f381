/*
 * A TCP endpoint that is either a client or a server for one connection, both ending in the same
 * fd. Setup failures are thrown as texts, while accept, reads and writes report them as -1. After
 * setup, readBuffer, writeBuffer and the poll helpers work alike for both roles; closedByPeer
 * remembers that the other side has finished until connect is called again.
 */
#include "Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ObjectHelpers.h"

void Socket::fail(const char* text) {
    snprintf(errorText, sizeof errorText, "%s", text);
    // The object may be gone by the time the catcher reads the text.
    throw orv::formatText("%s", errorText);
}

Socket::Socket(int port) : portNo(port), isServer(true) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1) fail("Socket: Couldn't create socket server!");
    // Lets a server start again on its port while old connections linger.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((unsigned short)port);
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        // Needed before the throw: a constructor that throws never gets its destructor run, so the
        // descriptor would leak.
        close();
        fail("Socket: Couldn't bind socket!");
    }
    if (listen(fd, 1) != 0) {
        close();
        fail("Socket: Couldn't start server listening!");
    }
}

Socket::Socket(int port, const char* host, bool raise) : portNo(port), isServer(false) {
    connect(port, host, raise);
}

Socket::~Socket() { close(); }

// Connects within CONNECT_TIMEOUT_MS; fd keeps its blocking mode.
static bool connectBounded(int fd, const struct sockaddr* addr, socklen_t len) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, addr, len);
    if (r != 0 && errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        r = -1;
        // The descriptor turns writable when the attempt ends, whether it succeeded or not;
        // SO_ERROR tells which. On a timeout r stays -1.
        if (poll(&p, 1, Socket::CONNECT_TIMEOUT_MS) == 1) {
            int err = 0;
            socklen_t el = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0) r = 0;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return r == 0;
}

int Socket::connect(int port, const char* host, bool) {
    if (isServer) return -1;
    close();
    closedByPeer = false;
    portNo = port;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1) fail("Socket: Couldn't create socket client!");
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (!host || getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        close();
        // Built in its own array because fail prints its argument into errorText, and snprintf
        // must not read from the array it writes.
        char t[sizeof errorText];
        snprintf(t, sizeof t, "Socket: unknown host (%s)!", host ? host : "");
        fail(t);
    }
    struct sockaddr_in a;
    memcpy(&a, res->ai_addr, sizeof a);
    freeaddrinfo(res);
    a.sin_port = htons((unsigned short)port);
    if (!connectBounded(fd, (struct sockaddr*)&a, sizeof a)) {
        close();
        fail("Socket: Couldn't connect to socket server!");
    }
    return fd;
}

// Waits for one client, after which fd is the connection and no longer listens. Returns -1 on
// cancel or error.
int Socket::accept(const std::atomic<bool>* cancel) {
    if (!isServer || fd == -1) return -1;
    for (;;) {
        if (cancel && cancel->load()) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        // With a cancel flag the wait is cut into 50 ms slices so the flag is seen soon; without
        // one it has no limit.
        int r = poll(&p, 1, cancel ? 50 : -1);
        if (r < 0 && errno != EINTR) return -1;
        if (r <= 0) continue;
        int flags = fcntl(fd, F_GETFL, 0);
        // An accepted socket does not inherit O_NONBLOCK on Linux, so the listener's mode is
        // passed on explicitly.
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | ((flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0));
        if (c == -1) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            return -1;
        }
        // The connection takes the listening descriptor's number in one
        // step, so another thread using fd never sees a closed or reused one.
        if (dup2(c, fd) == -1) {
            ::close(c);
            return -1;
        }
        ::close(c);
        return fd;
    }
}

void Socket::setBlocking(bool blocking) {
    if (fd == -1) return;
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void Socket::close() {
    if (fd == -1) return;
    ::close(fd);
    fd = -1;
}

// MSG_NOSIGNAL turns a write to a closed connection into -1 instead of a SIGPIPE that would by
// default end the process. The count returned can be below length.
int Socket::writeBuffer(const void* data, long length, int flags) {
    if (fd == -1) return -1;
    return (int)send(fd, data, (size_t)length, flags | MSG_NOSIGNAL);
}

// A result of 0 means either no data yet on a non-blocking socket or the end of the stream;
// closedByPeer tells them apart. A zero-length read also gives 0 and must not set it.
int Socket::readBuffer(void* data, long length, int flags) {
    if (fd == -1) return -1;
    ssize_t n = recv(fd, data, (size_t)length, flags);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    if (n == 0 && length > 0) closedByPeer = true;
    return (int)n;
}

// An ended or failed connection counts as readable too, so the read that follows may give 0 or -1.
bool Socket::waitReadable(int timeoutMs) const {
    if (fd == -1) return false;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Notices the peer's shutdown without reading, even while received data is still waiting.
bool Socket::peerHungUp() {
    if (fd == -1) return false;
    struct pollfd p = {fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP))) closedByPeer = true;
    return closedByPeer;
}
