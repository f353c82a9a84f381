// A child program with its standard input and output on pipes (POSIX form
// used by OrvMacStarter): the program and two arguments.
#pragma once
#include <sys/types.h>

#include <cstdio>

class Process {
public:
    pid_t pid = -1;
    bool killOnExit;
    int toChildFd = -1;    // write end of the pipe on the child's standard input
    int fromChildFd = -1;  // read end of the pipe on the child's standard output
    FILE* toChild = nullptr;
    FILE* fromChild = nullptr;

    // Starts `path` with the argument list path, firstArg, secondArg; throws
    // a text when a pipe or the fork fails. A child that cannot execute
    // `path` exits with status 2.
    Process(const char* path, const char* firstArg, const char* secondArg, bool unused, bool killOnExit);
    // Kills the child when killOnExit is set; always reaps it.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // True while the child has not ended; records its status once it has.
    bool alive();
    // Waits up to timeoutMs for the child to end; true when it has.
    bool waitExit(int timeoutMs);
    int exitStatus() const { return status; }

private:
    void endChild();
    bool reaped = false;
    int status = -1;
};
