/*
 * Starts a program from a stored command line, reads what it prints on a separate thread and
 * queues the numbers for the control outputs. The reader in run passes text through the framer to
 * conversate, which also takes the commands given to the object; dataLine fills the queues and
 * kout empties them. The lock covers the queues, counts and command line, but not process, which
 * is replaced only after stop().
 */
#include "Application.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ObjectHelpers.h"

application::application() : tokenizer(nullptr, ' ') {
    kins = 1;
    kouts = 1;
}

application::~application() {
    // run uses process for as long as it loops, so the reader has to be stopped before the delete.
    stop();
    delete process;  // the program keeps running
}

bool application::kin(float value, unsigned port) {
    if (port != 0) return false;
    // Any value on port 0 first lets go of the current program, so a second non-zero value starts
    // another instead of being ignored.
    stop();
    delete process;
    // Cleared before the new start is tried: if that throws, neither the next kin nor the
    // destructor deletes the old object again.
    process = nullptr;
    if (value == 0.0f) return false;
    char line[COMMAND_LINE];
    {
        // Copied out so that the lock is not held while the program is being started.
        std::lock_guard<std::mutex> g(lock);
        memcpy(line, commandLine, sizeof line);
    }
    try {
        process = new Process(line, "", "", true, false);
    } catch (...) {
        throw "application:: could not start your application.";
    }
    // Comes after process is set, since run ends at once when it finds null.
    start();
    return false;
}

bool application::kout(float& value, unsigned port) {
    if (port >= (unsigned)QUEUES) return false;
    std::lock_guard<std::mutex> g(lock);
    // The count doubles as the top of a stack: after "<0 1 2 3", three polls of port 0 give 3, 2
    // and 1, and a fourth returns false.
    if (counts[port] <= 0) return false;
    value = queues[port][--counts[port]];  // the newest value first
    return true;
}

void application::suspend() {
    std::lock_guard<std::mutex> g(lock);
    // Zero counts are enough to empty the queues; the old values stay in memory but cannot be
    // reached. The program itself is not stopped.
    for (int& c : counts) c = 0;
}

void application::setCommandLine(const char* text) {
    // The start word and its space are part of the length tested below, which leaves 1008
    // characters for the text after the replacement. Only the first %CLASSPATH% is replaced.
    std::string line = std::string(text) + " " + START_WORD;
    size_t at = line.find("%CLASSPATH%");
    if (at != std::string::npos) {
        const char* cp = getenv("CLASSPATH");
        line.replace(at, strlen("%CLASSPATH%"), cp ? cp : "");
    }
    if (line.size() >= (size_t)COMMAND_LINE)
        throw "application:: the command line is longer than 1023 characters.";
    std::lock_guard<std::mutex> g(lock);
    memcpy(commandLine, line.c_str(), line.size() + 1);
}

// "<k v1 v2 ...": the values go onto queue k modulo 10; a full queue keeps
// replacing its newest entry (the one the next poll gives).
void application::dataLine(char* text) {
    // Blanks the "<" so that the tokenizer sees the queue number as the first token. This changes
    // the caller's buffer, which must be writable.
    text[0] = ' ';
    std::lock_guard<std::mutex> g(lock);
    tokenizer.reset(text);
    int at = tokenizer.nextToken();
    if (at < 0) return;
    // 12 selects queue 2, and a token without digits counts as 0.
    int k = orv::wrap((int)strtol(tokenizer.text + at, nullptr, 10), QUEUES);
    while ((at = tokenizer.nextToken()) >= 0) {
        float v = (float)atof(tokenizer.text + at);
        // Of 20 values sent to an empty queue, the first 15 stay and the last slot ends up holding
        // the 20th.
        if (counts[k] < QUEUE_SIZE) queues[k][counts[k]++] = v;
        else queues[k][QUEUE_SIZE - 1] = v;
    }
}

bool application::conversate(char* text) {
    if (!text) return false;
    if (text[0] == '<') {
        dataLine(text);
        return false;
    }
    if (strcmp(text, "_UP") == 0) {
        // kouts stays between 1 and 9, so each port shown has a queue.
        if (kouts < 9) kouts++;
        return false;
    }
    if (strcmp(text, "_DWN") == 0) {
        if (kouts > 1) kouts--;
        return false;
    }
    // Text that is neither a data line nor a port command becomes the command line for the next
    // start.
    setCommandLine(text);
    return false;
}

void application::run() {
    static constexpr int READ_SIZE = 2048;
    char chunk[READ_SIZE];
    while (!stopRequested() && process) {
        // Wait for output in short steps, so that a stop never waits for
        // the program to print.
        DWORD available = 0;
        // Fails once the program has closed its end of the pipe and the output is used up, which
        // ends the reader.
        if (!PeekNamedPipe(process->childStdout, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            Sleep(5);
            continue;
        }
        int n = process->receive(chunk, READ_SIZE);
        if (n <= 0) break;
        framer.feed(
            chunk, (size_t)n, n == READ_SIZE,
            [this](const char* line) {
                // Port counts change only on the command thread, with the
                // engine paused: the program cannot change them.
                if (strcmp(line, "_UP") == 0 || strcmp(line, "_DWN") == 0) return;
                // conversate needs text it may write to, so the line is copied, cut to MAX_COMMAND
                // characters if longer.
                char text[CommandFramer::MAX_COMMAND + 1];
                snprintf(text, sizeof text, "%s", line);
                try {
                    conversate(text);
                } catch (...) {
                    // An over-long line keeps the command line it had.
                }
            },
            [] {});
    }
}

void application::helptext(char* out) {
    orv::writeText(out,
                   "application: runs a program of your own next to the patch, so that you can test an application "
                   "that uses Orv for its audio while the editor stays available. Double-click to set the "
                   "executable file name. Lines the program prints as \"<output value value ...\" send their "
                   "values on that output.\nThe first control input is for starting or stopping your application "
                   "(typically for a checkBox). With PAGE UP/DOWN you can add more outputs for your data.");
}

void application::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "on/off");
    else if (kind == PORT_KOUT && port >= 0 && (unsigned)port < kouts)
        snprintf(out, 2048, "output from your application at port %i", port);
}
