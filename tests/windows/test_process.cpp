// The Windows child process over its three pipes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WinProcess.h"
#include "win_test_support.h"

namespace {

// Drives real child programs through Process and checks what crosses their pipes, what the
// constructor throws, and whether a child outlives its object. receiveUntil gathers chunks until
// the marker is seen or receive gives zero or less, so a child that ends early yields a short text
// instead of an endless loop. childPid builds on it, and the kill test then watches that id from
// outside.
std::string receiveUntil(Process& p, const std::string& end) {
    std::string got;
    char buf[2048];
    while (got.find(end) == std::string::npos) {
        int n = p.receive(buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

// The child's process id, printed by the child as its first line.
pid_t childPid(Process& p) { return (pid_t)std::stoi(receiveUntil(p, "\n")); }

TEST(WinProcess, WhatIsSentComesBackFromAnEchoingChild) {
    Process p("cat", nullptr, nullptr, false, true);
    EXPECT_NE(p.processHandle, nullptr);
    EXPECT_EQ(p.send("one line\n", 9), 9);
    EXPECT_EQ(p.lastCount, 9);
    EXPECT_EQ(receiveUntil(p, "\n"), "one line\n");
    // The same field counts both directions; cat returns the line unchanged, so it is 9 again.
    EXPECT_EQ(p.lastCount, 9);
}

TEST(WinProcess, ArgumentsJoinTheCommandLineAndErrorsHaveTheirOwnPipe) {
    // The inner quotes keep the script a single argument of -c once the texts are joined.
    Process p("sh", "-c", "\"echo out; echo err >&2\"", false, true);
    EXPECT_EQ(receiveUntil(p, "\n"), "out\n");
    char buf[64];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(p.childStderr, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "err\n");
}

TEST(WinProcess, FailuresAreThrownTexts) {
    try {
        Process p(nullptr, nullptr, nullptr, false, false);
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Process::Process(): argument is null");
    }
    try {
        Process p("/nonexistent/program", "", "", false, false);
        FAIL();
    } catch (const char* text) {
        // The two spaces before the closing quote separate the two empty arguments.
        EXPECT_STREQ(text, "Process::Process(): CreateProcess error while executing '/nonexistent/program  '");
    }
}

TEST(WinProcess, KillOnExitEndsTheChildElseItRunsOn) {
    pid_t ended, kept;
    {
        // exec replaces the shell, so the id printed by $$ is that of the sleep itself.
        Process p("sh", "-c", "\"echo $$; exec sleep 30\"", false, true);
        ended = childPid(p);
        EXPECT_TRUE(processRuns(ended));
    }
    EXPECT_TRUE(eventually([&] { return !processRuns(ended); }));
    {
        Process p("sh", "-c", "\"echo $$; exec sleep 30\"", false, false);
        kept = childPid(p);
    }
    Sleep(50);
    EXPECT_TRUE(processRuns(kept));
    kill(kept, SIGKILL);  // the test's own child
}

TEST(WinProcess, SendingToAChildThatEndedIsACountOfZero) {
    Process p("true", nullptr, nullptr, false, false);
    EXPECT_EQ(WaitForSingleObject(p.processHandle, 5000), WAIT_OBJECT_0);
    char buf[16];
    EXPECT_EQ(p.receive(buf, sizeof buf), 0);
    EXPECT_EQ(p.send("x", 1), 0);
}

}  // namespace
