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
