// The Windows child process: a program run with its standard input,
// output and error on three anonymous pipes of 2048 bytes.
//
// Users: the video bridge, the application object, the link plug-in and
// the VST shell's editor link. The owner writes to the child with send()
// and reads what it prints with receive(); the destructor ends the child
// only when killOnExit is set.
#pragma once
#include <string>

#include "Win32.h"

class Process {
public:
    static constexpr DWORD PIPE_SIZE = 2048;

    int lastCount = 0;              // byte count of the last send or receive
    HANDLE processHandle = nullptr; // the child; null when none was started
    HANDLE childStdin = nullptr;    // write end of the pipe on the child's standard input
    HANDLE childStdout = nullptr;   // read end of the pipe on the child's standard output
    HANDLE childStderr = nullptr;   // read end of the pipe on the child's standard error
    bool killOnExit;

    // Runs `program`, then for each argument that is not null a blank and
    // the argument, as one command line. The child shares this process's
    // console only when `shareConsole` is set. Throws
    // "Process::Process(): argument is null", "Process::Process(): can't
    // create pipes." or "Process::Process(): CreateProcess error while
    // executing '<command line>'" (valid until the next failure on this
    // thread).
    Process(const char* program, const char* firstArg, const char* secondArg, bool shareConsole, bool killOnExit);
    // Ends the child (exit code 1) when killOnExit is set; closes every
    // handle this object holds.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // One write of exactly `bytes` bytes to the child's standard input; the
    // count written (0 when the child no longer reads).
    int send(const char* buffer, int bytes);
    // One read of at most `size` bytes from the child's standard output;
    // blocks until the child writes something; the count read (0 once the
    // child has closed its output).
    int receive(char* buffer, int size);
};

// One word of a command line, quoted so that the child's argument vector
// holds it unchanged whatever it contains (blanks, quotes, backslashes):
// words built this way give the child an argument vector, never a text for
// a shell.
std::string commandLineWord(const std::string& word);
