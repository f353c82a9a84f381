// Serial ports of the Win32 layer over termios. Each port has a watcher
// thread that completes a pending WaitCommEvent when a byte arrives;
// reads and writes run in the calling thread, bounded by the time-outs.
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "Serial.h"

namespace {

// The status of an operation that still runs.
constexpr uintptr_t PENDING = 0x103;

// Shared by the calling threads and the watcher. `lock` guards the mask, the time-outs, the
// pending wait and `closing`; `fd`, `wake` and `pseudoTerminal` are set before the watcher starts
// and stay as they are until close.
struct Port {
    int fd = -1;
    bool pseudoTerminal = false;
    int wake = -1;  // tells the watcher that the wait it watches for changed
    std::mutex lock;
    std::condition_variable changed;
    DWORD mask = 0;
    COMMTIMEOUTS timeouts = {};
    // Set and cleared together with `waitMask`, under the lock. Both point into the caller's
    // memory, which has to stay valid until the wait completes.
    OVERLAPPED* waiting = nullptr;  // the pending WaitCommEvent
    DWORD* waitMask = nullptr;
    bool closing = false;
    std::thread watcher;
};

// Allocated once and not deleted, as is the set below, so that static destruction at process exit
// cannot take them from a thread that still uses a port.
std::mutex& registryLock() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::unordered_set<Port*>& ports() {
    static std::unordered_set<Port*>* s = new std::unordered_set<Port*>();
    return *s;
}

// The handle is only compared with the registered pointers, not followed, so a null, closed or
// foreign handle gives null. The registry lock is released on return: the pointer holds good only
// until the port is closed.
Port* portOf(HANDLE h) {
    std::lock_guard<std::mutex> g(registryLock());
    Port* p = static_cast<Port*>(h);
    return ports().count(p) ? p : nullptr;
}

BOOL failWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The acquire pairs with the release in finish(): whoever sees a final status also sees the byte
// count stored before it.
uintptr_t statusOf(const OVERLAPPED* ov) { return __atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE); }

// A null record is accepted, since ReadFile and WriteFile may come without one. The event is reset
// so that a signal left from an earlier use does not look like this operation's completion.
void begin(OVERLAPPED* ov) {
    if (!ov) return;
    ov->InternalHigh = 0;
    __atomic_store_n(&ov->Internal, PENDING, __ATOMIC_RELEASE);
    if (ov->hEvent) ResetEvent(ov->hEvent);
}

// The order matters: count, then status, then event. A thread woken by the event must find the
// final status, and one that polls the status must find the count.
void finish(OVERLAPPED* ov, DWORD status, DWORD bytes) {
    if (!ov) return;
    ov->InternalHigh = bytes;
    __atomic_store_n(&ov->Internal, (uintptr_t)status, __ATOMIC_RELEASE);
    if (ov->hEvent) SetEvent(ov->hEvent);
}

// An eventfd keeps its count until it is read, so a wake-up sent before the watcher reaches poll()
// is not lost; several of them collapse into one.
void wakeWatcher(Port* p) {
    uint64_t one = 1;
    ssize_t ignored = ::write(p->wake, &one, sizeof one);
    (void)ignored;
}

// Caller holds the port's lock.
void finishWait(Port* p, DWORD status, DWORD events) {
    // Does nothing without a pending wait, so callers need not test for one. The notification is
    // for GetOverlappedResult, which sleeps on the same condition as the watcher.
    OVERLAPPED* ov = p->waiting;
    if (!ov) return;
    *p->waitMask = events;
    p->waiting = nullptr;
    p->waitMask = nullptr;
    finish(ov, status, 0);
    p->changed.notify_all();
}

