// The loop of every command reader (the engine programs and the VST link
// thread): reads are framed into commands, each command is answered in a
// buffer of its own, and its reply goes back as one line.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "CommandFramer.h"

// Reads from a descriptor, again after an interruption: the bytes read, 0
// at the end of the input or on an error.
inline size_t readSomeFd(int fd, char* into, size_t max) {
    for (;;) {
        ssize_t n = read(fd, into, max);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? (size_t)n : 0;
    }
}

template <class Framer = CommandFramer>
class CommandServer {
public:
    // A reply that already ends in a line feed gets no second one (the
    // editor of the link thread); otherwise every reply gets its own.
    bool keepLineFeed = false;

    // Handles one read. `answer(char* buffer)` runs the command in the
    // buffer and leaves its reply there; false ends serving with no reply.
    // `send(const char* data, size_t n)` writes; false when the peer is gone.
    // `filled`: the read filled the reader's buffer. False once serving has
    // ended.
    template <class Answer, class Send>
    bool handleRead(const char* data, size_t n, bool filled, Answer answer, Send send) {
        framer.feed(
            data, n, filled,
            [&](const char* command) {
                if (serving) serving = reply(command, answer, send);
            },
            [&] {
                if (serving) serving = send(CommandFramer::TOO_LONG_LINE, sizeof CommandFramer::TOO_LONG_LINE - 1);
            });
        return serving;
    }

    // Reads with `read(char* into, size_t max)` (0 at the end of the input)
    // into `chunk` of `size` bytes until the input ends or serving ends.
    template <class Read, class Answer, class Send>
    void serve(char* chunk, size_t size, Read read, Answer answer, Send send) {
        while (serving) {
            size_t n = read(chunk, size);
            if (n == 0) break;
            handleRead(chunk, n, n == size, answer, send);
        }
    }

private:
    Framer framer;
    bool serving = true;
    // The engine's 2048 bytes, and room for the line feed.
    char buffer[CommandFramer::MAX_COMMAND + 3];

    template <class Answer, class Send>
    bool reply(const char* command, Answer& answer, Send& send) {
        size_t length = strnlen(command, CommandFramer::MAX_COMMAND);
        memcpy(buffer, command, length);
        buffer[length] = 0;
        if (!answer(buffer)) return false;
        buffer[CommandFramer::MAX_COMMAND] = 0;
        size_t n = strlen(buffer);
        if (!keepLineFeed || n == 0 || buffer[n - 1] != '\n') buffer[n++] = '\n';
        return send(buffer, n);
    }
};

// An engine program's loop: commands from descriptor `in`, reply lines to
// `out`. "(exit)" ends serving with no reply, its clean-up done; the end of
// the input, or a reply that cannot be written, ends it with the same
// clean-up.
template <class Framer = CommandFramer, class Engine>
void serveEngine(Engine& engine, int in, int out) {
    static bool exited;
    exited = false;
    engine.exitProcess = [](int) { exited = true; };
    CommandServer<Framer> server;
    static char chunk[65536];
    server.serve(
        chunk, sizeof chunk, [in](char* into, size_t max) { return readSomeFd(in, into, max); },
        [&engine](char* command) {
            engine.conversate(command);
            return !exited;
        },
        [out](const char* data, size_t n) { return writeAllFd(out, data, n); });
    if (!exited) {
        char exitCommand[2048] = "(exit)";
        engine.conversate(exitCommand);
    }
}
