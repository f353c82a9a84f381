/*
 * Checks how relay() carries lines between an editor and an engine, and how starterFolders() turns
 * an argument into folders. Pipes stand for both sides: RelayRun writes the editor's lines to
 * `input`, relay() passes them through `commands` to a FakeEngine thread, and the answers return
 * through `replies` and end in `output`. A test sets `answer` before run(), reads `output` after
 * it, and joins the engine's thread before looking at `received`.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "Relay.h"

namespace {

TEST(StarterFolders, BlankTravelsAsB1AndOnlyTheEnginePathTurnsItBack) {
    // A null or relative argument gives "." for both folders. The literal is split after \xb1
    // because the F that follows is a hex digit and would be read as part of the escape.
    struct { const char* argument; const char* given; const char* locate; } cases[] = {
        {nullptr, ".", "."},
        {"relative/folder", ".", "."},
        {"/Applications/Orv\xb1" "Folder", "/Applications/Orv\xb1" "Folder", "/Applications/Orv Folder"},
        {"/plain", "/plain", "/plain"},
    };
    for (auto& c : cases) {
        StarterFolders f = starterFolders(c.argument);
        EXPECT_EQ(f.given, c.given);
        EXPECT_EQ(f.locate, c.locate);
    }
}

// A pipe pair standing for each side of the relay.
struct Ends {
    int fds[2];
    Ends() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Ends() { closeRead(), closeWrite(); }
    int r() const { return fds[0]; }
    int w() const { return fds[1]; }
    // The -1 makes closing repeatable, so the destructor cannot close a descriptor number that has
    // since been given to something else.
    void closeRead() { if (fds[0] >= 0) close(fds[0]), fds[0] = -1; }
    void closeWrite() { if (fds[1] >= 0) close(fds[1]), fds[1] = -1; }
};

// Returns only at end of file or on an error, so the pipe's write end must be closed first, as
// run() does for `output`.
std::string readAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    return s;
}

// A fake engine that answers every line with `answer(line)`, until "(exit)".
class FakeEngine {
public:
    Ends commands, replies;
    std::string received;
    std::function<std::string(const std::string&)> answer;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            // Holds the bytes after the last line feed, since a read may end in the middle of a
            // command.
            std::string pending;
            char buf[4096];
            ssize_t n;
            while ((n = read(commands.r(), buf, sizeof buf)) > 0) {
                received.append(buf, (size_t)n);
                pending.append(buf, (size_t)n);
                size_t lf;
                while ((lf = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, lf);
                    pending.erase(0, lf + 1);
                    if (line == "(exit)") {
                        replies.closeWrite();
                        return;
                    }
                    std::string a = answer(line);
                    if (write(replies.w(), a.data(), a.size()) < 0) return;
                }
            }
            replies.closeWrite();
        });
    }
    ~FakeEngine() {
        // The thread uses the pipes above, so it must end before they are destroyed. It ends on
        // "(exit)" or when the write end of `commands` is closed.
        if (thread.joinable()) thread.join();
    }
};

struct RelayRun {
    Ends input, output;
    FakeEngine engine;
    RelayEnd end{};

    RelayEnd run(const std::string& editorLines, bool alive = true) {
        engine.start();
        // Nobody reads yet, so all lines must fit in the pipe's buffer; the same holds for the
        // replies, as `output` is read only after run().
        EXPECT_EQ(write(input.w(), editorLines.data(), editorLines.size()), (ssize_t)editorLines.size());
        input.closeWrite();
        end = relay(input.r(), output.w(), engine.commands.w(), engine.replies.r(), [alive] { return alive; });
        output.closeWrite();
        engine.commands.closeWrite();
        return end;
    }
};

TEST(Relay, EachLineGoesToTheEngineAndItsReplyComesBackUnchanged) {
    RelayRun run;
    run.engine.answer = [](const std::string& line) { return "re:" + line + "\n"; };
    // The empty line is a command like the others and gets its own reply, "re:". What follows
    // "(exit)" is not passed on.
    EXPECT_EQ(run.run("_geterror\n\n_xdversion\n(exit)\nnever sent\n"), RelayEnd::Exit);
    EXPECT_EQ(readAll(run.output.r()), "re:_geterror\nre:\nre:_xdversion\n");
    run.engine.thread.join();
    EXPECT_EQ(run.engine.received, "_geterror\n\n_xdversion\n(exit)\n");
}

TEST(Relay, ReplyArrivingInPiecesOrTogetherIsWrittenAsReceived) {
    RelayRun run;
    run.engine.answer = [](const std::string& line) {
        return line == "two" ? std::string("first\nsecond\n") : std::string(3000, 'r') + "\n";
    };
    EXPECT_EQ(run.run("two\nlong\n(exit)\n"), RelayEnd::Exit);
    EXPECT_EQ(readAll(run.output.r()), "first\nsecond\n" + std::string(3000, 'r') + "\n");
}

// The unfinished last line is sent with a line feed added, then "(exit)" follows, and the result
// is the same as when the editor sends it.
TEST(Relay, EndOfTheEditorsInputSendsExit) {
    RelayRun run;
    run.engine.answer = [](const std::string& line) { return line + "\n"; };
    EXPECT_EQ(run.run("last line without feed"), RelayEnd::Exit);
    EXPECT_EQ(readAll(run.output.r()), "last line without feed\n");
    run.engine.thread.join();
    EXPECT_EQ(run.engine.received, "last line without feed\n(exit)\n");
}

TEST(Relay, EngineThatStopsAnsweringEndsTheRelay) {
    RelayRun closed;
    closed.engine.answer = [&](const std::string&) {
        // The relay now meets the end of `replies` while it waits for an answer.
        closed.engine.replies.closeWrite();  // the engine goes away mid-command
        return std::string();
    };
    EXPECT_EQ(closed.run("_geterror\n"), RelayEnd::EngineFailed);

    RelayRun dead;
    // Here `replies` stays open and the line is not finished; the `alive` check, which gives
    // false, is what ends the wait.
    dead.engine.answer = [](const std::string&) { return std::string("no line feed"); };
    EXPECT_EQ(dead.run("_geterror\n", false), RelayEnd::EngineFailed);
    dead.engine.commands.closeWrite();
}

TEST(Relay, ClosedOutputEndsTheRelayWithoutASignal) {
    RelayRun run;
    run.engine.answer = [](const std::string& line) { return line + "\n"; };
    run.output.closeRead();
    // Writing to a pipe without a reader would otherwise end the whole test process; ignored, the
    // write fails with an error that the relay can report.
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(run.run("_geterror\n"), RelayEnd::OutputClosed);
}

}  // namespace