// Sleeps on the condition while no wait is pending, and in poll() while one is. Polling all the
// time would spin, because an unread byte keeps the descriptor readable.
void watch(Port* p) {
    std::unique_lock<std::mutex> l(p->lock);
    for (;;) {
        p->changed.wait(l, [p] { return p->closing || p->waiting; });
        if (p->closing) {
            finishWait(p, ERROR_OPERATION_ABORTED, 0);
            return;
        }
        // The lock is dropped during the endless poll so that SetCommMask and close can get in;
        // they use the eventfd to end it.
        l.unlock();
        struct pollfd fds[2] = {{p->fd, POLLIN, 0}, {p->wake, POLLIN, 0}};
        int r = poll(fds, 2, -1);
        // Reading sets the counter back to zero; otherwise each later poll would return at once.
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            ssize_t ignored = ::read(p->wake, &n, sizeof n);
            (void)ignored;
        }
        l.lock();
        // The wait may have been ended, or the port closed, while the lock was free. The loop's
        // head then decides what to do.
        if (!p->waiting || p->closing) continue;
        if (r < 0) {
            // An interrupted poll leaves the wait pending and goes round again. Input is tested
            // before a hang-up, so bytes that arrived ahead of it are still announced.
            if (errno != EINTR) finishWait(p, ERROR_GEN_FAILURE, 0);
        } else if (fds[0].revents & POLLIN) {
            finishWait(p, ERROR_SUCCESS, EV_RXCHAR);
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            finishWait(p, ERROR_GEN_FAILURE, 0);
        }
    }
}

// The device a port name stands for, or false for a name that is no port.
bool portPath(const char* name, std::string& path) {
    // COM ports count from 1 and the devices from 0: "COM1" gives /dev/ttyS0 and "COM256" gives
    // /dev/ttyS255. "COM", "COM0", "COM01" and "COM1000" are refused; the limit of three digits
    // also keeps atoi in range.
    if (strncasecmp(name, "COM", 3) == 0) {
        const char* digits = name + 3;
        size_t n = strlen(digits);
        if (n == 0 || n > 3 || digits[0] == '0' || strspn(digits, "0123456789") != n) return false;
        int number = atoi(digits);
        if (number < 1 || number > 256) return false;
        path = "/dev/ttyS" + std::to_string(number - 1);
        return true;
    }
    if (strncmp(name, "/dev/", 5) != 0) return false;
    // Links are resolved first, so a stable alias under /dev works as long as it leads to one of
    // the kinds below. The resolved path is what gets opened.
    char resolved[PATH_MAX];
    if (!realpath(name, resolved)) return false;
    static const char* const kinds[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "/dev/ttyAMA", "/dev/rfcomm",
                                        "/dev/pts/"};
    for (const char* kind : kinds) {
        size_t k = strlen(kind);
        if (strncmp(resolved, kind, k) != 0) continue;
        const char* digits = resolved + k;
        size_t n = strlen(digits);
        // At least one digit and nothing else may follow the prefix: "/dev/pts/3" passes,
        // "/dev/pts/ptmx" does not.
        if (n > 0 && strspn(digits, "0123456789") == n) {
            path = resolved;
            return true;
        }
    }
    return false;
}

