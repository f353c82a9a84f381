// POSIX thread classes with the pause handshake of the engine threads.
// The Windows engine form builds the same engine over its own thread
// classes, with the same operations.
#pragma once
#if defined(ORV_FORM_WINDOWS)
#include "windows/WinThreads.h"
#else
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class RunnableBase {
public:
    std::atomic<bool> running{false};  // the thread exists and has not left run()
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> paused{false};   // a controller holds the thread at its pause point

    virtual ~RunnableBase();
    virtual void run() = 0;

    void start();
    // Threads stop by a flag and a join, never by cancelling; a thread held
    // at its pause point is let go so that the join returns.
    void stop();
    bool stopRequested() const { return stopFlag.load(); }

protected:
    friend void* runnableEntry(void*);
    std::atomic<bool> stopFlag{false};
    bool joinable = false;
    // The pause handshake lives here so that stop() and the thread's exit
    // can wake a controller or a worker that waits on it.
    std::mutex pauseMutex;
    std::condition_variable pauseCv;
    int pauseCount = 0;         // controller's nesting
    bool atPausePoint = false;  // the worker waits at its pause point
};

class Runnable : public RunnableBase {
public:
    ~Runnable() override;
    // Worker side: called once per round of the loop, between two rounds.
    void pausePoint();
    // Controller side, counted: the first pause waits until the worker
    // stands at its pause point (at once when no thread runs); the matching
    // last resume lets it go on.
    void pauseThread();
    void resumeThread();
    // The controller toggles between pausing and resuming; always in pairs.
    void blocksChange();
    // True from the first pause until the last resume: a worker that would
    // wait for something else gives up instead, so that it reaches its
    // pause point.
    bool pauseWanted() const { return pauseRequested.load(); }

    // Worker side, between two rounds: rest `microseconds`, or until
    // woken when `untilWoken`. A resting worker stands at its pause point:
    // a controller's pause takes it at once, without waking it, and a rest
    // never ends inside a pause. A stop ends it at once.
    void rest(unsigned microseconds, bool untilWoken = false);
    // Any thread: there is work; a resting worker goes on (after a pause).
    void wake();

private:
    std::atomic<bool> pauseRequested{false};
    // Under pauseMutex.
    bool wakePending = false;
    bool resting = false;
    std::chrono::steady_clock::time_point restEnds;
    bool restOver() const;
};

class Runnable2 : public Runnable {
public:
    void run() override { run2(); }
    virtual void run2() = 0;
};

// The command thread's priority while it holds the audio pass off: a pass
// that has to wait for the change lends it the lowest real-time priority
// (where the system grants it), so that other work on the machine cannot
// stretch a short change into a dropout.
class HoldOffPriority {
public:
    void hold();     // the calling thread starts holding the pass off
    void lend();     // a waiting pass, while the hold lasts
    void restore();  // the holder, as the hold ends (serialised with lend)
private:
    pthread_t holder{};
    bool lent = false;
    int policy = SCHED_OTHER;
    sched_param param{};
};
#endif
