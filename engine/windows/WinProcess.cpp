/*
 * Starts a child program with its standard streams on three pipes and keeps this process's end of
 * each. The constructor makes the pipes, starts the child and then drops the child's ends; send
 * and receive work on the ends kept until the destructor closes them. The constructor joins its
 * arguments with plain blanks, so text holding blanks or quotes has to go through commandLineWord
 * first to stay one argument.
 */
#include "WinProcess.h"

#include <string>

#include "ObjectHelpers.h"

namespace {

// Skips null entries, so an array only partly filled when a pipe fails can be passed whole.
void closeAll(HANDLE* handles, int n) {
    for (int i = 0; i < n; i++)
        if (handles[i]) {
            CloseHandle(handles[i]);
            handles[i] = nullptr;
        }
}

}  // namespace

Process::Process(const char* program, const char* firstArg, const char* secondArg, bool shareConsole,
                 bool kill)
    : killOnExit(kill) {
    if (!program) throw "Process::Process(): argument is null";
    std::string line = program;
    for (const char* arg : {firstArg, secondArg})
        if (arg) line += std::string(" ") + arg;

    // Ends: [0] child's input (read), [1] ours (write); [2] ours (read),
    // [3] child's output (write); [4] ours (read), [5] child's error (write).
    HANDLE ends[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Each pipe is made with both ends inheritable, then ours are excluded: a child that inherited
    // the write end of its own input would never see that input end.
    if (!CreatePipe(&ends[0], &ends[1], &inherit, PIPE_SIZE) ||
        !CreatePipe(&ends[2], &ends[3], &inherit, PIPE_SIZE) ||
        !CreatePipe(&ends[4], &ends[5], &inherit, PIPE_SIZE) ||
        !SetHandleInformation(ends[1], HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(ends[2], HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(ends[4], HANDLE_FLAG_INHERIT, 0)) {
        closeAll(ends, 6);
        throw "Process::Process(): can't create pipes.";
    }

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ends[0];
    si.hStdOutput = ends[3];
    si.hStdError = ends[5];
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes a non-const command line, so it gets a copy and the error text below
    // can still quote the original.
    std::string writable = line;
    BOOL ok = CreateProcessA(nullptr, &writable[0], nullptr, nullptr, TRUE, shareConsole ? 0 : DETACHED_PROCESS,
                             nullptr, nullptr, &si, &pi);
    // The child's ends belong to the child now (or to nobody).
    HANDLE childEnds[3] = {ends[0], ends[3], ends[5]};
    // If this process kept its copy of the output's write end, receive would go on blocking after
    // the child had exited.
    closeAll(childEnds, 3);
    if (!ok) {
        HANDLE ours[3] = {ends[1], ends[2], ends[4]};
        closeAll(ours, 3);
        throw orv::formatText("Process::Process(): CreateProcess error while executing '%s'", line.c_str());
    }
    CloseHandle(pi.hThread);
    processHandle = pi.hProcess;
    childStdin = ends[1];
    childStdout = ends[2];
    childStderr = ends[4];
}

Process::~Process() {
    if (processHandle) {
        if (killOnExit) TerminateProcess(processHandle, 1);
        CloseHandle(processHandle);
    }
    HANDLE ours[3] = {childStdin, childStdout, childStderr};
    closeAll(ours, 3);
}

int Process::send(const char* buffer, int bytes) {
    DWORD written = 0;
    if (bytes > 0) WriteFile(childStdin, buffer, (DWORD)bytes, &written, nullptr);
    lastCount = (int)written;
    return lastCount;
}

int Process::receive(char* buffer, int size) {
    DWORD got = 0;
    if (size > 0) ReadFile(childStdout, buffer, (DWORD)size, &got, nullptr);
    lastCount = (int)got;
    return lastCount;
}

std::string commandLineWord(const std::string& word) {
    // Backslashes count only before a quote: those are doubled, and the
    // quote itself is escaped; the closing quote follows doubled ones too.
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes, which the child reads
            // back as one backslash and a literal quote.
            q.append(backslashes * 2 + 1, '\\');
        } else {
            q.append(backslashes, '\\');
        }
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}