DWORD openError(int error) {
    // EBUSY is what a terminal in exclusive mode answers, hence access denied. Missing hardware
    // reads the same as a missing name.
    switch (error) {
        case EACCES:
        case EPERM:
        case EBUSY:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
            return ERROR_FILE_NOT_FOUND;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Exact matches only, with no rounding to a near rate: 9600 gives B9600, 14400 gives B0. B0 means
// "hang up" to termios, so the caller must treat it as a refusal.
speed_t speedOf(DWORD baud) {
    static const struct {
        DWORD baud;
        speed_t speed;
    } rates[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& r : rates)
        if (r.baud == baud) return r.speed;
    return B0;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll (-1: no deadline).
int msLeft(bool bounded, Clock::time_point deadline) {
    // A deadline already past gives 0, which makes poll look once without sleeping. Fractions are
    // cut off: 1.7 ms left gives 1.
    if (!bounded) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : (int)std::min<long long>(left, INT_MAX);
}

Clock::time_point after(uint64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// The port of a read or a write, with its time-outs, once the call is
// begun; null (and the error set) for a call that cannot be made.
Port* beginTransfer(HANDLE h, const void* buffer, DWORD size, DWORD* count, OVERLAPPED* ov, COMMTIMEOUTS& to) {
    // The count is cleared before any check, so a refused call reports 0 bytes. A null buffer is
    // allowed only with size 0.
    if (count) *count = 0;
    Port* p = portOf(h);
    if (!p || (!buffer && size)) {
        SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    {
        // The transfer works on a copy: SetCommTimeouts during a long read affects only later
        // calls.
        std::lock_guard<std::mutex> g(p->lock);
        to = p->timeouts;
    }
    // Comes after the checks, so a refused call leaves the record untouched. From here on the
    // caller must reach finish() on every path, or the record stays pending.
    begin(ov);
    return p;
}

}  // namespace

// Checks the whole DCB before writing to `t`, and touches no device, so it can be called without a
// port.
BOOL OrvCommTermios(const DCB* dcb, struct termios* t) {
    if (!dcb || !t) return failWith(ERROR_INVALID_PARAMETER);
    speed_t speed = speedOf(dcb->BaudRate);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // These bounds also protect the table look-ups below: ByteSize 5 to 8 becomes index 0 to 3,
    // and Parity indexes its table directly.
    if (speed == B0 || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
        dcb->StopBits > TWOSTOPBITS || dcb->fDtrControl > DTR_CONTROL_ENABLE ||
        dcb->fRtsControl > RTS_CONTROL_HANDSHAKE)
        return failWith(ERROR_INVALID_PARAMETER);
    // Zeroed local and output flags mean no echo, no line editing, no signal characters and no
    // newline translation: bytes pass as they are.
    memset(t, 0, sizeof *t);
    t->c_cflag = CREAD | CLOCAL | HUPCL | sizes[dcb->ByteSize - 5];
    // In the order none, odd, even, mark, space. With CMSPAR the parity bit is constant: 1 with
    // PARODD, 0 without.
    static const tcflag_t parities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    t->c_cflag |= parities[dcb->Parity];
    // termios knows only one or two stop bits, so a request for one and a half sets CSTOPB as
    // well.
    if (dcb->StopBits != ONESTOPBIT) t->c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow) t->c_cflag |= CRTSCTS;
    if (dcb->fParity) t->c_iflag |= INPCK;
    if (dcb->fOutX) t->c_iflag |= IXON;
    if (dcb->fInX) t->c_iflag |= IXOFF;
    t->c_cc[VSTART] = dcb->XonChar ? (cc_t)dcb->XonChar : 0x11;
    t->c_cc[VSTOP] = dcb->XoffChar ? (cc_t)dcb->XoffChar : 0x13;
    // With both at 0 a read returns at once with whatever is there; the waiting is done by poll()
    // in win32serial::read.
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    return TRUE;
}

// Opens serial ports only, and only for overlapped use. The port enters the registry as the last
// step, so no other call can find a half-built one; each failure before that releases what was
// opened.
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    if (!name || security || templateFile || creation != OPEN_EXISTING || !(flags & FILE_FLAG_OVERLAPPED) ||
        !(access & (GENERIC_READ | GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!portPath(name, path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int mode = (access & GENERIC_READ) && (access & GENERIC_WRITE) ? O_RDWR
               : (access & GENERIC_READ)                            ? O_RDONLY
                                                                    : O_WRONLY;
    // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK avoids
    // waiting for carrier here and lets later writes report a full buffer instead of blocking.
    // O_NOFOLLOW refuses a path whose last part is a link.
    int fd = open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SetLastError(openError(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    DWORD error = ERROR_SUCCESS;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) error = ERROR_FILE_NOT_FOUND;
    // The lock keeps out every opener through this layer (root too); the
    // terminal's exclusive mode keeps out others.
    else if (shareMode == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) error = ERROR_ACCESS_DENIED;
    if (error == ERROR_SUCCESS) {
        if (shareMode == 0) ioctl(fd, TIOCEXCL);
        struct termios t;
        // Raw mode from the start, so that nothing is echoed or translated before SetCommState is
        // called; the speed stays as it was found.
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    Port* p = nullptr;
    if (error == ERROR_SUCCESS) {
        p = new Port();
        p->fd = fd;
        p->pseudoTerminal = path.compare(0, 9, "/dev/pts/") == 0;
        p->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A failed eventfd is thrown to share the handler with a thread that cannot start. In both
        // cases no watcher runs, so the port can be deleted without a join.
        try {
            if (p->wake < 0) throw std::system_error(errno, std::generic_category());
            p->watcher = std::thread(watch, p);
        } catch (const std::system_error&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    if (error != ERROR_SUCCESS) {
        if (p) {
            if (p->wake >= 0) ::close(p->wake);
            delete p;
        }
        ::close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> g(registryLock());
    ports().insert(p);
    return p;
}

BOOL SetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts) {
    Port* p = portOf(h);
    if (!p) return failWith(ERROR_INVALID_HANDLE);
    if (!timeouts) return failWith(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(p->lock);
    p->timeouts = *timeouts;
    return TRUE;
}

BOOL SetCommState(HANDLE h, DCB* dcb) {
    Port* p = portOf(h);
    if (!p) return failWith(ERROR_INVALID_HANDLE);
    struct termios t;
    // A bad DCB is refused here, before the line is changed.
    if (!OrvCommTermios(dcb, &t)) return FALSE;
    if (tcsetattr(p->fd, TCSANOW, &t) != 0) {
        // A pseudo-terminal has no line: it takes the settings but keeps no
        // parity and no word size, which tcsetattr reports as a failure.
        struct termios now;
        const tcflag_t line = PARENB | PARODD | CMSPAR | CSIZE;
        // Reads the settings back and ignores just the parity and word-size bits. Asking for 7
        // bits with even parity thus succeeds on a pseudo-terminal, while a different speed or
        // flow control still fails.
        bool taken = p->pseudoTerminal && tcgetattr(p->fd, &now) == 0 && cfgetospeed(&now) == cfgetospeed(&t) &&
                     (now.c_cflag & ~line) == (t.c_cflag & ~line) && now.c_iflag == t.c_iflag &&
                     now.c_lflag == t.c_lflag;
        if (!taken) return failWith(ERROR_INVALID_PARAMETER);
    }
    // Pseudo-terminals have no modem lines: there these calls fail, harmlessly.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    // Any nonzero control value raises the line, the handshake setting of RTS included.
    ioctl(p->fd, dcb->fDtrControl ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(p->fd, dcb->fRtsControl ? TIOCMBIS : TIOCMBIC, &rts);
    return TRUE;
}

BOOL SetCommMask(HANDLE h, DWORD mask) {
    Port* p = portOf(h);
    if (!p) return failWith(ERROR_INVALID_HANDLE);
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->mask = mask;
        // A new mask ends the pending wait successfully with no events, so its owner sees a mask
        // of 0 and must wait again.
        finishWait(p, ERROR_SUCCESS, 0);
    }
    // The watcher may still be polling for the wait just ended; this sends it back to sleep.
    wakeWatcher(p);
    return TRUE;
}

BOOL WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
    Port* p = portOf(h);
    if (!p) return failWith(ERROR_INVALID_HANDLE);
    if (!mask || !ov) return failWith(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(p->lock);
    // One wait at a time, and only for received bytes: without EV_RXCHAR in the mask nothing would
    // ever complete it.
    if (p->waiting || !(p->mask & EV_RXCHAR)) return failWith(ERROR_INVALID_PARAMETER);
    begin(ov);
    // Bytes already in the buffer complete the wait here and return TRUE. Otherwise the normal
    // result is FALSE with ERROR_IO_PENDING, which callers must not take for a failure.
    int waitingBytes = 0;
    if (ioctl(p->fd, FIONREAD, &waitingBytes) == 0 && waitingBytes > 0) {
        *mask = EV_RXCHAR;
        finish(ov, ERROR_SUCCESS, 0);
        return TRUE;
    }
    p->waiting = ov;
    p->waitMask = mask;
    // If the watcher is still in poll() for an earlier wait, that is fine: it looks at `waiting`
    // afresh once it has the lock again.
    p->changed.notify_all();
    return failWith(ERROR_IO_PENDING);
}

BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* bytes, BOOL wait) {
    Port* p = portOf(h);
    if (!p) return failWith(ERROR_INVALID_HANDLE);
    if (!ov) return failWith(ERROR_INVALID_PARAMETER);
    if (statusOf(ov) == PENDING) {
        if (!wait) return failWith(ERROR_IO_INCOMPLETE);
        std::unique_lock<std::mutex> l(p->lock);
        // finishWait stores the status with this lock held, so a completion cannot slip in between
        // the test and the sleep.
        p->changed.wait(l, [ov] { return statusOf(ov) != PENDING; });
    }
    // Filled in for a failed operation too; for a WaitCommEvent it is 0.
    if (bytes) *bytes = (DWORD)ov->InternalHigh;
    uintptr_t status = statusOf(ov);
    return status == ERROR_SUCCESS ? TRUE : failWith((DWORD)status);
}

namespace win32serial {

bool owns(HANDLE h) { return portOf(h) != nullptr; }

// Returns when the buffer is full, a time-out passes or the line fails. The record is already
// complete on return, so ERROR_IO_PENDING does not occur here.
BOOL read(HANDLE h, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* ov) {
    COMMTIMEOUTS to;
    Port* p = beginTransfer(h, buffer, size, bytesRead, ov, to);
    if (!p) return FALSE;
    // With multiplier 2, size 100 and constant 50 the limit is 250 ms. Widened to 64 bits because
    // the product can exceed a DWORD. A total of 0 means no limit, not an immediate return.
    uint64_t total = (uint64_t)to.ReadTotalTimeoutMultiplier * size + to.ReadTotalTimeoutConstant;
    bool bounded = total > 0;
    Clock::time_point deadline = after(total);
    char* out = static_cast<char*>(buffer);
    DWORD got = 0;
    DWORD status = ERROR_SUCCESS;
    while (got < size) {
        int wait = msLeft(bounded, deadline);
        // The interval counts only once a byte has come, and the shorter limit wins: with an
        // interval of 40 ms and 250 ms left it waits 40, with 30 ms left it waits 30.
        if (got > 0 && to.ReadIntervalTimeout > 0) {
            int interval = (int)std::min<DWORD>(to.ReadIntervalTimeout, INT_MAX);
            wait = wait < 0 ? interval : std::min(wait, interval);
        }
        struct pollfd pfd = {p->fd, POLLIN, 0};
        int r = poll(&pfd, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        // A time-out is no error: the call succeeds with the bytes so far, possibly none.
        if (r == 0) break;  // timed out
        ssize_t n = ::read(p->fd, out + got, size - got);
        if (n > 0) {
            got += (DWORD)n;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file: the line hung up. Bytes that came before still count.
        if (got == 0) status = ERROR_GEN_FAILURE;
        break;
    }
    if (bytesRead) *bytesRead = got;
    finish(ov, status, got);
    return status == ERROR_SUCCESS ? TRUE : failWith(status);
}

// Tries to write first and polls only when the driver's buffer is full, so the time-out matters
// only then. The count is of bytes the driver accepted, which may not have left the line yet.
BOOL write(HANDLE h, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* ov) {
    COMMTIMEOUTS to;
    Port* p = beginTransfer(h, buffer, size, bytesWritten, ov, to);
    if (!p) return FALSE;
    uint64_t total = (uint64_t)to.WriteTotalTimeoutMultiplier * size + to.WriteTotalTimeoutConstant;
    bool bounded = total > 0;
    Clock::time_point deadline = after(total);
    const char* in = static_cast<const char*>(buffer);
    DWORD done = 0;
    DWORD status = ERROR_SUCCESS;
    while (done < size) {
        ssize_t n = ::write(p->fd, in + done, size - done);
        if (n > 0) {
            done += (DWORD)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd pfd = {p->fd, POLLOUT, 0};
            int r = poll(&pfd, 1, msLeft(bounded, deadline));
            if (r == 0) break;  // timed out: fewer bytes written
            // If POLLOUT is set as well, the next write is left to report the error itself.
            if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(pfd.revents & POLLOUT)) {
                status = ERROR_GEN_FAILURE;
                break;
            }
            continue;
        }
        // Unlike read, this fails even after part of the data went out; the count still tells how
        // much.
        status = ERROR_GEN_FAILURE;
        break;
    }
    if (bytesWritten) *bytesWritten = done;
    finish(ov, status, done);
    return status == ERROR_SUCCESS ? TRUE : failWith(status);
}

BOOL close(HANDLE h) {
    Port* p;
    {
        std::lock_guard<std::mutex> g(registryLock());
        p = static_cast<Port*>(h);
        // Erasing under the registry lock lets only one of two closing threads go on; the other
        // gets ERROR_INVALID_HANDLE, and new calls no longer find the port.
        if (!ports().erase(p)) return failWith(ERROR_INVALID_HANDLE);
    }
    {
        std::lock_guard<std::mutex> g(p->lock);
        // The watcher may be asleep on the condition or in poll(), so it needs both the
        // notification and the eventfd.
        p->closing = true;
        p->changed.notify_all();
    }
    wakeWatcher(p);
    // The watcher aborts a pending wait before it ends. Descriptors and port go only after the
    // join, since the thread uses them until then.
    p->watcher.join();
    ::close(p->wake);
    ::close(p->fd);
    delete p;
    return TRUE;
}

}  // namespace win32serial
