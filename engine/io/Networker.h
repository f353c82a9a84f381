// The general-purpose network endpoint: a TCP or UDP client or server set
// up by short text commands.
#pragma once
#include <netinet/in.h>

#include "Runnable.h"
#include "Sockets.h"

struct UdpSocket {
    int fd = -1;
    int addrLen = (int)sizeof(struct sockaddr_in);
    struct sockaddr_in addr {};  // the server (client side) or the last sender (server side)
    bool isServer = false;
    bool noPeerYet = true;
};

// Accepts the one connection of a TCP server.
class Network_thread : public Runnable {
public:
    Socket* sock;
    explicit Network_thread(Socket* s) : sock(s) {}
    ~Network_thread() override { stop(); }
    void run() override;
};

class Networker {
public:
    int port = 55555;
    char host[64] = "localhost";
    bool isClient = true;
    bool useUDP = false;
    bool udpMode = false;
    Socket* tcp = nullptr;
    UdpSocket* udp = nullptr;
    Network_thread* acceptThread = nullptr;
    int lastReadSize = 0;
    int sendSize = 0;
    // Upper bound of one readLine; an owner's stop flag ends it early.
    int lineTimeoutMs = 10000;
    const std::atomic<bool>* cancel = nullptr;

    Networker() = default;
    ~Networker() { stop(); }
    Networker(const Networker&) = delete;
    Networker& operator=(const Networker&) = delete;

    // Always throws: the success texts too.
    [[noreturn]] void go(bool raise);
    int read(void* data, long size);
    void write(void* data, long size);
    // A whole TCP line without its line feed, and its length; -1 when no
    // line of fewer than size bytes comes within lineTimeoutMs, the peer
    // closes first, or *cancel turns true.
    int readLine(char* line, int size);
    int peek(char* data, int size);
    void stop();
    bool conversate(char* text);

private:
    [[noreturn]] void goUdp();
    [[noreturn]] void goTcp(bool raise);
};
