/*
 * Runs one TCP or UDP endpoint, as client or server, together with the text commands that
 * configure and use it. Mode, host, port and protocol are only stored when set and take effect at
 * the next go, which drops the old endpoint, opens a new one and reports the outcome, success
 * included, by throwing a text. After that, read and write follow udpMode, while peek and readLine
 * work on TCP alone. A TCP server accepts its connection on a second thread that shares the
 * socket, so stop has to end that thread before it deletes the socket.
 */
#include "Networker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

void Network_thread::run() {
    if (!sock || !sock->isServer) return;
    try {
        if (sock->accept(&stopFlag) != -1) sock->setBlocking(false);
    } catch (...) {
    }
}

// The pointers go back to null, so a repeated call does nothing and read and write can tell that
// no endpoint is open.
void Networker::stop() {
    delete acceptThread;  // joins before its socket goes
    acceptThread = nullptr;
    delete tcp;
    tcp = nullptr;
    if (udp) {
        if (udp->fd != -1) ::close(udp->fd);
        delete udp;
        udp = nullptr;
    }
}

void Networker::go(bool raise) {
    stop();
    // goUdp leaves by throwing on success and failure alike, so goTcp is reached only when useUDP
    // is false.
    if (useUDP) goUdp();
    goTcp(raise);
}

void Networker::goUdp() {
    udpMode = true;
    // Held in a local until every step has worked: a failure closes and deletes it here and leaves
    // udp null.
    UdpSocket* u = new UdpSocket;
    u->isServer = !isClient;
    u->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const char* failure = nullptr;
    if (u->fd == -1) {
        failure = isClient ? "UDP: could not create socket" : "UDP: could not open the socket";
    } else if (isClient) {
        struct addrinfo hints, *res = nullptr;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
            failure = "UDP: Unknown host";
        } else {
            // The hints ask for AF_INET, so the result is a sockaddr_in. No service was given to
            // the lookup, so the port is filled in separately.
            memcpy(&u->addr, res->ai_addr, sizeof u->addr);
            freeaddrinfo(res);
            u->addr.sin_port = htons((unsigned short)port);
            // Connected, so the system drops datagrams from anyone but the server.
            if (::connect(u->fd, (struct sockaddr*)&u->addr, sizeof u->addr) != 0)
                failure = "UDP: Unknown host";
        }
    } else {
        u->addr.sin_family = AF_INET;
        u->addr.sin_addr.s_addr = htonl(INADDR_ANY);
        u->addr.sin_port = htons((unsigned short)port);
        if (bind(u->fd, (struct sockaddr*)&u->addr, sizeof u->addr) != 0)
            failure = "UDP: could not bind to the socket (as server)";
    }
    if (failure) {
        if (u->fd != -1) ::close(u->fd);
        delete u;
        throw failure;
    }
    // With no datagram waiting, recvfrom now fails at once instead of blocking, and read turns
    // that into 0.
    fcntl(u->fd, F_SETFL, fcntl(u->fd, F_GETFL, 0) | O_NONBLOCK);
    udp = u;
    throw isClient ? "UDP: successfully created a client." : "UDP: successfully created a server.";
}

void Networker::goTcp(bool raise) {
    udpMode = false;
    if (isClient) {
        try {
            tcp = new Socket(port, host, raise);
        } catch (...) {
            tcp = nullptr;
            throw "TCP:: could not start a client; first start the server.";
        }
        tcp->setBlocking(false);
        // connectClient in NetObjects.cpp compares this exact text to recognise success, so the
        // two strings must change together.
        throw "TCP:: successfully created a client.";
    }
    try {
        tcp = new Socket(port);
    } catch (...) {
        stop();
        throw "TCP:: could not create a server TCP socket, this port is probably still in use.";
    }
    // Reads before the connection comes return at once.
    tcp->setBlocking(false);
    // The wait for a client happens on this thread, so go can report back without waiting for one.
    acceptThread = new Network_thread(tcp);
    acceptThread->start();
    throw "TCP:: successfully started the server waiting for a connection...";
}

// In UDP mode a zero is written behind the received bytes, so data must have room for size + 1
// bytes. A return of 0 can simply mean that nothing has arrived.
int Networker::read(void* data, long size) {
    if (udpMode) {
        if (!udp) throw "UDP (receiving): first press 'go' to start the connection.";
        if (udp->noPeerYet && !udp->isServer) return 0;
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(udp->fd, data, (size_t)size, 0, (struct sockaddr*)&from, &len);
        if (n < 0) return 0;
        // A server has one current peer, the sender of the latest datagram, and write answers to
        // that address.
        if (udp->isServer) udp->addr = from;
        ((char*)data)[n] = 0;
        udp->noPeerYet = false;
        return (int)n;
    }
    int n = tcp ? tcp->readBuffer(data, size, 0) : -1;
    if (n == -1) throw "TCP (receiving):: socket not started yet.";
    return n;
}

