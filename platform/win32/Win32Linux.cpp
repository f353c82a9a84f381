// Linux back-end of the Win32 layer.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Serial.h"
#include "Win32.h"

namespace {

// Kept per thread, so a failure on one thread cannot overwrite the code another is about to read.
// Success does not clear it: read it only after a call has reported failure. The registry
// functions return their status directly and leave this value alone.
thread_local DWORD lastError = ERROR_SUCCESS;
void fail(DWORD error) { lastError = error; }

enum Kind { EVENT, THREAD, PROCESS, PIPE, KEY };

// Common head of every object a handle can point to. Handles travel as void* and are cast straight
// back to Record*, so Record has to stay the first and only base of the types below; otherwise the
// addresses would differ and lookups in live() would miss. The virtual destructor lets CloseHandle
// delete events, processes and pipes through this base.
struct Record {
    Kind kind;
    explicit Record(Kind k) : kind(k) {}
    virtual ~Record() = default;
};

struct Event : Record {
    bool manualReset;
    bool set;
    Event(bool manual, bool initial) : Record(EVENT), manualReset(manual), set(initial) {}
};

// A thread record is shared by its handle and the running thread; the
// last of the two frees it.
struct Thread : Record {
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    // One reference suits a record made by GetCurrentThread, which only its OwnRecord holds.
    // CreateThread raises it to two before the thread starts. Changed only under the gate once the
    // thread runs.
    int references = 1;
    bool own = false;  // a record made for a thread this layer did not start
    Thread() : Record(THREAD) {}
};

struct Process : Record {
    pid_t pid;
    // Set once waitpid has given up the child's status. From then on the pid may belong to some
    // other process, so it must not be waited on or signalled again; reap() tests this flag first.
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;
    // Set by TerminateProcess together with terminateCode, so that reap() reports the code the
    // caller chose instead of one derived from SIGKILL.
    bool terminated = false;
    DWORD terminateCode = 0;
    explicit Process(pid_t p) : Record(PROCESS), pid(p) {}
};

struct Pipe : Record {
    int fd;
    bool inheritable;
    Pipe(int f, bool inherit) : Record(PIPE), fd(f), inheritable(inherit) {}
    ~Pipe() override { close(fd); }
};

struct Key : Record {
    std::string path;
    std::map<std::string, std::string> values;  // lower-cased names
    Key() : Record(KEY) {}
};

// One lock and one condition for every wait: waits are rare and short
// (pause handshakes, thread ends), never on a hot path. They are never
// destroyed: a thread that has just signalled its end may still be letting
// its record go while the process exits.
std::mutex& gate() {
    // Not recursive: code that holds the gate must not call add(), pipeFd(), setEventState() or
    // releaseThread(), which lock it themselves. This is why CloseHandle leaves its locked block
    // before it releases a thread.
    static std::mutex* m = new std::mutex();
    return *m;
}
std::condition_variable& changed() {
    static std::condition_variable* c = new std::condition_variable();
    return *c;
}
std::unordered_set<Record*>& live() {
    // The set of valid handles. A handle is looked up here by address before it is dereferenced,
    // so a closed or made-up pointer is merely compared, not read. A record leaves the set under
    // the gate before it is deleted.
    static std::unordered_set<Record*>* s = new std::unordered_set<Record*>();
    return *s;
}
// Children whose handle was closed before they ended; reaped later so that
// none stays a zombie.
std::vector<pid_t>& abandoned() {
    static std::vector<pid_t>* v = new std::vector<pid_t>();
    return *v;
}

// Publishes a finished record as a handle. Fill in the fields first, because other threads can
// find the record as soon as it is in the set.
HANDLE add(Record* r) {
    std::lock_guard<std::mutex> g(gate());
    live().insert(r);
    return r;
}

// The record behind a handle, or null; caller holds the gate.
Record* find(HANDLE h, Kind kind) {
    Record* r = static_cast<Record*>(h);
    if (!r || !live().count(r) || r->kind != kind) return nullptr;
    return r;
}

void reapAbandoned() {
    std::vector<pid_t>& v = abandoned();
    // waitpid with WNOHANG gives 0 while the child still runs, its pid once it is reaped, and -1
    // when it is no longer ours. Only the 0 case stays in the list. This runs when a process
    // handle is closed, so an ended child may linger until the next such close.
    v.erase(std::remove_if(v.begin(), v.end(), [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; }),
            v.end());
}

// Caller holds the gate.
bool reap(Process* p) {
    // Polls without blocking and stores the exit code the first time the child is seen to have
    // ended; later calls answer from the record.
    if (p->reaped) return true;
    int status;
    pid_t r = waitpid(p->pid, &status, WNOHANG);
    if (r == p->pid) {
        p->reaped = true;
        // The code given to TerminateProcess wins, even if the child ended by itself just before
        // the kill. Otherwise a normal exit gives its status, and death by a signal gives 128 plus
        // the signal number, so SIGKILL (9) reads as 137.
        if (p->terminated) p->exitCode = p->terminateCode;
        else if (WIFEXITED(status)) p->exitCode = (DWORD)WEXITSTATUS(status);
        else p->exitCode = 128u + (DWORD)WTERMSIG(status);
        return true;
    }
    if (r < 0) {  // not our child any more (reaped elsewhere)
        p->reaped = true;
        p->exitCode = p->terminated ? p->terminateCode : 0;
        return true;
    }
    return false;
}

void releaseThread(Thread* t) {
    bool last;
    {
        std::lock_guard<std::mutex> g(gate());
        // Decided under the gate, so exactly one of the two holders sees zero. The record leaves
        // live() in the same step, and no lookup can return it once the delete below begins.
        last = --t->references == 0;
        if (last) live().erase(t);
    }
    if (last) delete t;
}

thread_local Thread* currentThread = nullptr;

// The record of a thread this layer did not start, dropped when it ends.
struct OwnRecord {
    Thread* record = nullptr;
    // Runs as a thread_local destructor when the thread ends, which is what limits the handle's
    // life to that of its thread.
    ~OwnRecord() {
        if (record) releaseThread(record);
    }
};
thread_local OwnRecord ownRecord;

void* threadEntry(void* arg) {
    Thread* t = static_cast<Thread*>(arg);
    currentThread = t;
    // The exit code if the routine throws. An exception that left a pthread start routine would
    // end the whole process, so it is stopped here and the thread ends with code 1.
    DWORD code = 1;
    try {
        code = t->start(t->parameter);
    } catch (...) {
        fprintf(stderr, "Win32: a thread routine ended with an exception\n");
    }
    {
        // Both fields change under the gate before the notification. A waiter checks and goes to
        // sleep under the same lock, so it cannot miss the change.
        std::lock_guard<std::mutex> g(gate());
        t->ended = true;
        t->exitCode = code;
        changed().notify_all();
    }
    // Cleared before the reference is dropped, because the record may be freed by the next call.
    // Code that still runs on this thread afterwards, such as a thread_local destructor, must not
    // get the old pointer from GetCurrentThread.
    currentThread = nullptr;
    releaseThread(t);
    return nullptr;
}

// True when the handle is signalled; consumes an auto-reset event when
// `consume`. Caller holds the gate. *bad for handles that cannot be waited on.
bool signalled(HANDLE h, bool consume, bool* bad, bool* polling) {
    Record* r = static_cast<Record*>(h);
    if (!r || !live().count(r)) {
        *bad = true;
        return false;
    }
    switch (r->kind) {
        case EVENT: {
            Event* e = static_cast<Event*>(r);
            if (!e->set) return false;
            // This is how an auto-reset event releases a single waiter: the test and the reset
            // happen under one hold of the gate, so the next waiter to look finds it unset.
            if (consume && !e->manualReset) e->set = false;
            return true;
        }
        case THREAD:
            return static_cast<Thread*>(r)->ended;
        case PROCESS:
            *polling = true;  // no notification when a child ends: poll
            return reap(static_cast<Process*>(r));
        default:
            *bad = true;
            return false;
    }
}

DWORD waitFor(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
    if (count == 0 || !handles) {
        fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The deadline is fixed once, on a clock that does not jump, so repeated wake-ups do not
    // lengthen the wait. For INFINITE the value is not used.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
    std::unique_lock<std::mutex> g(gate());
    for (;;) {
        bool bad = false, polling = false;
        if (all) {
            bool every = true;
            // The first pass only looks, without consuming: an auto-reset event must stay set
            // while another handle is still unsignalled. signalled() stands left of && so that it
            // runs for each handle and an invalid one is noticed even after an unsignalled one.
            for (DWORD i = 0; i < count; i++) every = signalled(handles[i], false, &bad, &polling) && every;
            if (bad) {
                fail(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (every) {
                // The gate has been held since the check above, so all handles are still
                // signalled; this pass resets the auto-reset events in one step with the decision
                // to return.
                for (DWORD i = 0; i < count; i++) signalled(handles[i], true, &bad, &polling);
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < count; i++) {
                // The lowest signalled index wins, and later handles are neither consumed nor
                // checked. With handles 1 and 2 signalled the result is WAIT_OBJECT_0 + 1, and an
                // auto-reset event at index 2 stays set.
                if (signalled(handles[i], true, &bad, &polling)) return WAIT_OBJECT_0 + i;
                if (bad) {
                    fail(ERROR_INVALID_HANDLE);
                    return WAIT_FAILED;
                }
            }
        }
        // A zero time-out still makes one full check, so it can be used to test a handle, and it
        // consumes an auto-reset event like a longer wait.
        if (ms == 0) return WAIT_TIMEOUT;
        auto now = std::chrono::steady_clock::now();
        if (ms != INFINITE && now >= deadline) return WAIT_TIMEOUT;
        // An infinite wait sleeps in slices of an hour and loops. When a process is among the
        // handles, the slice shrinks to 2 ms: a 5 ms wait then checks at about 0, 2, 4 and 5 ms
        // before it times out.
        auto until = ms == INFINITE ? now + std::chrono::hours(1) : deadline;
        if (polling) until = std::min(until, now + std::chrono::milliseconds(2));
        // Releases the gate while asleep and holds it again on return. Any event or thread end
        // wakes every waiter, so a wake-up proves nothing and the loop checks the handles again.
        changed().wait_until(g, until);
    }
}

bool setEventState(HANDLE h, bool set) {
    std::lock_guard<std::mutex> g(gate());
    Event* e = static_cast<Event*>(find(h, EVENT));
    if (!e) {
        fail(ERROR_INVALID_HANDLE);
        return false;
    }
    e->set = set;
    // notify_all is needed because all waits share one condition: a single wake-up could go to a
    // thread that waits for something else. Clearing an event can end no wait, so it notifies
    // nobody.
    if (set) changed().notify_all();
    return true;
}

// Hands out the descriptor and lets go of the gate, so that a read or write that blocks does not
// stop every other wait and handle call. The caller must keep the handle open until its transfer
// has ended.
int pipeFd(HANDLE h) {
    std::lock_guard<std::mutex> g(gate());
    Pipe* p = static_cast<Pipe*>(find(h, PIPE));
    return p ? p->fd : -1;
}

// Windows command-line splitting: blanks and tabs separate words, double
// quotes group, 2n backslashes before a quote give n backslashes, 2n+1
// give n and a literal quote; other backslashes are plain characters.
std::vector<std::string> splitCommandLine(const char* line) {
    std::vector<std::string> words;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        // Blanks end a word only outside quotes; an unclosed quote runs to the end of the line.
        // Quotes add nothing themselves, so a bare pair gives an empty word, which is still pushed
        // as an argument.
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    n++;
                    p++;
                }
                if (*p == '"') {
                    // Half of the backslashes are kept. With three before a quote, one backslash
                    // and a literal quote are added and the quote is skipped. With two, one
                    // backslash is added and the quote stays unread, so the next turn of the loop
                    // treats it as a grouping quote.
                    word.append(n / 2, '\\');
                    if (n % 2) {
                        word += '"';
                        p++;
                    }
                } else {
                    word.append(n, '\\');
                }
            } else if (*p == '"') {
                // The quoted state goes on after the doubled quote: "a""b" gives the one word a"b.
                if (quoted && p[1] == '"') {  // "" inside quotes is one quote
                    word += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                p++;
            } else {
                word += *p++;
            }
        }
        words.push_back(word);
    }
    return words;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127
    // where char is signed.
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string trimmed(const std::string& s) {
    // The carriage return is stripped too, since getline leaves it at the end of lines in a file
    // with CRLF endings.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A predefined root is known by the address of its object and is no Record. It is not in live(),
// so RegQueryValueExA and RegCloseKey answer ERROR_INVALID_HANDLE for it; only RegOpenKeyExA
// accepts it.
struct RootKey {
    const char* name;
};
const RootKey classesRoot{"HKEY_CLASSES_ROOT"};
const RootKey localMachine{"HKEY_LOCAL_MACHINE"};

std::atomic<DWORD> processPriorityClass{NORMAL_PRIORITY_CLASS};
// Only its address matters. As it is not in live(), CloseHandle and the wait functions refuse it.
int processToken;  // GetCurrentProcess's handle

}  // namespace

const HKEY HKEY_CLASSES_ROOT = (HKEY)&classesRoot;
const HKEY HKEY_LOCAL_MACHINE = (HKEY)&localMachine;

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// ---- Threads ---------------------------------------------------------------

HANDLE CreateThread(void* security, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
    if (!start || security || flags) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Thread* t = new Thread();
    t->start = start;
    t->parameter = parameter;
    // Both references must exist before pthread_create: the new thread may run to its end and drop
    // its own before this function returns, and the handle must still be valid then.
    t->references = 2;  // the handle and the thread
    add(t);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads. Their end is seen through the record, and a detached thread
    // gives back its stack by itself.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        // The size is raised to the system's minimum and then rounded up to whole pages, since
        // pthread_attr_setstacksize may refuse other values. With 4096-byte pages and a smaller
        // minimum, 20000 becomes 5 pages, 20480 bytes.
        size_t size = std::max<size_t>(stackSize, (size_t)PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
    }
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadEntry, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        {
            // The thread never ran, so neither reference will be dropped by releaseThread; the
            // record is withdrawn and freed here.
            std::lock_guard<std::mutex> g(gate());
            live().erase(t);
        }
        delete t;
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) {
        static std::atomic<DWORD> nextId{1};
        *threadId = nextId++;
    }
    return t;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
    std::lock_guard<std::mutex> g(gate());
    Thread* t = static_cast<Thread*>(find(h, THREAD));
    if (!t || !exitCode) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = t->ended ? t->exitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE GetCurrentThread() {
    if (currentThread) return currentThread;
    // Made at the first call on a thread that did not come from CreateThread, and reused after
    // that so the handle stays the same. The own flag makes CloseHandle refuse it, because its one
    // reference belongs to ownRecord.
    if (!ownRecord.record) {
        Thread* t = new Thread();
        t->own = true;
        add(t);
        ownRecord.record = t;
    }
    return ownRecord.record;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
    std::lock_guard<std::mutex> g(gate());
    Thread* t = static_cast<Thread*>(find(h, THREAD));
    if (!t) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    t->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE h) {
    std::lock_guard<std::mutex> g(gate());
    Thread* t = static_cast<Thread*>(find(h, THREAD));
    return t ? t->priority.load() : THREAD_PRIORITY_NORMAL;
}

HANDLE GetCurrentProcess() { return &processToken; }

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
    if (process != &processToken) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    processPriorityClass = priorityClass;
    return TRUE;
}

DWORD GetPriorityClass(HANDLE process) { return process == &processToken ? processPriorityClass.load() : 0; }

void Sleep(DWORD ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so a signal does not restart the full
    // delay. For 1500 ms, ts starts as 1 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- Events and waits ------------------------------------------------------

HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name) {
    if (name) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return add(new Event(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE h) { return setEventState(h, true) ? TRUE : FALSE; }
BOOL ResetEvent(HANDLE h) { return setEventState(h, false) ? TRUE : FALSE; }

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return waitFor(1, &h, false, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    return waitFor(count, handles, waitAll != FALSE, ms);
}

BOOL CloseHandle(HANDLE h) {
    // Serial ports are tracked apart from live(), so they must be sorted out before the lookup
    // below would reject them. ReadFile and WriteFile do the same.
    if (win32serial::owns(h)) return win32serial::close(h);
    Record* r;
    {
        std::lock_guard<std::mutex> g(gate());
        r = static_cast<Record*>(h);
        if (!r || !live().count(r)) {
            fail(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Registry keys are closed with RegCloseKey only.
        if (r->kind == KEY) {
            fail(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (r->kind == THREAD) {
            Thread* t = static_cast<Thread*>(r);
            if (t->own) {  // GetCurrentThread's record is not the caller's to close
                fail(ERROR_INVALID_HANDLE);
                return FALSE;
            }
        } else {
            // Threads are left in the set here: a running thread still holds its reference, and
            // releaseThread removes the record with the last one.
            live().erase(r);
        }
        if (r->kind == PROCESS) {
            Process* p = static_cast<Process*>(r);
            // Closing the handle does not end the child. If it still runs, its pid is kept so that
            // a later close can reap it.
            if (!reap(p)) abandoned().push_back(p->pid);
            reapAbandoned();
        }
    }
    if (r->kind == THREAD) releaseThread(static_cast<Thread*>(r));
    else delete r;
    return TRUE;
}

// ---- Critical sections -----------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* s) { s->lock = new std::recursive_mutex(); }
void EnterCriticalSection(CRITICAL_SECTION* s) { static_cast<std::recursive_mutex*>(s->lock)->lock(); }
// Must be called by the owning thread, once for each EnterCriticalSection; the lock is free only
// after the last of them.
void LeaveCriticalSection(CRITICAL_SECTION* s) { static_cast<std::recursive_mutex*>(s->lock)->unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION* s) {
    delete static_cast<std::recursive_mutex*>(s->lock);
    s->lock = nullptr;
}

// ---- Pipes -----------------------------------------------------------------

BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES* attributes, DWORD size) {
    if (!readEnd || !writeEnd) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    // Every descriptor is closed on exec; CreateProcessA passes on only
    // the standard handles it is given.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    bool inherit = attributes && attributes->bInheritHandle;
    *readEnd = add(new Pipe(fds[0], inherit));
    *writeEnd = add(new Pipe(fds[1], inherit));
    return TRUE;
}

BOOL SetHandleInformation(HANDLE h, DWORD mask, DWORD flags) {
    std::lock_guard<std::mutex> g(gate());
    Pipe* p = static_cast<Pipe*>(find(h, PIPE));
    if (!p) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (mask & HANDLE_FLAG_INHERIT) p->inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    return TRUE;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (win32serial::owns(h)) return win32serial::read(h, buffer, size, bytesRead, overlapped);
    if (bytesRead) *bytesRead = 0;
    int fd = pipeFd(h);
    if (fd < 0 || overlapped || (!buffer && size)) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ssize_t n;
    do n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Zero bytes from read means that the last writer has closed its end, the normal end of a
        // child's output. Fewer bytes than asked for is a success, so callers that need more must
        // loop.
        fail(n == 0 ? ERROR_BROKEN_PIPE : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (bytesRead) *bytesRead = (DWORD)n;
    return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped) {
    if (win32serial::owns(h)) return win32serial::write(h, buffer, size, bytesWritten, overlapped);
    if (bytesWritten) *bytesWritten = 0;
    int fd = pipeFd(h);
    if (fd < 0 || overlapped || (!buffer && size)) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A reader that is gone must not end this process: SIGPIPE is blocked
    // for the write, and one it raised is taken back before unblocking.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Only this thread's mask is changed, which is enough because the SIGPIPE of a failed write
    // goes to the writing thread.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A pending signal is not counted twice. If one was waiting already, it belongs to someone
    // else and must be left pending, so the clean-up below is skipped.
    bool wasPending = sigismember(&pendingBefore, SIGPIPE);
    const char* p = static_cast<const char*>(buffer);
    DWORD done = 0;
    bool broken = false;
    // One write may take only part of the data, so the loop goes on until all of it is in the
    // pipe. It blocks while the pipe is full and the reader is slow.
    while (done < size) {
        ssize_t w = write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            broken = true;
            break;
        }
        done += (DWORD)w;
    }
    if (broken && !wasPending) {
        // The zero time-out takes the signal if it is there and returns at once if the write
        // failed for another reason and raised none.
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    // Restores the saved mask rather than unblocking SIGPIPE, as the caller may have had it
    // blocked. The count below is stored on failure too, so the caller learns how much went out
    // before the pipe broke.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (bytesWritten) *bytesWritten = done;
    if (broken) {
        fail(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE h, void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeft) {
    if (bytesRead) *bytesRead = 0;
    if (totalAvailable) *totalAvailable = 0;
    if (bytesLeft) *bytesLeft = 0;
    int fd = pipeFd(h);
    if (fd < 0) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) available = 0;
    // A count of zero fits both an idle pipe and a finished one. A poll that does not wait tells
    // them apart: a hang-up means the writers are gone, while an idle pipe gives success with zero
    // bytes.
    if (available == 0) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR))) {
            fail(ERROR_BROKEN_PIPE);
            return FALSE;
        }
    }
    if (buffer && size && available > 0) {
        // Peeking at data without taking it is not offered by pipes here.
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (totalAvailable) *totalAvailable = (DWORD)available;
    return TRUE;
}

// ---- Processes -------------------------------------------------------------

BOOL CreateProcessA(const char* applicationName, char* commandLine, void*, void*, BOOL, DWORD creationFlags,
                    void* environment, const char* currentDirectory, STARTUPINFOA* si,
                    PROCESS_INFORMATION* info) {
    if (applicationName || environment || !commandLine || !info) {
        fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) {
        fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Descriptors are looked up before the fork. In the child, the gate could be held for ever by
    // a thread that was not copied. -1 leaves that stream as the child inherits it.
    int stdFds[3] = {-1, -1, -1};
    if (si && (si->dwFlags & STARTF_USESTDHANDLES)) {
        HANDLE hs[3] = {si->hStdInput, si->hStdOutput, si->hStdError};
        for (int i = 0; i < 3; i++) {
            if (!hs[i]) continue;
            stdFds[i] = pipeFd(hs[i]);
            if (stdFds[i] < 0) {
                fail(ERROR_INVALID_HANDLE);
                return FALSE;
            }
        }
    }
    std::vector<char*> argv;
    // argv points into the strings of words, which must not change or go away before execvp. It is
    // built before the fork because allocating memory in the child of a threaded process can
    // deadlock.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (pid == 0) {
        if (creationFlags & DETACHED_PROCESS) setsid();
        // Move the standard handles out of the way first, so that one dup2
        // never closes a descriptor another still needs.
        int moved[3];
        for (int i = 0; i < 3; i++) moved[i] = stdFds[i] >= 0 ? fcntl(stdFds[i], F_DUPFD_CLOEXEC, 10) : -1;
        // Suppose standard input is to be descriptor 1 and standard output descriptor 0. Copying 1
        // onto 0 directly would destroy the source of the second copy; with both duplicated to 10
        // or above first, neither is lost. dup2 leaves close-on-exec off on its target, so streams
        // 0 to 2 survive the exec.
        for (int i = 0; i < 3; i++)
            if (moved[i] >= 0) dup2(moved[i], i);
        // Nothing else of this process reaches the child, whoever opened it.
        close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        // Ignored signals and the signal mask pass through exec. The child is given the defaults,
        // so that it ends on a broken pipe as programs usually expect, whatever the calling thread
        // had set.
        sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int err = 0;
        if (currentDirectory && chdir(currentDirectory) != 0) err = errno;
        if (!err) {
            execvp(argv[0], argv.data());
            err = errno;
        }
        // Reached only when chdir or exec failed. The report pipe is still open, because
        // close_range marked the descriptors for closing at exec instead of closing them.
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        // _exit rather than exit: the child must not run this process's exit handlers or flush its
        // copied stdio buffers a second time.
        _exit(127);
    }
    // The parent's copy of the write end has to go first, or the read below would never see the
    // end of the pipe after a successful exec.
    close(report[1]);
    int err = 0;
    ssize_t n;
    do n = read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    // Bytes arrive only on failure; a successful exec gives end of file, n = 0. The failed child
    // is reaped at once, and every cause, a bad currentDirectory included, is reported as
    // ERROR_FILE_NOT_FOUND.
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        fail(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    info->hProcess = add(new Process(pid));
    info->hThread = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // a closable stand-in
    info->dwProcessId = (DWORD)pid;
    info->dwThreadId = 0;
    return TRUE;
}

BOOL TerminateProcess(HANDLE h, DWORD exitCode) {
    std::lock_guard<std::mutex> g(gate());
    Process* p = static_cast<Process*>(find(h, PROCESS));
    if (!p) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A child that has already ended keeps its own exit code. When it has not been reaped, its pid
    // cannot have been given to another process, so the kill below reaches the right one. The call
    // does not wait for the end; wait on the handle for that.
    if (reap(p)) return TRUE;
    p->terminated = true;
    p->terminateCode = exitCode;
    kill(p->pid, SIGKILL);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE h, DWORD* exitCode) {
    std::lock_guard<std::mutex> g(gate());
    Process* p = static_cast<Process*>(find(h, PROCESS));
    if (!p || !exitCode) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = reap(p) ? p->exitCode : STILL_ACTIVE;
    return TRUE;
}

// ---- Windows ---------------------------------------------------------------

struct HWND__ {
    int unused;
};

HWND GetForegroundWindow() {
    static HWND__ console;
    return &console;
}

// ---- Environment and counter -----------------------------------------------

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
    const char* v = name ? getenv(name) : nullptr;
    if (!v) {
        fail(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    size_t len = strlen(v);
    // The two results are told apart by comparing with size. For the value "/opt", a size of 5
    // copies it and returns 4, while a size of 4 copies nothing and returns 5.
    if (!buffer || len + 1 > size) return (DWORD)(len + 1);
    memcpy(buffer, v, len + 1);
    return (DWORD)len;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts nanoseconds, so QueryPerformanceFrequency must go on answering 1000000000. The
    // monotonic clock is not moved when the system time is set; only differences between two
    // counts have a meaning.
    count->QuadPart = (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

// ---- Registry --------------------------------------------------------------

LSTATUS RegOpenKeyExA(HKEY root, const char* subKey, DWORD, DWORD, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path;
    if (root == HKEY_CLASSES_ROOT || root == HKEY_LOCAL_MACHINE) {
        path = static_cast<const RootKey*>(root)->name;
    } else {
        std::lock_guard<std::mutex> g(gate());
        Key* parent = static_cast<Key*>(find(root, KEY));
        if (!parent) return ERROR_INVALID_HANDLE;
        // An opened key stores its full path from the root, so opening a subkey just appends to it
        // and searches the file afresh.
        path = parent->path;
    }
    if (subKey && *subKey) path += std::string("\\") + subKey;
    const char* file = getenv("ORV_WIN32_REGISTRY");
    if (!file) return ERROR_FILE_NOT_FOUND;
    std::ifstream in(file);
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::string wanted = lower(path), line;
    bool inKey = false, found = false;
    Key* key = new Key();
    key->path = path;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            // Only the exact path matches. A section for Software\VST does not make Software
            // itself an existing key. If a section appears twice, its values are merged and the
            // later one wins for the same name.
            inKey = lower(trimmed(line.substr(1, line.size() - 2))) == wanted;
            found = found || inKey;
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them. "Path = a=b" gives
        // the name "path" and the value " a=b": blanks after the sign are kept, those at the end
        // of the line were trimmed.
        size_t eq = line.find('=');
        if (!inKey || eq == std::string::npos) continue;
        std::string name = lower(trimmed(line.substr(0, eq)));
        // The default value is stored under the empty name, the one RegQueryValueExA looks up for
        // a null or empty valueName.
        if (name == "@") name = "";
        key->values[name] = line.substr(eq + 1);
    }
    if (!found) {
        delete key;
        return ERROR_FILE_NOT_FOUND;
    }
    *result = add(key);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY h, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    std::lock_guard<std::mutex> g(gate());
    Key* key = static_cast<Key*>(find(h, KEY));
    if (!key) return ERROR_INVALID_HANDLE;
    auto it = key->values.find(lower(valueName ? valueName : ""));
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    // Counts the terminating zero: "/opt/vst" needs 9 bytes. A buffer of 8 gets ERROR_MORE_DATA
    // with *size set to 9 and no bytes copied. The value comes from the copy read at opening, so
    // later edits of the file do not show.
    DWORD needed = (DWORD)it->second.size() + 1;
    if (type) *type = REG_SZ;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    memcpy(data, it->second.c_str(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY h) {
    Key* key;
    {
        std::lock_guard<std::mutex> g(gate());
        key = static_cast<Key*>(find(h, KEY));
        if (!key) return ERROR_INVALID_HANDLE;
        // Once out of the set, the key cannot be found by another thread, so it can be deleted
        // after the gate is released.
        live().erase(key);
    }
    delete key;
    return ERROR_SUCCESS;
}
