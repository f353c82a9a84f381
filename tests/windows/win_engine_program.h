// OrvWinEngine as a child of the test, driven through its standard
// streams as the editor drives it: one command line in, one reply line out;
// every wait bounded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// ORV_BIN_DIR wins when set. Otherwise the folder comes from the running test's own path:
// /b/tests/run gives /b/tests/../bin. readlink writes no terminator, so its returned length bounds
// the string.
inline std::string binDir() {
    if (const char* d = getenv("ORV_BIN_DIR")) return d;
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? (size_t)n : 0);
    return path.substr(0, path.rfind('/')) + "/../bin";
}

class WinEngineProgram {
public:
    // Started in `dir`, its program folder.
    explicit WinEngineProgram(std::vector<std::string> args, std::string dir = binDir()) {
        int in[2], out[2], err[2];
        // Close-on-exec keeps these descriptors out of the engine, while the copies dup2 makes
        // lose the flag and stay. If the engine inherited in[1], closeInput could not give it an
        // end of input.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        std::string program = binDir() + "/OrvWinEngine";
        std::vector<char*> argv{&program[0]};
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // The parent must drop the child's ends: with out[1] still open here, reading the output
        // would never meet the end of the stream.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        toEngine = in[1];
        fromEngine = out[0];
        errors = err[0];
    }
    ~WinEngineProgram() {
        // End of input comes first so that the engine can leave by itself. The kill is for one
        // still running after five seconds, and the second wait reaps it.
        closeInput();
        if (pid > 0 && waitExit(5000) == TIMED_OUT) {
            kill(pid, SIGKILL);  // the test's own child
            waitExit(5000);
        }
        close(fromEngine);
        close(errors);
    }

    std::string send(const std::string& command, int ms = 10000) { return sendRaw(command + "\n", ms); }

    // One write of exactly these bytes, then the reply line.
    std::string sendRaw(const std::string& bytes, int ms = 10000) {
        if (write(toEngine, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) return "<not sent>";
        return readLine(fromEngine, outPending, ms);
    }

    // Everything up to the end of a stream, bounded.
    std::string rest(bool fromErrors) {
        std::string all, line;
        std::string& pending = fromErrors ? errPending : outPending;
        while ((line = readLine(fromErrors ? errors : fromEngine, pending)) != "<no reply>") all += line + "\n";
        // An unfinished last line stays in pending: for "a", a line feed and "b", the loop takes
        // the "a" line and "b" is added here.
        return all + pending;
    }

    void closeInput() {
        if (toEngine >= 0) close(toEngine);
        toEngine = -1;
    }

    pid_t processId() const { return pid; }

    static constexpr int TIMED_OUT = -1000;
    int waitExit(int ms) {
        // A child can be reaped only once, so its result is kept for later calls.
        if (reaped) return status;
        for (int waited = 0; waited <= ms; waited += 5) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                reaped = true;
                // Exit code 3 gives 3 and death by SIGKILL gives -9; neither kind of result can
                // equal TIMED_OUT.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                return status;
            }
            usleep(5000);
        }
        return TIMED_OUT;
    }

private:
    pid_t pid = -1;
    int toEngine = -1, fromEngine = -1, errors = -1;
    std::string outPending, errPending;
    bool reaped = false;
    int status = TIMED_OUT;

    static std::string readLine(int fd, std::string& pending, int ms = 10000) {
        for (int waited = 0;;) {
            size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return line;
            }
            struct pollfd p = {fd, POLLIN, 0};
            if (waited >= ms || poll(&p, 1, 100) < 0) return "<no reply>";
            // Each turn is charged a full 100 ms even if poll returns sooner, so ms = 10000 allows
            // at most 100 polls.
            waited += 100;
            // A hang-up is read too: bytes may remain in the pipe, and after them read returns 0.
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return "<no reply>";
            pending.append(buf, (size_t)n);
        }
    }
};
