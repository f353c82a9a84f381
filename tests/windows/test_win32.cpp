// The Win32 layer's Linux back-end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Win32.h"
#include "win_test_support.h"

namespace {

// Reads until ReadFile fails, which on a pipe happens once it is empty and its last write end is
// closed. A caller that still holds a write end itself would wait here forever. Appending by count
// keeps zero bytes; the handle stays the caller's to close.
std::string readAll(HANDLE h) {
    std::string all;
    char buf[256];
    DWORD n;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr)) all.append(buf, n);
    return all;
}

// Runs a command line with its output on a pipe; the output and exit code.
std::string runCaptured(const char* line, DWORD* exitCode = nullptr) {
    HANDLE r, w;
    // The TRUE makes both pipe ends inheritable, so that the child can take w as its output.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&r, &w, &sa, 2048)) return "<no pipe>";
    STARTUPINFOA si = {};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    PROCESS_INFORMATION pi;
    // CreateProcessA takes a writable command line, so the constant text is copied first.
    std::string text = line;
    BOOL ok = CreateProcessA(nullptr, &text[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's own write end has to go before the reading starts: as long as it is open the
    // pipe has a writer, and readAll would not end when the child does.
    CloseHandle(w);
    if (!ok) {
        CloseHandle(r);
        return "<not started>";
    }
    // Reading comes before waiting. A child that prints more than the pipe holds would block on
    // its write, and a wait placed first would run into its timeout.
    std::string out = readAll(r);
    CloseHandle(r);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    // Asked for after the wait, since a running process reports STILL_ACTIVE. When the start fails
    // the function has already returned and the caller's value is untouched.
    if (exitCode) GetExitCodeProcess(pi.hProcess, exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return out;
}

TEST(Win32Events, ManualResetStaysSetAutoResetIsTakenByOneWait) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // This one starts out set, so the first wait below succeeds without a SetEvent and takes the
    // signal; the second finds it gone.
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(Win32Events, NamedEventsAreRefusedAndClosedHandlesFail) {
    // A name makes the creation fail with null here instead of giving an event shared between
    // processes.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "blockschange"), nullptr);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    // No handle is created between the two closes, so the old value cannot have been given out
    // again. Waiting on it must fail at once rather than block.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
}

TEST(Win32Events, WaitForMultipleGivesTheFirstSignalledOrAll) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Set from the start and manual-reset, so no wait uses up its signal. With auto-reset the
    // first wait below would take it and the last wait for both would time out.
    HANDLE b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE both[2] = {a, b};
    // The result carries the index of the signalled handle: a is unset and b is at index 1. A wait
    // for all that succeeds gives plain WAIT_OBJECT_0, as below.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
}

// Thread body: p is the caller's array of two events, which has to outlive the thread. It waits
// for the first, sets the second and hands 7 back as the thread's exit code.
DWORD waitThenAnswer(LPVOID p) {
    HANDLE* events = static_cast<HANDLE*>(p);
    WaitForSingleObject(events[0], INFINITE);
    SetEvent(events[1]);
    return 7;
}

TEST(Win32Threads, AThreadWakesOnAnEventAndEndsWithItsCode) {
    HANDLE events[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE t = CreateThread(nullptr, 349525, waitThenAnswer, events, 0, nullptr);
    ASSERT_NE(t, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    // This cannot race: the thread is held by events[0], which is set further down.
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(events[0]);
    EXPECT_EQ(WaitForSingleObject(events[1], 5000), WAIT_OBJECT_0);
    // The answer event is set before the thread returns, so it does not prove that the thread has
    // ended. The exit code is final after this second wait.
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(t);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

// Sets and reads the priority through the handle a thread has for itself, and leaves the result in
// the creator's int, which may be read once the thread has ended.
DWORD reportOwnPriority(LPVOID p) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    *static_cast<int*>(p) = GetThreadPriority(GetCurrentThread());
    return 0;
}

TEST(Win32Threads, PrioritiesAreRecordedPerThreadAndProcess) {
    int seen = -1;
    HANDLE t = CreateThread(nullptr, 0, reportOwnPriority, &seen, 0, nullptr);
    WaitForSingleObject(t, 5000);
    EXPECT_EQ(seen, THREAD_PRIORITY_TIME_CRITICAL);
    // The thread has ended by now, but its open handle still gives the recorded priority, while
    // the creating thread keeps its own normal one.
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_FALSE(CloseHandle(GetCurrentThread()));  // not the caller's to close
    CloseHandle(t);

    DWORD before = GetPriorityClass(GetCurrentProcess());
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
    // The class belongs to the whole process, so it is put back for the tests that run after this
    // one.
    SetPriorityClass(GetCurrentProcess(), before);
}

TEST(Win32Threads, ACriticalSectionIsReentrantAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    int counter = 0;
    // Captures nothing, so it converts to the plain function pointer CreateThread wants; the lock
    // and the counter come in through the pair. Each Enter needs its own Leave, or the other
    // thread never gets in.
    auto body = [](LPVOID p) -> DWORD {
        auto* args = static_cast<std::pair<CRITICAL_SECTION*, int*>*>(p);
        for (int i = 0; i < 10000; i++) {
            EnterCriticalSection(args->first);
            EnterCriticalSection(args->first);
            ++*args->second;
            LeaveCriticalSection(args->first);
            LeaveCriticalSection(args->first);
        }
        return 0;
    };
    std::pair<CRITICAL_SECTION*, int*> args{&cs, &counter};
    HANDLE a = CreateThread(nullptr, 0, body, &args, 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, body, &args, 0, nullptr);
    HANDLE both[2] = {a, b};
    // A section that is not reentrant would hang at the second Enter and time out here. One that
    // does not exclude could lose increments and end below 2 * 10000 = 20000.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(counter, 20000);
    CloseHandle(a);
    CloseHandle(b);
    DeleteCriticalSection(&cs);
}

TEST(Win32Pipes, BytesTravelAndAGoneReaderIsAnErrorNotASignal) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 2048));
    DWORD n = 0, avail = 0;
    EXPECT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 0u);
    EXPECT_TRUE(WriteFile(w, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    // Without a buffer the peek counts the waiting bytes and removes none, so the read below still
    // gets all five. That read returns with 5 although 16 were asked for.
    EXPECT_TRUE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(avail, 5u);
    char buf[16] = {0};
    EXPECT_TRUE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    CloseHandle(r);
    // On Linux a write to a pipe without a reader raises SIGPIPE, which ends the process by
    // default; here it has to come back as an error code.
    EXPECT_FALSE(WriteFile(w, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(w);

    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 2048));
    CloseHandle(w);
    EXPECT_FALSE(PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(ReadFile(r, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(r);
}

TEST(Win32Processes, CommandLinesSplitAsOnWindows) {
    // printf repeats its format for each argument, so every word comes out followed by a bar and
    // the splitting can be seen: "a b" c gives a b|c|. No shell is involved, so the bar in the
    // line is an ordinary character.
    struct Case {
        const char* line;
        const char* words;
    } cases[] = {
        {"printf %s| a b", "a|b|"},
        {"printf %s| \"a b\" c", "a b|c|"},
        {"printf %s| a\\\"b", "a\"b|"},
        {"printf %s| \"a\\\\\" b", "a\\|b|"},
        {"printf %s| a\\b", "a\\b|"},
        {"printf %s| \"say \"\"hi\"\"\"", "say \"hi\"|"},
        {"printf %s|   spaced   ", "spaced|"},
    };
    // The rules covered: \" is a literal quote, two backslashes before a closing quote give one
    // and the quote still closes, a backslash before another letter stays, a doubled quote inside
    // quotes gives one, and extra spaces make no empty words.
    for (const Case& c : cases) EXPECT_EQ(runCaptured(c.line), c.words) << c.line;
}

TEST(Win32Processes, ExitCodesAndStartFailures) {
    DWORD code = 0;
    runCaptured("sh -c \"exit 3\"", &code);
    EXPECT_EQ(code, 3u);
    char missing[] = "/nonexistent/program arg";
    PROCESS_INFORMATION pi;
    STARTUPINFOA si = {};
    // The failure has to show in the return value itself, not as a child that starts and then
    // exits.
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
}

TEST(Win32Processes, TerminateEndsAChildWithTheGivenCode) {
    char line[] = "sleep 30";
    PROCESS_INFORMATION pi;
    STARTUPINFOA si = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20), WAIT_TIMEOUT);
    // A Linux process killed by a signal has no exit code of its own, so the 1 read back below is
    // the one given here.
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    EXPECT_FALSE(processRuns((pid_t)pi.dwProcessId));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(Win32Processes, OnlyTheGivenStandardHandlesReachTheChild) {
    HANDLE r, w;
    // Both pipes are inheritable and runCaptured starts its child with inheritance on, so the flag
    // alone must not let these four ends through.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, 2048));
    // A pipe end the child was not given: the child sees no descriptor 3 and up.
    HANDLE otherR, otherW;
    ASSERT_TRUE(CreatePipe(&otherR, &otherW, &sa, 2048));
    std::string out = runCaptured("sh -c \"ls /proc/self/fd | wc -l\"");
    // 0, 1, 2 and the one ls opens for /proc/self/fd.
    EXPECT_EQ(std::stoi(out), 4);
    for (HANDLE h : {r, w, otherR, otherW}) CloseHandle(h);
}

TEST(Win32Registry, ValuesComeFromTheTestsFileWithoutRegardToCase) {
    RegistryFile file(
        "; a test registry\n"
        "[HKEY_LOCAL_MACHINE\\Software\\VST]\n"
        "VSTPluginsPath=/opt/vst plugins\n"
        "@=default text\n"
        "[HKEY_CLASSES_ROOT\\OrvFile\\shell\\open\\command]\n"
        "@=editor \"%1\"\n");
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\vst", 0, KEY_READ, &key), ERROR_SUCCESS);
    char data[64];
    DWORD size = sizeof data, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "vstpluginspath", nullptr, &type, (BYTE*)data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(data, "/opt/vst plugins");
    EXPECT_EQ(size, strlen("/opt/vst plugins") + 1);
    EXPECT_EQ(type, REG_SZ);
    // The size goes in as the room in the buffer and comes out as the bytes needed with the final
    // zero: 4 goes in, 16 + 1 = 17 comes out. It must therefore be set again before the next
    // query.
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "VSTPluginsPath", nullptr, nullptr, (BYTE*)data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, strlen("/opt/vst plugins") + 1);
    size = sizeof data;
    // A null name asks for the key's default value, the "@" line of the file; the empty name
    // further down does the same.
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, (BYTE*)data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(data, "default text");
    EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, nullptr, (BYTE*)data, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "OrvFile\\shell\\open\\command", 0, KEY_READ, &key), ERROR_SUCCESS);
    size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, (BYTE*)data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(data, "editor \"%1\"");
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ASIO", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST(Win32Registry, WithoutAFileEveryKeyIsMissing) {
    unsetenv("ORV_WIN32_REGISTRY");
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\VST", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A path to a file that does not exist counts the same as no path at all.
    setenv("ORV_WIN32_REGISTRY", "/nonexistent/registry", 1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\VST", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    unsetenv("ORV_WIN32_REGISTRY");
}

TEST(Win32Environment, VariablesCounterAndSleep) {
    setenv("ORV_TEST_VALUE", "Windows_NT", 1);
    char buf[32];
    EXPECT_EQ(GetEnvironmentVariableA("ORV_TEST_VALUE", buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "Windows_NT");
    // Two different counts: on success the length without the final zero, 10 for this value, but
    // with too small a buffer the room needed including it, 11.
    EXPECT_EQ(GetEnvironmentVariableA("ORV_TEST_VALUE", buf, 4), 11u);  // the size needed
    unsetenv("ORV_TEST_VALUE");
    EXPECT_EQ(GetEnvironmentVariableA("ORV_TEST_VALUE", buf, sizeof buf), 0u);

    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    Sleep(20);
    QueryPerformanceCounter(&b);
    // Counter ticks over ticks per second, times 1000: at a million ticks a second, 20000 ticks
    // are 20 ms. There is no upper bound, since a busy machine may wake the sleeper late.
    double ms = (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)f.QuadPart;
    EXPECT_GE(ms, 19.0);
}

}  // namespace
