// The Windows thread classes: a worker thread with start, stop, priority
// and a pause handshake over three manual-reset events of its own, and a
// fourth, auto-reset, that wakes it from a rest.
//
// Worker side: the thread body (`run`, or `run2` for Runnable2) calls
// pausePoint() once per round of its loop and ends when stopRequested()
// is true; between rounds it may rest(). Controller side: blocksChange() toggles between holding the
// worker at its pause point and letting it go; pauseThread() and
// resumeThread() are the counted form of the same (nested pauses resume at
// the outermost), which the engine uses. Only one controller thread pauses
// a given thread object.
//
// Used by the engine's own audio thread and control thread, and by every
// other worker of the Windows form (reader threads, sender threads).
#pragma once
#include <atomic>

#include "Win32.h"

class Runnable {
public:
    static constexpr DWORD STACK_SIZE = 349525;

    std::atomic<bool> running{false};  // the thread exists and has not left its body
    HANDLE changeEvent;                // "blockschange": a controller asks for a pause
    HANDLE answerEvent;                // "blockschangeok": the worker stands at its pause point
    HANDLE releaseEvent;               // "blockschangedone": the controller lets it go
    HANDLE wakeEvent;                  // auto-reset: work for a resting worker, or a stop
    HANDLE thread = nullptr;
    HANDLE controller = nullptr;       // the thread that holds this one paused
    bool started = false;
    std::atomic<bool> blocked{false};  // a controller holds the thread paused
    // The priority this thread runs its real-time work at (the engine's
    // own audio thread: 15 in real time, else 0).
    int handshakePriority = THREAD_PRIORITY_TIME_CRITICAL;

    Runnable();
    virtual ~Runnable();
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

    virtual void run() = 0;

    // Starts the body on a thread of its own; throws "Error: creation of
    // new thread failed". A thread that is already running is kept. When
    // the controller holds a pause at the time, the new thread is held at
    // its first pause point until the pause ends.
    void start();
    // Asks the body to end and waits until it has (the body must reach
    // stopRequested()); a thread held at its pause point is let go first.
    // Never called from the thread itself.
    void stop();
    bool stopRequested() const { return stopFlag.load(); }

    // Windows thread priority values: 15 time-critical, 0 normal.
    void setPriority(int priority);

    // Controller side; nothing happens unless the thread runs.
    void blocksChange();
    void pauseThread();
    void resumeThread();
    // From the first pause until the last resume: a worker that would wait
    // for something else gives up instead and goes to its pause point.
    bool pauseWanted() const { return wanted.load(); }

    // Worker side: once per round.
    void pausePoint();
    // Worker side, between two rounds: rest `microseconds` (in whole
    // milliseconds, at least one), or until woken when `untilWoken`; either
    // returns at once when a pause is asked for or a stop requested.
    void rest(unsigned microseconds, bool untilWoken = false);
    // Any thread: there is work; a worker resting until woken goes on.
    void wake();

protected:
    std::atomic<bool> stopFlag{false};

private:
    static DWORD entry(LPVOID self);
    std::atomic<int> pauseCount{0};
    std::atomic<bool> wanted{false};
    void hold();  // request, then wait for the answer
    void request();
    void awaitAnswer();
    void release();
};

// The control thread's class: the same handshake, with run2() as its body.
// Its events are labelled "blockschange2", "blockschangeok2" and
// "blockschangedone2"; like every thread object's, they are its own.
class Runnable2 : public Runnable {
public:
    void run() override { run2(); }
    virtual void run2() = 0;
};

// The command thread's priority while it holds the audio pass off: here
// the handshake itself raises it (to 15 while it holds a worker), so a
// waiting pass adds nothing.
class HoldOffPriority {
public:
    void hold() {}
    void lend() {}
    void restore() {}
};
