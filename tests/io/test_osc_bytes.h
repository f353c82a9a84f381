// Bytes of OSC packets as the tests write them, and the test's end of a
// loopback UDP exchange.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace oscbytes {

inline std::string word(uint32_t w) {
    return std::string{(char)(w >> 24), (char)(w >> 16), (char)(w >> 8), (char)w};
}
inline std::string fword(float f) {
    uint32_t w;
    memcpy(&w, &f, sizeof w);
    return word(w);
}
// "#bundle", its zero and the time tag "immediately".
inline const std::string BUNDLE_HEAD = std::string("#bundle\0", 8) + word(0) + word(1);
inline const std::string ADDRESS("/orv/param\0\0", 12);
// A bundle element: its size, then its bytes.
inline std::string element(const std::string& body) { return word((uint32_t)body.size()) + body; }
// The element OSCparam writes for input k.
inline std::string param(int k, float v) { return element(ADDRESS + word((uint32_t)k) + fword(v)); }

inline sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)port);
    return a;
}

// A loopback socket of that type bound to a port the system picks.
inline int boundSocket(int type, int& port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A port that was free a moment ago.
inline int freePort(int type = SOCK_STREAM) {
    int port;
    close(boundSocket(type, port));
    return port;
}

inline bool readable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// A TCP client connected to that loopback port, or -1.
inline int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

struct UdpPeer {
    int port = 0;
    int fd = boundSocket(SOCK_DGRAM, port);
    UdpPeer() = default;
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    ~UdpPeer() { close(fd); }
    // One datagram, or "" when none came in time.
    std::string receive(int ms = 5000) {
        if (!readable(fd, ms)) return "";
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    void sendTo(int to, const std::string& bytes) {
        sockaddr_in a = loopback(to);
        sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr*)&a, sizeof a);
    }
};

}  // namespace oscbytes
