/*
 * Runs a child program over two pipes and tracks whether it has ended. The constructor forks and
 * wraps the parent's pipe ends in streams; alive, waitExit and the destructor then share the
 * reaped flag, which keeps a pid from being waited for or signalled once it has been collected.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

Process::Process(const char* path, const char* firstArg, const char* secondArg, bool, bool kill)
    : killOnExit(kill) {
    int input[2], output[2];
    // Close-on-exec drops the original descriptors in the child; the dup2 copies below stay open.
    if (pipe2(input, O_CLOEXEC) != 0) throw "Process:: could not create pipe 1.";
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw "Process:: could not create pipe 2.";
    }
    pid = fork();
    if (pid < 0) {
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
        throw "Process::Process:: can't fork";
    }
    if (pid == 0) {
        // Standard error stays the parent's.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        char* const argv[] = {const_cast<char*>(path), const_cast<char*>(firstArg), const_cast<char*>(secondArg),
                              nullptr};
        execv(path, argv);
        // Unlike exit, this doesn't flush stream buffers copied from the parent.
        _exit(2);
    }
    // While the parent held the child's write end, reading would never reach the end of the
    // stream.
    close(input[0]);
    close(output[1]);
    toChildFd = input[1];
    fromChildFd = output[0];
    toChild = fdopen(toChildFd, "w");
    if (!toChild) {
        endChild();
        throw "Process: could not open writing pipe.";
    }
    fromChild = fdopen(fromChildFd, "r");
    if (!fromChild) {
        endChild();
        throw "Process: could not open reading pipe.";
    }
}

// A constructor that throws runs no destructor: end the child here.
void Process::endChild() {
    kill(pid, SIGKILL);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    if (toChild) fclose(toChild);
    else close(toChildFd);
    close(fromChildFd);
    toChild = nullptr;
    toChildFd = fromChildFd = -1;
}

bool Process::alive() {
    if (reaped || pid <= 0) return false;
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    // ECHILD means there is no such child left to collect, so the status is unknown and stays -1.
    if (r == pid || (r < 0 && errno == ECHILD)) {
        reaped = true;
        status = r == pid ? st : -1;
        return false;
    }
    return true;
}

bool Process::waitExit(int timeoutMs) {
    // Time is counted in sleeps: a timeout of 25 sleeps three times, and 0 checks just once.
    for (int waited = 0; alive(); waited += 10) {
        if (waited >= timeoutMs) return false;
        usleep(10000);
    }
    return true;
}

Process::~Process() {
    bool killed = killOnExit && alive() && kill(pid, SIGKILL) == 0;
    if (killed) {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
    if (toChild) fclose(toChild);
    else if (toChildFd >= 0) close(toChildFd);
    if (fromChild) fclose(fromChild);
    else if (fromChildFd >= 0) close(fromChildFd);
}
