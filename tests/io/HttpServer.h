// A small HTTP server on loopback, written here so that it can close early
// or never answer.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Answers each request by its path; "/silent" never answers, "/gate..."
// waits until the test opens the gate.
class HttpServer {
public:
    int port = 0;
    // The worker thread appends here under m, so a test reads it through requestCount() and
    // request(), which take the same lock.
    std::vector<std::string> requests;

    // `body` answers every path without a meaning of its own.
    explicit HttpServer(std::string defaultBody = "RIFF-and-some-bytes") : body(std::move(defaultBody)) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero in the address, so the kernel picks a free one; getsockname
        // then reads it back for url().
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        listen(fd, 16);
        // The thread starts last, when the socket is listening and the members it uses are
        // constructed.
        worker = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        // The order matters: the flag ends serve()'s loop, opening the gate frees a worker waiting
        // in answer(), and only after the join is `held` no longer touched by the other thread.
        stopping = true;
        openGate();
        worker.join();
        for (int c : held) close(c);
        close(fd);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void openGate() {
        std::lock_guard<std::mutex> g(m);
        gateOpen = true;
        cv.notify_all();
    }
    size_t requestCount() {
        std::lock_guard<std::mutex> g(m);
        return requests.size();
    }
    // An index past the end gives an empty string, so a test may ask before the request has
    // arrived.
    std::string request(size_t i) {
        std::lock_guard<std::mutex> g(m);
        return i < requests.size() ? requests[i] : "";
    }

private:
    const std::string body;
    int fd;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::mutex m;
    std::condition_variable cv;
    bool gateOpen = false;
    std::vector<int> held;

    // MSG_NOSIGNAL keeps a client that has already hung up from killing the test process with
    // SIGPIPE.
    static void send(int c, const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); }

    void serve() {
        while (!stopping) {
            pollfd p = {fd, POLLIN, 0};
            // The 20 ms timeout lets the loop look at `stopping` again when no client connects.
            if (poll(&p, 1, 20) != 1) continue;
            int c = accept(fd, nullptr, nullptr);
            if (c >= 0) answer(c);
        }
    }

    // Runs on the one worker thread, so requests are answered in turn, and one waiting at the gate
    // holds up those behind it.
    void answer(int c) {
        std::string req;
        char b[512];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (req.find("\n\n") == std::string::npos && req.size() < 8192 && std::chrono::steady_clock::now() < end) {
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            ssize_t n = recv(c, b, sizeof b, 0);
            if (n <= 0) break;
            req.append(b, (size_t)n);
        }
        {
            // Recorded before the gate is looked at, so a test can see that a request came in
            // while its answer is still held back.
            std::lock_guard<std::mutex> g(m);
            requests.push_back(req);
        }
        // Skips the four characters of "GET " and takes what stands before the next space: "GET
        // /big HTTP/1.1" gives "/big".
        std::string path = req.size() > 4 ? req.substr(4, req.find(' ', 4) - 4) : "";
        path = path.substr(0, path.find('?'));
        if (path.rfind("/gate", 0) == 0) {
            std::unique_lock<std::mutex> g(m);
            // The wait releases m, which openGate() needs to set the flag; once open, the gate
            // stays open for later requests.
            cv.wait(g, [this] { return gateOpen; });
            // What follows "/gate" picks the answer: "/gate/missing" becomes "/missing", and a
            // bare "/gate" gets the default body.
            path = path.substr(5);
        }
        const std::string len = std::to_string(body.size());
        if (path == "/silent") {
            held.push_back(c);  // open, and nothing ever comes
            return;
        } else if (path == "/stall") {
            // Sends 11 of the 100 bytes announced and keeps the connection open, so the client
            // sees neither the rest nor an end.
            send(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
            held.push_back(c);
            return;
        } else if (path == "/missing") {
            send(c, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot found");
        } else if (path == "/short") {
            // Here too 100 bytes are announced, but after 10 the connection is closed below, so
            // the client meets an early end instead of a stall.
            send(c, "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: 100\r\n\r\nonly a few");
        } else if (path == "/nolength") {
            send(c, "HTTP/1.0 200 OK\nContent-Type: audio/wav\n\n" + body);
        } else if (path == "/lower") {
            send(c, "HTTP/1.1 200 OK\r\nserver: x\r\ncontent-length: " + len + "\r\ncontent-type: a/b\r\nx-more: 1\r\n\r\n" + body);
        } else if (path == "/garbage") {
            send(c, "hello there\r\n\r\n");
        } else if (path == "/chunked") {
            send(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
        } else if (path == "/badlength") {
            send(c, "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n" + body);
        } else if (path == "/big") {
            send(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'));
        } else {
            send(c, "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " + len + "\r\n\r\n" + body);
        }
        close(c);
    }
};
