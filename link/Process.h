// OrvLinkMac's child process: a command line run with its standard input
// and output on two pipes. Every write and read is bounded in time; a child
// that has ended, closed its streams or stopped answering makes the process
// `lost`, after which nothing more is sent or read.
#pragma once
#include <sys/types.h>

#include "LinkCommon.h"

class Process {
public:
    bool killOnExit;
    int toChild = -1;    // our end of the pipe on the child's standard input
    int fromChild = -1;  // our end of the pipe on the child's standard output
    pid_t pid = -1;
    bool lost = false;
    bool late = false;  // lost because a reply did not come in time

    // Splits `commandLine` at blanks; the first word is the program's path,
    // taken as given (relative to the current directory, never searched on
    // the PATH). Throws "Process:: could not create pipe 1.", "Process::
    // could not create pipe 2.", "Process::Process:: can't fork", "Process:
    // could not open writing pipe.", "Process: could not open reading pipe."
    // or "Process:: could not start the program." (the program could not
    // be executed; the child ended with status 2).
    Process(const char* commandLine, bool unused, bool killOnExit);
    // Closes both pipes, kills the child when killOnExit is set, and waits
    // a bounded time for it to end; a child still running then is killed,
    // so that none is left behind unreaped.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Writes all `n` bytes; false (and lost) when the child does not take
    // them.
    bool send(const char* data, int n);
    // One line of at most size - 1 bytes with its line feed, then a zero;
    // its length, or 0 when nothing could be read within the reply time.
    int receive(char* buffer, int size);

private:
    orvlink::ReplyLines lines;
};
