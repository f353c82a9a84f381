// Drives the real engine program: started through OrvMacStarter (its
// standard streams) or on private named pipes of its own; one command in
// flight at a time, every wait bounded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class EngineDriver {
public:
    enum Mode { THROUGH_STARTER, OWN_PIPES };
    static constexpr int DEFAULT_TIMEOUT_MS = 10000;

    // The folder where the build puts the programs.
    static std::string binDir() {
        if (const char* d = getenv("ORV_BIN_DIR")) return d;
        char self[PATH_MAX] = {0};
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path(self, n > 0 ? (size_t)n : 0);
        return path.substr(0, path.rfind('/')) + "/../bin";
    }

    // `args` are the program's arguments after its name; for OWN_PIPES the
    // engine gets the folder `args[0]` (or ".") and the stem of the pipes.
    explicit EngineDriver(Mode mode, std::vector<std::string> args = {}) : mode(mode) {
        signal(SIGPIPE, SIG_IGN);
        if (mode == OWN_PIPES) {
            char templ[] = "/tmp/orvtestXXXXXX";
            if (!mkdtemp(templ)) return;
            folder = templ;
            std::string stem = folder + "/pipe_";
            if (mkfifo((stem + "1").c_str(), 0600) != 0 || mkfifo((stem + "2").c_str(), 0600) != 0) return;
            startChild(binDir() + "/OrvMacEngine", {args.empty() ? "." : args[0], stem}, false);
            toEngine = openWriter(stem + "1");
            fromEngine = open((stem + "2").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            startChild(binDir() + "/OrvMacStarter", args, true);
        }
    }

    ~EngineDriver() {
        closeInput();
        if (fromEngine >= 0) close(fromEngine);
        if (pid > 0 && waitExit(3000) == TIMED_OUT) {
            kill(pid, SIGKILL);
            waitExit(3000);
        }
        if (!folder.empty()) {
            unlink((folder + "/pipe_1").c_str());
            unlink((folder + "/pipe_2").c_str());
            rmdir(folder.c_str());
        }
    }

    bool started() const { return pid > 0 && toEngine >= 0 && fromEngine >= 0; }

    // The program's process (in OWN_PIPES mode the engine itself).
    pid_t processId() const { return pid; }

    // Sends one command line; the reply without its line feed, or
    // "<no reply>" when none came in time.
    std::string send(const std::string& command, int timeoutMs = DEFAULT_TIMEOUT_MS) {
        if (!writeRaw(command + "\n")) return "<not sent>";
        std::string line;
        return readLine(line, timeoutMs) ? line : "<no reply>";
    }

    // One write of exactly these bytes.
    bool writeRaw(const std::string& bytes) {
        if (toEngine < 0) return false;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = write(toEngine, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += (size_t)w;
        }
        return true;
    }

    // The next reply line, without its line feed.
    bool readLine(std::string& line, int timeoutMs = DEFAULT_TIMEOUT_MS) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return true;
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || fromEngine < 0) return false;
            struct pollfd p = {fromEngine, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            char buf[4096];
            ssize_t n = read(fromEngine, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            pending.append(buf, (size_t)n);
        }
    }

    // Everything the program still writes until it closes its side.
    std::string readRest(int timeoutMs = DEFAULT_TIMEOUT_MS) {
        std::string line, all;
        while (readLine(line, timeoutMs)) all += line + "\n";
        return all + pending;
    }

    // End of input, as when the editor goes away.
    void closeInput() {
        if (toEngine >= 0) close(toEngine);
        toEngine = -1;
    }

    static constexpr int TIMED_OUT = -1000;
    // The program's exit status, or TIMED_OUT; a signal gives its negated number.
    int waitExit(int timeoutMs = DEFAULT_TIMEOUT_MS) {
        if (reaped) return status;
        for (int waited = 0; waited <= timeoutMs; waited += 5) {
            int st;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                reaped = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                return status;
            }
            usleep(5000);
        }
        return TIMED_OUT;
    }

private:
    Mode mode;
    pid_t pid = -1;
    int toEngine = -1, fromEngine = -1;
    std::string folder, pending;
    bool reaped = false;
    int status = TIMED_OUT;

    void startChild(const std::string& program, const std::vector<std::string>& args, bool onStdio) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (onStdio && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return;
        std::string dir = binDir();
        pid = fork();
        if (pid == 0) {
            if (onStdio) {
                dup2(in[0], STDIN_FILENO);
                dup2(out[1], STDOUT_FILENO);
            }
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (onStdio) {
            close(in[0]);
            close(out[1]);
            toEngine = in[1];
            fromEngine = out[0];
        }
    }

    // The engine opens its reading pipe first; wait for it, bounded.
    int openWriter(const std::string& path) {
        for (int waited = 0; waited < DEFAULT_TIMEOUT_MS; waited += 5) {
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            if (waitExit(0) != TIMED_OUT) return -1;
            usleep(5000);
        }
        return -1;
    }
};
