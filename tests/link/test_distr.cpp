// OrvDistr: how its input is cut into commands, and the program on its
// standard streams.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <string>
#include <vector>

#include "DistrFramer.h"
#include "link_test_support.h"

using namespace linktest;

namespace {

// Feeds DistrFramer directly with byte strings, and runs the built OrvDistr as a child process
// with pipes on its three standard streams. Input comes in two shapes: lines ended by a line feed,
// and blocks of 2048 bytes whose command ends at the first zero byte. The framer cases check the
// cutting alone; the program cases check replies, error text and exit status. A block's filler
// follows the zero byte, so block("_close", '\n') shows that line feeds there start no further
// commands.
std::string block(const std::string& command, char filler = 0) {
    std::string b = command;
    b += '\0';
    b.resize(2048, filler);
    return b;
}

// What the framer makes of `input` fed in pieces of `piece` bytes; a
// discarded line shows as "<too long>".
std::vector<std::string> commandsOf(const std::string& input, size_t piece) {
    std::vector<std::string> out;
    DistrFramer framer;
    for (size_t at = 0; at < input.size(); at += piece)
        framer.feed(
            input.data() + at, std::min(piece, input.size() - at), [&](const char* c) { out.push_back(c); },
            [&] { out.push_back("<too long>"); });
    return out;
}

// Runs OrvDistr with `args` on `input`; its output and exit status.
struct DistrRun {
    std::string output, errors;
    int status = -1;
};

DistrRun runDistr(const std::vector<std::string>& args, const std::string& input) {
    DistrRun run;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return run;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The originals must go after dup2: a copy of in[1] left open here would keep the program
        // from ever seeing the end of its own input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char*> argv;
        std::string program = binDir() + "/OrvDistr";
        argv.push_back(&program[0]);
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Without this, writing to a program that has already exited would end the whole test run with
    // SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // All input is written before any reply is read, so both must fit in the pipe buffers.
    if (write(in[1], input.data(), input.size()) != (ssize_t)input.size()) ADD_FAILURE() << "short write";
    close(in[1]);
    // One limit of ten seconds covers both streams; it is looked at when a poll of 100 ms brings
    // nothing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char chunk[4096];
    for (int fd : {out[0], err[0]}) {
        std::string& into = fd == out[0] ? run.output : run.errors;
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) == 0) {
                if (std::chrono::steady_clock::now() > deadline) break;
                continue;
            }
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            into.append(chunk, (size_t)n);
        }
        close(fd);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) run.status = WEXITSTATUS(st);
    return run;
}

}  // namespace

TEST(DistrFramer, LinesAndBlocksBecomeOneCommandEach) {
    // 2047 characters plus the closing zero fill 2048 bytes. The case with two more characters is
    // discarded whole, and the next line is still served.
    const std::string longLine(2047, 'x');
    const struct {
        std::string input;
        std::vector<std::string> commands;
    } cases[] = {
        {"_newobj=fader\n_getkouts\n", {"_newobj=fader", "_getkouts"}},
        {"_close\r\n\n", {"_close", ""}},
        {"no line end yet", {}},
        {longLine + "\n_close\n", {longLine, "_close"}},
        {longLine + "yz\n_close\n", {"<too long>", "_close"}},
        {block("_newobj=fader") + block("_close", '\n'), {"_newobj=fader", "_close"}},
        {block("_open") + block("set\nfreq\n"), {"_open", "set\nfreq"}},
        {block("half").substr(0, 1000), {}},
    };
    for (const auto& c : cases)
        for (size_t piece : {(size_t)1, (size_t)7, (size_t)4096})
            EXPECT_EQ(commandsOf(c.input, piece), c.commands) << c.input.substr(0, 40) << " in pieces of " << piece;
}

// The carriage return is character 2048 here, yet it belongs to the line end and must not count
// towards the limit.
TEST(DistrFramer, TheLongestLineKeepsItsPlaceBeforeACarriageReturn) {
    const std::string longest(2047, 'x');
    for (size_t piece : {(size_t)1, (size_t)4096})
        EXPECT_EQ(commandsOf(longest + "\r\n_close\n", piece), (std::vector<std::string>{longest, "_close"}));
}

TEST(OrvDistr, ServesLinesUntilTheInputEnds) {
    DistrRun run = runDistr({"orvlinkchild", "orvlinkchild"},
                       "_newobj=fader\n_xdversion\n_geterror\n" + std::string(3000, 'x') + "\n_specs=0\n");
    // Five lines in, five replies out: _geterror gives the empty one, and the line of 3000
    // characters gives the discard text without stopping the line after it.
    EXPECT_EQ(run.output, "ok:0\n145\n\n_Engine:: command longer than 2047 characters, discarded.\n>>??\n");
    EXPECT_EQ(run.status, 0);
}

TEST(OrvDistr, ServesBlocksAndEndsOnExitWithoutAReply) {
    // The fourth block must stay unanswered: (exit) ends the program while input is still waiting.
    DistrRun run = runDistr({"orvlinkchild", "orvlinkchild"},
                       block("_newobj=fader") + block("_xdversion") + block("(exit)") + block("_xdversion"));
    EXPECT_EQ(run.output, "ok:0\n145\n");
    EXPECT_EQ(run.status, 0);
}

TEST(OrvDistr, RefusesToRunWithoutItsStartWords) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"orvlinkchild"}, {"orvlinkchild", "other"}}) {
        DistrRun run = runDistr(args, "_xdversion\n");
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "OrvDistr: this program is started by the Orv link libraries.\n");
        EXPECT_EQ(run.status, 1);
    }
}