void Networker::write(void* data, long size) {
    if (udpMode) {
        if (!udp) throw "UDP (sending):: first press 'go' to start the connection.";
        if (udp->isServer && udp->noPeerYet)
            throw "UDP (sending): as server, you must first receive something before you can send something.";
        ssize_t n = udp->isServer
                        ? sendto(udp->fd, data, (size_t)size, MSG_NOSIGNAL, (struct sockaddr*)&udp->addr,
                                 (socklen_t)udp->addrLen)
                        : send(udp->fd, data, (size_t)size, MSG_NOSIGNAL);
        if (n < 0) throw "UDP: was not able to send";
        udp->noPeerYet = false;
        return;
    }
    if (!tcp || tcp->writeBuffer(data, size, 0) == -1) throw "TCP (sending):: socket not started yet.";
}

// The bytes stay in the stream, so a later read gets them again. Without a socket this returns -1,
// where read throws.
int Networker::peek(char* data, int size) {
    if (udpMode) throw "Warning: I can only peak in TCP messages!";
    if (!tcp) return -1;
    return tcp->readBuffer(data, size, MSG_PEEK);
}

// Peeks until a line feed shows up, then reads exactly that line, so following lines stay in the
// stream. With "end\n" waiting, at is 3, four bytes are read and 3 is returned. A carriage return
// is kept. 0 means an empty line or no socket; -1 means no complete line.
int Networker::readLine(char* line, int size) {
    if (udpMode) throw "Warning: I can only read lines in TCP messages!";
    if (!tcp) return 0;
    if (size <= 0) return -1;
    memset(line, 0, (size_t)size);
    const unsigned t0 = timeGetTime();
    for (;;) {
        int n = peek(line, size - 1);  // room for the closing zero
        if (n > 0) {
            const char* lf = (const char*)memchr(line, '\n', (size_t)n);
            if (lf) {
                int at = (int)(lf - line);
                if (read(line, at + 1) != at + 1) return -1;
                line[at] = 0;
                return at;
            }
            // The line feed must lie within the first size - 1 bytes: a 1024-byte buffer takes at
            // most 1022 characters of text.
            if (n >= size - 1) return -1;  // longer than the caller can take
            if (tcp->peerHungUp()) return -1;  // the rest of the line never comes
        }
        if (n == 0 && tcp->closedByPeer) return -1;
        if (cancel && cancel->load()) return -1;
        // Unsigned subtraction stays right when the millisecond clock wraps around.
        unsigned waited = timeGetTime() - t0;
        if ((int)waited >= lineTimeoutMs) return -1;
        if (n == -1) {
            usleep(5000);
        } else {
            // More bytes or the end of the stream, or just time to check the clock.
            int left = lineTimeoutMs - (int)waited;
            // Waits are cut to 20 ms at most, so cancel and the time limit are checked regularly.
            tcp->waitReadable(left < 20 ? left : 20);
            if (n > 0) usleep(1000);  // a part line: let the rest arrive
        }
    }
}

// False without digits or on overflow, though v is written even then. Text after the digits is
// ignored: "80x" gives 80.
static bool parseNumber(const char* s, long& v) {
    char* end = nullptr;
    errno = 0;
    v = strtol(s, &end, 10);
    return end != s && errno == 0;
}

// The buffer must hold 2048 bytes, because replies are written over the command. Text without a
// leading underscore is sent, cut to sendSize: with 3, "hello" goes out as "hel".
bool Networker::conversate(char* text) {
    if (text[0] != '_') {
        // Never more than the text itself, whatever the buffer holds after it.
        long n = sendSize < 0 ? 0 : (long)sendSize;
        long len = (long)strnlen(text, 2047);
        write(text, n < len ? n : len);
        return false;
    }
    if (strcmp(text, "_get") == 0) {
        int n = read(text, 2047);
        if (n < 0) n = 0;
        lastReadSize = n;
        text[n] = 0;
        return true;
    }
    if (strcmp(text, "_gets") == 0) {
        snprintf(text, 2048, "%i", lastReadSize);
        return true;
    }
    if (strncmp(text, "_sets ", 6) == 0) {
        long v = 0;
        // The result is ignored on purpose of the clamp below: "_sets abc" stores 0 and "_sets
        // 5000" stores 2047.
        parseNumber(text + 6, v);
        sendSize = v < 0 ? 0 : (v > 2047 ? 2047 : (int)v);
        return true;
    }
    if (strncmp(text, "_mode ", 6) == 0) {
        // Anything but exactly "Client" selects server mode.
        isClient = strcmp(text, "_mode Client") == 0;
        return false;
    }
    if (strncmp(text, "_port ", 6) == 0) {
        long v = 0;
        if (!parseNumber(text + 6, v) || v < 1 || v > 65535) throw "Network:: port out of range.";
        port = (int)v;
        return false;
    }
    if (strncmp(text, "_host ", 6) == 0) {
        const char* h = text + 6;
        if (strlen(h) >= sizeof host) throw "Network:: host name too long.";
        strcpy(host, h);
        return false;
    }
    if (strncmp(text, "_prot ", 6) == 0) {
        useUDP = strncmp(text + 6, "UDP", 3) == 0;
        return false;
    }
    // go always throws its outcome, so control does not run on to the "command not found" below.
    if (strcmp(text, "_go") == 0) go(false);
    if (strcmp(text, "_stop") == 0) {
        stop();
        return false;
    }
    throw "Network:: command not found.";
}
