#include "Runnable.h"

#include <cstdio>

void* runnableEntry(void* arg) {
    RunnableBase* r = static_cast<RunnableBase*>(arg);
    try {
        r->run();
    } catch (...) {
        fprintf(stderr, "Orv: a thread ended with an exception\n");
    }
    // A controller waiting for this thread's pause point must not wait for
    // a thread that is gone.
    std::lock_guard<std::mutex> g(r->pauseMutex);
    r->running = false;
    r->pauseCv.notify_all();
    return nullptr;
}

RunnableBase::~RunnableBase() {
    // Derived classes stop their thread before they go; this is the last guard.
    stop();
}

void RunnableBase::start() {
    if (joinable) return;
    paused = false;
    started = true;
    stopFlag = false;
    running = true;
    if (pthread_create(&thread, nullptr, runnableEntry, this) != 0) {
        running = false;
        return;
    }
    joinable = true;
}

void RunnableBase::stop() {
    {
        std::lock_guard<std::mutex> g(pauseMutex);
        stopFlag = true;
        pauseCv.notify_all();
    }
    if (joinable) {
        pthread_join(thread, nullptr);
        joinable = false;
    }
    running = false;
}

Runnable::~Runnable() { stop(); }

void Runnable::pausePoint() {
    std::unique_lock<std::mutex> g(pauseMutex);
    if (pauseCount == 0 || stopFlag.load()) return;
    atPausePoint = true;
    pauseCv.notify_all();
    pauseCv.wait(g, [this] { return pauseCount == 0 || stopFlag.load(); });
    atPausePoint = false;
}

void Runnable::pauseThread() {
    std::unique_lock<std::mutex> g(pauseMutex);
    if (pauseCount++ > 0) return;
    paused = true;
    pauseRequested = true;
    // A resting worker already stands between two rounds: it is not woken.
    pauseCv.wait(g, [this] { return atPausePoint || resting || !running.load() || stopFlag.load(); });
}

void Runnable::resumeThread() {
    std::lock_guard<std::mutex> g(pauseMutex);
    if (pauseCount == 0) return;
    if (--pauseCount == 0) {
        paused = false;
        pauseRequested = false;
        // Only a worker that has something to go on with is woken.
        if (atPausePoint || (resting && restOver())) pauseCv.notify_all();
    }
}

void Runnable::blocksChange() {
    if (!running) return;
    if (paused) resumeThread();
    else pauseThread();
}

void Runnable::rest(unsigned microseconds, bool untilWoken) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> g(pauseMutex);
    restEnds = untilWoken ? Clock::time_point::max() : Clock::now() + std::chrono::microseconds(microseconds);
    resting = true;
    pauseCv.notify_all();  // a controller waiting for the pause point has it
    while (!stopFlag.load() && !(restOver() && pauseCount == 0)) {
        if (untilWoken || restOver()) pauseCv.wait(g);
        else pauseCv.wait_until(g, restEnds);
    }
    wakePending = false;
    resting = false;
}

// A timed rest is over at its end (a wake does not shorten it: the work is
// due at the end anyway), a rest until woken at a wake. Under pauseMutex.
bool Runnable::restOver() const {
    if (restEnds == std::chrono::steady_clock::time_point::max()) return wakePending;
    return std::chrono::steady_clock::now() >= restEnds;
}

void Runnable::wake() {
    std::lock_guard<std::mutex> g(pauseMutex);
    if (wakePending) return;
    wakePending = true;
    pauseCv.notify_all();
}

void HoldOffPriority::hold() { holder = pthread_self(); }

void HoldOffPriority::lend() {
    static std::atomic<bool> refused{false};  // asked once where it is not granted
    if (lent || refused.load(std::memory_order_relaxed)) return;
    if (pthread_getschedparam(holder, &policy, &param) != 0 || policy != SCHED_OTHER) return;
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(holder, SCHED_FIFO, &realTime) == 0) lent = true;
    else refused = true;
}

void HoldOffPriority::restore() {
    if (!lent) return;
    pthread_setschedparam(pthread_self(), policy, &param);
    lent = false;
}
