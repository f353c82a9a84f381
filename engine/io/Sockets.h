// A thin TCP socket: a listening server that serves one connection, or a
// connecting client. The network code times its waits with timeGetTime.
#pragma once
#include <atomic>

#include "MMClock.h"

class Socket {
public:
    char errorText[256] = {0};  // text of the last failure, also thrown
    int fd = -1;
    int portNo = 0;
    bool isServer = false;
    // Set once a receive saw the peer's end of the stream.
    std::atomic<bool> closedByPeer{false};

    // How long a connect may take before it counts as failed.
    static constexpr int CONNECT_TIMEOUT_MS = 10000;

    explicit Socket(int port);                        // server: bind and listen
    Socket(int port, const char* host, bool raise);   // client: connect
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int connect(int port, const char* host, bool raise);
    int socket() const { return fd; }
    int port() const { return portNo; }
    // Waits for one connection, then becomes that connection (same
    // descriptor number, listening no more). Returns -1 for a client, on
    // failure, or when *cancel turns true while waiting.
    int accept(const std::atomic<bool>* cancel = nullptr);
    static bool isValid(int descriptor) { return descriptor != -1; }
    void setBlocking(bool blocking);
    void close();
    // One send; never raises the broken-pipe signal.
    int writeBuffer(const void* data, long length, int flags);
    // One receive: the byte count, 0 when a non-blocking socket has nothing
    // waiting (or the peer has closed: see closedByPeer), -1 on failure.
    int readBuffer(void* data, long length, int flags);
    // True when data (or the end of the stream) is waiting within timeoutMs.
    bool waitReadable(int timeoutMs) const;
    // True (and closedByPeer set) once the peer has shut its side, even
    // while unread data is still waiting.
    bool peerHungUp();

private:
    [[noreturn]] void fail(const char* text);
};
