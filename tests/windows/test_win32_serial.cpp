// The serial ports of the Win32 layer over termios, on pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Win32.h"
#include "pty_support.h"
#include "win_test_support.h"

namespace {

// A share value of 0 asks for the port exclusively, which is what the exclusive-open test relies
// on. On failure the result is INVALID_HANDLE_VALUE, not null, and a valid handle is the caller's
// to close.
HANDLE openPort(const std::string& name, DWORD share = 0) {
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// The defaults give a record the port accepts, so a test can put one field out of range and know
// which field caused the refusal.
DCB settings(DWORD baud = 9600, BYTE size = 8, BYTE parity = NOPARITY, BYTE stop = ONESTOPBIT) {
    DCB d = {};
    d.DCBlength = sizeof d;
    d.BaudRate = baud;
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    d.ByteSize = size;
    d.Parity = parity;
    d.StopBits = stop;
    return d;
}

// A port on a pseudo-terminal with the serial object's time-outs.
struct OpenPort {
    PtyPair pty;
    HANDLE port = INVALID_HANDLE_VALUE;
    OVERLAPPED ov = {};
    // A constructor cannot use ASSERT, so a failed open stays visible only as INVALID_HANDLE_VALUE
    // in port.
    OpenPort() {
        port = openPort(pty.path);
        // In field order: 2 ms between bytes, then 1 ms per requested byte plus 1 ms for a whole
        // read. Zeros in both write fields mean writes have no total time-out.
        COMMTIMEOUTS t = {2, 1, 1, 0, 0};
        SetCommTimeouts(port, &t);
        // WaitCommEvent is refused while the mask is 0, so this has to come before any wait.
        SetCommMask(port, EV_RXCHAR);
        // The event is auto-reset and starts unsignalled: one successful WaitForSingleObject uses
        // the signal up.
        ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    // The port goes first because closing it ends a pending wait through ov, whose event must
    // still exist then. A test that closes the port itself must set it to INVALID_HANDLE_VALUE to
    // avoid a second close.
    ~OpenPort() {
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
        CloseHandle(ov.hEvent);
    }
};

TEST(Win32Serial, OnlyComNamesAndSerialDevicePathsOpen) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string link = "/tmp/orvserial" + std::to_string(getpid());
    ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
    // The last path and the link both lead to a terminal that does open under its own name, so
    // they are refused for their spelling. The COM names try a number too low, a leading zero, a
    // number too high and a trailing letter.
    const std::string refused[] = {"/etc/passwd", "/dev/null", "/dev/tty", "/dev/ptmx", "/dev/pts/ptmx",
                                   "/dev/pts/../../etc/passwd", "../.." + pty.path, link, "COM0", "COM01",
                                   "COM257", "COM1x", "LPT1", ""};
    for (const std::string& name : refused) {
        // Clearing the error keeps a code left by the previous name from satisfying the check.
        SetLastError(0);
        EXPECT_EQ(openPort(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
    unlink(link.c_str());
    HANDLE h = openPort(pty.path);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Win32Serial, AnExclusivePortOpensOnceAtATime) {
    PtyPair pty;
    HANDLE first = openPort(pty.path);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(openPort(pty.path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(first);
    // Closing the first handle must also release the claim on the device, or this open would fail
    // too.
    HANDLE again = openPort(pty.path);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST(Win32Serial, TheSettingsRecordBecomesTheTerminalsSettings) {
    OpenPort p;
    ASSERT_NE(p.port, INVALID_HANDLE_VALUE);
    // Opening leaves the terminal raw.
    struct termios t = p.pty.settings();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
    DCB d = settings(19200, 8, NOPARITY, TWOSTOPBITS);
    ASSERT_TRUE(SetCommState(p.port, &d));
    t = p.pty.settings();
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    // Parity and word size have no meaning on a pseudo-terminal; it takes
    // the rest.
    DCB even = settings(4800, 7, EVENPARITY, TWOSTOPBITS);
    EXPECT_TRUE(SetCommState(p.port, &even));
    t = p.pty.settings();
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B4800);

    // Each record has one bad field: two baud rates, a word size on either side of 5 to 8, and
    // parity and stop values one past SPACEPARITY (4) and TWOSTOPBITS (2).
    for (DCB bad : {settings(12345), settings(0), settings(9600, 9), settings(9600, 4), settings(9600, 8, 5),
                    settings(9600, 8, NOPARITY, 3)}) {
        SetLastError(0);
        EXPECT_FALSE(SetCommState(p.port, &bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// A pseudo-terminal keeps neither parity nor a word size; what the port
// asks of a real line is checked here.
TEST(Win32Serial, ParityWordSizeStopBitsAndFlowControlInTermiosTerms) {
    // Bits in set must be present and bits in clear absent. Mark and space parity both use CMSPAR;
    // PARODD tells them apart.
    struct Case {
        BYTE size, parity, stop;
        tcflag_t set, clear;
    } cases[] = {
        {8, NOPARITY, ONESTOPBIT, CS8, PARENB | CSTOPB},
        {7, ODDPARITY, ONESTOPBIT, CS7 | PARENB | PARODD, CMSPAR},
        {7, EVENPARITY, ONESTOPBIT, CS7 | PARENB, PARODD | CMSPAR},
        {8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | PARODD | CMSPAR, 0},
        {8, SPACEPARITY, ONESTOPBIT, CS8 | PARENB | CMSPAR, PARODD},
        {5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB, PARENB},
        {6, NOPARITY, TWOSTOPBITS, CS6 | CSTOPB, PARENB},
    };
    for (const Case& c : cases) {
        DCB d = settings(115200, c.size, c.parity, c.stop);
        struct termios t;
        ASSERT_TRUE(OrvCommTermios(&d, &t));
        // The word size is a multi-bit field and needs comparing whole: on Linux CS8 contains the
        // bits of CS7, and CS5 is 0, so testing single bits would let wrong sizes pass.
        EXPECT_EQ(t.c_cflag & CSIZE, c.set & CSIZE) << (int)c.size;
        EXPECT_EQ(t.c_cflag & c.set & ~CSIZE, c.set & ~CSIZE) << (int)c.parity;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << (int)c.parity;
        EXPECT_EQ(cfgetispeed(&t), (speed_t)B115200);
        // The record asks for RTS handshake, yet CRTSCTS stays off until fOutxCtsFlow is set too,
        // as below.
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_FALSE(t.c_iflag & (INPCK | IXON | IXOFF));
    }
    DCB d = settings();
    d.fOutxCtsFlow = 1;
    d.fParity = 1;
    d.fOutX = 1;
    struct termios t;
    ASSERT_TRUE(OrvCommTermios(&d, &t));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    // fOutX governs output only, so IXON appears without IXOFF.
    EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF), (tcflag_t)(INPCK | IXON));
}

TEST(Win32Serial, WritesCompleteAtOnceAndReadsFollowTheTimeouts) {
    OpenPort p;
    ASSERT_NE(p.port, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(p.port, "\x2C\xFF", 2, &n, &p.ov));
    EXPECT_EQ(n, 2u);
    // A zero time-out only polls: the event must already be signalled when WriteFile returns.
    EXPECT_EQ(WaitForSingleObject(p.ov.hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(p.pty.read(2), "\x2C\xFF");

    // Nothing waiting: the total time-out (32 x 1 + 1 ms) ends the read.
    char buf[32];
    auto start = std::chrono::steady_clock::now();
    // Running out of time is a success with 0 bytes, not an error.
    EXPECT_TRUE(ReadFile(p.port, buf, sizeof buf, &n, &p.ov));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    ASSERT_TRUE(p.pty.write("hello"));
    // A read may time out before the bytes have crossed the pseudo-terminal, hence the retries.
    EXPECT_TRUE(eventually([&] {
        DWORD got = 0;
        return ReadFile(p.port, buf, sizeof buf, &got, &p.ov) && got == 5 && std::string(buf, 5) == "hello";
    }));
    EXPECT_TRUE(GetOverlappedResult(p.port, &p.ov, &n, FALSE));
    EXPECT_EQ(n, 5u);
}

TEST(Win32SerialThread, AWaitCompletesWhenAByteArrives) {
    OpenPort p;
    ASSERT_NE(p.port, INVALID_HANDLE_VALUE);
    // 123 is a marker: finding EV_RXCHAR later proves that the completion wrote the mask. The
    // variable must outlive the pending wait.
    DWORD mask = 123, n = 0;
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &p.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(GetOverlappedResult(p.port, &p.ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    ASSERT_TRUE(p.pty.write("x"));
    EXPECT_EQ(WaitForSingleObject(p.ov.hEvent, 5000), WAIT_OBJECT_0);
    // The wait above already used up the auto-reset event, so this call has to return from the
    // recorded completion and not block on the event again.
    EXPECT_TRUE(GetOverlappedResult(p.port, &p.ov, &n, TRUE));
    EXPECT_EQ(mask, EV_RXCHAR);
    // With the byte still waiting, the next wait completes at once.
    mask = 0;
    EXPECT_TRUE(WaitCommEvent(p.port, &mask, &p.ov));
    EXPECT_EQ(mask, EV_RXCHAR);
}

TEST(Win32SerialThread, ClearingTheMaskOrClosingEndsAPendingWait) {
    OpenPort p;
    DWORD mask = 123, n = 0;
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &p.ov));
    // Clearing the mask ends the wait as a success with no events, whereas closing the port below
    // ends it as aborted.
    ASSERT_TRUE(SetCommMask(p.port, 0));
    EXPECT_TRUE(GetOverlappedResult(p.port, &p.ov, &n, TRUE));
    EXPECT_EQ(mask, 0u);
    // Without an event to wait for there is no wait.
    SetLastError(0);
    EXPECT_FALSE(WaitCommEvent(p.port, &mask, &p.ov));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    ASSERT_TRUE(SetCommMask(p.port, EV_RXCHAR));
    mask = 123;
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &p.ov));
    ASSERT_TRUE(CloseHandle(p.port));
    p.port = INVALID_HANDLE_VALUE;
    // The handle is gone, so the outcome is read from the OVERLAPPED itself. It must be there as
    // soon as CloseHandle returns.
    EXPECT_EQ(p.ov.Internal, (uintptr_t)ERROR_OPERATION_ABORTED);
    EXPECT_EQ(mask, 0u);
}

TEST(Win32SerialThread, AHangUpFailsTheWaitAndTheRead) {
    OpenPort p;
    DWORD mask = 0, n = 0;
    ASSERT_FALSE(WaitCommEvent(p.port, &mask, &p.ov));
    close(p.pty.terminal);  // the port's end is the last one left
    p.pty.terminal = -1;
    p.pty.closeMaster();
    BOOL waited = GetOverlappedResult(p.port, &p.ov, &n, TRUE);
    char buf[8];
    // Either the wait fails, or it sees the end of the data and the read fails.
    if (waited) {
        EXPECT_FALSE(ReadFile(p.port, buf, sizeof buf, &n, &p.ov));
    }
    // The code comes from GetOverlappedResult if the wait failed, otherwise from the ReadFile in
    // the branch; both must report the same error.
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    // The failure is lasting: a further read reports it again instead of timing out with 0 bytes.
    EXPECT_FALSE(ReadFile(p.port, buf, sizeof buf, &n, &p.ov));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_FALSE(WriteFile(p.port, "x", 1, &n, &p.ov));
}

}  // namespace
