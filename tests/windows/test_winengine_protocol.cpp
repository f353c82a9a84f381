// OrvWinEngine through its standard streams, as the editor drives it: one
// command line in, one reply line out; every wait bounded.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "WinEngine.h"
#include "win_test_support.h"

namespace {

std::string binDir() {
    if (const char* d = getenv("ORV_BIN_DIR")) return d;
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? (size_t)n : 0);
    return path.substr(0, path.rfind('/')) + "/../bin";
}

class WinEngineProgram {
public:
    explicit WinEngineProgram(std::vector<std::string> args) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
        std::string program = binDir() + "/OrvWinEngine", dir = binDir();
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
        close(in[0]);
        close(out[1]);
        close(err[1]);
        toEngine = in[1];
        fromEngine = out[0];
        errors = err[0];
    }
    ~WinEngineProgram() {
        closeInput();
        if (pid > 0 && waitExit(5000) == TIMED_OUT) {
            kill(pid, SIGKILL);  // the test's own child
            waitExit(5000);
        }
        close(fromEngine);
        close(errors);
    }

    std::string send(const std::string& command) { return sendRaw(command + "\n"); }

    // One write of exactly these bytes, then the reply line.
    std::string sendRaw(const std::string& bytes) {
        if (write(toEngine, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) return "<not sent>";
        return readLine(fromEngine, outPending);
    }

    // Everything up to the end of a stream, bounded.
    std::string rest(bool fromErrors) {
        std::string all, line;
        std::string& pending = fromErrors ? errPending : outPending;
        while ((line = readLine(fromErrors ? errors : fromEngine, pending)) != "<no reply>") all += line + "\n";
        return all + pending;
    }

    void closeInput() {
        if (toEngine >= 0) close(toEngine);
        toEngine = -1;
    }

    static constexpr int TIMED_OUT = -1000;
    int waitExit(int ms) {
        if (reaped) return status;
        for (int waited = 0; waited <= ms; waited += 5) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                reaped = true;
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
            waited += 100;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return "<no reply>";
            pending.append(buf, (size_t)n);
        }
    }
};

TEST(WinEngineProtocol, WithoutTheStartWordItRefusesAndReadsNothing) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"OrvEdiT"}, {"wrong", ENGINE_START_WORD}}) {
        WinEngineProgram p(args);
        // Standard input stays open: the program ends without waiting for it.
        EXPECT_EQ(p.waitExit(10000), 1);
        EXPECT_EQ(p.rest(true), "This program cannot run in DOS mode.\n");
        EXPECT_EQ(p.rest(false), "");
    }
}

TEST(WinEngineProtocol, ASessionOfCommandsAndExit) {
    RegistryFile registry("[HKEY_LOCAL_MACHINE\\Software\\VST]\nVSTPluginsPath=/opt/vst\n");
    WinEngineProgram p({ENGINE_START_WORD});
    EXPECT_EQ(p.send("_vstdir"), "/opt/vst");
    EXPECT_EQ(p.send("_newobj=application"), "ok:0");
    EXPECT_EQ(p.send("_newobb?>application"), "ok:>>?@ 1");  // one more output with "_UP"
    EXPECT_EQ(p.send("1,help").find("application: "), 0u);
    EXPECT_EQ(p.send("_inf 1,3,1"), "output from your application at port 1");
    EXPECT_EQ(p.send("_Orvd ./video"), "_Orvd ./video");
    EXPECT_EQ(p.send("_newobj=noSuchObject"), "_Can't add new object: object does not exist or plugin not found.");
    EXPECT_EQ(p.send("_newobj=nr"), "ok:-1");
    EXPECT_EQ(p.send("_open"), "ok");
    EXPECT_EQ(p.send("_open"), "ok");
    EXPECT_EQ(p.send("_close"), "ok");
    EXPECT_EQ(p.send(std::string(3000, 'x')), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(p.send("_geterror"), "");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

// One command per write without line feeds: the over-long one gets its one
// error line and the commands after it are served.
TEST(WinEngineProtocol, CommandsWrittenWithoutLineFeedsAfterAnOverLongOne) {
    WinEngineProgram p({ENGINE_START_WORD});
    EXPECT_EQ(p.sendRaw(std::string(3000, 'x')), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(p.sendRaw("_xdversion"), "145");
    EXPECT_EQ(p.sendRaw(std::string(3000, 'x')), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(p.sendRaw("_geterror"), "");
    p.sendRaw("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

TEST(WinEngineProtocol, AnApplicationsDataReachesAFader) {
    WinEngineProgram p({ENGINE_START_WORD});
    ASSERT_EQ(p.send("_newobj=application"), "ok:0");
    ASSERT_EQ(p.send("_newobj=fader"), "ok:1");
    p.send("1,conv=A");  // the fader shows what arrives
    ASSERT_EQ(p.send("_newwire=0,40,1,20"), "ok");
    p.send("0,conv=sh -c \"printf '<0 0.25\\n'; sleep 1\"");
    ASSERT_EQ(p.send("_kon=0,1065353216,0"), "ok");  // 1.0 on input 0: start
    // 0.25 as float bits.
    EXPECT_TRUE(eventually([&] { return p.send("_getkouts").find("1,1048576000,") != std::string::npos; }, 10000));
    EXPECT_EQ(p.send("_geterror"), "");
}

TEST(WinEngineProtocol, EndOfInputEndsTheEngineCleanly) {
    WinEngineProgram p({ENGINE_START_WORD});
    EXPECT_EQ(p.send("_newobj=aphasor"), "ok:0");
    p.closeInput();
    EXPECT_EQ(p.waitExit(10000), 0);
}

}  // namespace
