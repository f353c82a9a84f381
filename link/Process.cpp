/*
 * Runs a program with its standard input and output on two pipes and exchanges text with it under
 * time limits. The constructor forks and learns over a third pipe whether the exec worked. After
 * that, send and receive share the lost flag: once either fails, both refuse further work, because
 * the two sides may no longer agree on where a line begins. The destructor closes the pipes, waits
 * for the child and kills it if it does not end.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "StringTokenizer.h"

#ifndef CLOSE_RANGE_CLOEXEC
// For system headers that do not define the flag yet.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
#include <sys/syscall.h>

namespace {

constexpr int EXIT_WAIT_MS = 5000;
constexpr int START_WAIT_MS = 5000;

// The -1 makes a second call harmless, so a number the system has reused is not closed by mistake.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

int pollFor(int fd, short events, int msLeft) {
    struct pollfd p = {fd, events, 0};
    int r;
    do r = poll(&p, 1, msLeft);
    while (r < 0 && errno == EINTR);
    return r;
}

bool setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits up to `ms` for the child to end; true once it is reaped.
bool reap(pid_t pid, int ms) {
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        // An error other than an interruption means there is no such child left to wait for, so it
        // counts as reaped.
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A write to a pipe whose reader is gone must fail, not end the host
// program: SIGPIPE is held back on this thread for the write, and one that
// the write raised is taken off again.
class SigpipeHold {
public:
    SigpipeHold() {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was already pending belongs to the host, and the destructor leaves it in
        // place.
        wasPending = sigismember(&pending, SIGPIPE);
    }
    ~SigpipeHold() {
        if (!wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) {
                struct timespec zero = {0, 0};
                // Must happen before the old mask returns, or the signal would be delivered at
                // that moment. The zero timeout keeps it from waiting.
                sigtimedwait(&pipeSet, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

private:
    sigset_t pipeSet, old;
    bool wasPending;
};

}  // namespace

Process::Process(const char* commandLine, bool, bool kill) : killOnExit(kill) {
    // The argument list is made before the fork: the child only rearranges
    // descriptors and executes.
    StringTokenizer words(commandLine ? commandLine : "", ' ');
    std::vector<std::string> args;
    int start, len;
    for (int i = words.countTokens(); i > 0; i--) {
        words.nextToken(start, len);
        args.emplace_back(words.text + start, (size_t)len);
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change from here on.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (args.empty()) throw "Process:: could not start the program.";

    int input[2], output[2], report[2];
    // Close-on-exec keeps these descriptors out of other programs that the host starts.
    if (pipe2(input, O_CLOEXEC) != 0) throw "Process:: could not create pipe 1.";
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw "Process:: could not create pipe 2.";
    }
    // The child reports a failed exec here; a successful exec closes it.
    if (pipe2(report, O_CLOEXEC) != 0) {
        for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
        throw "Process::Process:: can't fork";
    }
    pid = fork();
    if (pid < 0) {
        for (int fd : {input[0], input[1], output[0], output[1], report[0], report[1]}) close(fd);
        throw "Process::Process:: can't fork";
    }
    if (pid == 0) {
        // The copies made by dup2 do not carry close-on-exec, so 0 and 1 stay open in the new
        // program.
        dup2(input[0], 0);
        dup2(output[1], 1);
        // Descriptors of the host program stay with the host.
        syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        // An ignored signal stays ignored across exec, so a host that ignores SIGPIPE would pass
        // that on.
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        // Saved at once, because the write may change errno. The report pipe is still open, as
        // close_range was told only to mark descriptors for closing at exec.
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        // Skips the exit handlers and stream buffers copied from the host, which exit() would run
        // and flush a second time.
        _exit(2);
    }
    close(input[0]);
    close(output[1]);
    // With our own copy of the write end open, the read below would not see the end of the pipe
    // after a successful exec.
    close(report[1]);
    toChild = input[1];
    fromChild = output[0];

    int e = 0;
    bool started = true;
    // A successful exec closes the pipe, so read gives 0 and the child counts as started; a failed
    // one delivers the error number and n is positive. No news within the wait also counts as
    // started.
    if (pollFor(report[0], POLLIN, START_WAIT_MS) > 0) {
        ssize_t n;
        do n = read(report[0], &e, sizeof e);
        while (n < 0 && errno == EINTR);
        started = n <= 0;
    }
    close(report[0]);
    const char* failure = nullptr;
    if (!started)
        failure = "Process:: could not start the program.";
    else if (!setNonBlocking(toChild))
        failure = "Process: could not open writing pipe.";
    else if (!setNonBlocking(fromChild))
        failure = "Process: could not open reading pipe.";
    // The destructor does not run for a constructor that throws, so the pipes and the child are
    // cleared up here.
    if (failure) {
        closeFd(toChild);
        closeFd(fromChild);
        if (!reap(pid, EXIT_WAIT_MS)) {
            ::kill(pid, SIGKILL);
            reap(pid, EXIT_WAIT_MS);
        }
        throw failure;
    }
}

Process::~Process() {
    // Closing comes first: a child that reads its input sees the end of it and can finish by
    // itself.
    closeFd(toChild);
    closeFd(fromChild);
    // kill() with 0 or a negative number would reach whole groups of processes.
    if (pid <= 0) return;
    // A child that stopped answering is not waited for.
    if (killOnExit || late) ::kill(pid, SIGKILL);
    if (!reap(pid, EXIT_WAIT_MS)) {
        ::kill(pid, SIGKILL);
        reap(pid, EXIT_WAIT_MS);
    }
}

bool Process::send(const char* data, int n) {
    if (lost) return false;
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole text, however many partial writes it takes.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(orvlink::REPLY_TIMEOUT_MS);
    SigpipeHold hold;
    while (n > 0) {
        ssize_t w = write(toChild, data, (size_t)n);
        if (w > 0) {
            data += w;
            n -= (int)w;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        long msLeft =
            (long)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // EAGAIN means the pipe is full; the write is tried again once the child has read some of
        // it.
        if (w < 0 && errno == EAGAIN && msLeft > 0 && pollFor(toChild, POLLOUT, (int)msLeft) > 0) continue;
        lost = true;
        return false;
    }
    return true;
}

int Process::receive(char* buffer, int size) {
    if (lost || size < 2) return 0;
    int fd = fromChild;
    // The reader passed in returns the number of bytes, 0 for the end or an error, and -1 when
    // time ran out.
    int len = lines.readLine(buffer, size, orvlink::REPLY_TIMEOUT_MS, [fd](char* out, int max, int msLeft) {
        for (;;) {
            ssize_t n = read(fd, out, (size_t)max);
            if (n > 0) return (int)n;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return 0;
            int r = pollFor(fd, POLLIN, msLeft);
            if (r == 0) return -1;
            if (r < 0) return 0;
        }
    });
    if (len > 0) return len;
    // Makes the destructor kill the child at once instead of waiting for it first.
    late = len == orvlink::ReplyLines::LATE;
    lost = true;
    return 0;
}
