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
    pauseCv.notify_all();  // a resting worker goes to its pause point now
    pauseCv.wait(g, [this] { return atPausePoint || !running.load() || stopFlag.load(); });
}

void Runnable::resumeThread() {
    std::lock_guard<std::mutex> g(pauseMutex);
    if (pauseCount == 0) return;
    if (--pauseCount == 0) {
        paused = false;
        pauseRequested = false;
        pauseCv.notify_all();
    }
}

void Runnable::blocksChange() {
    if (!running) return;
    if (paused) resumeThread();
    else pauseThread();
}

void Runnable::rest(unsigned microseconds, bool untilWoken) {
    std::unique_lock<std::mutex> g(pauseMutex);
    auto interrupted = [this, untilWoken] { return pauseCount > 0 || stopFlag.load() || (untilWoken && wakePending); };
    if (untilWoken) pauseCv.wait(g, interrupted);
    else pauseCv.wait_for(g, std::chrono::microseconds(microseconds), interrupted);
    wakePending = false;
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
