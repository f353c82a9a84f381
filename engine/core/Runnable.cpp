#include "Runnable.h"

#include <cstdio>

static void* runnableEntry(void* arg) {
    RunnableBase* r = static_cast<RunnableBase*>(arg);
    try {
        r->run();
    } catch (...) {
        fprintf(stderr, "Orv: a thread ended with an exception\n");
    }
    r->running = false;
    return nullptr;
}

RunnableBase::~RunnableBase() {
    // Derived classes stop their thread before they go; this is the last guard.
    if (joinable) {
        stopFlag = true;
        pthread_join(thread, nullptr);
        joinable = false;
    }
}

void RunnableBase::start() {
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
    stopFlag = true;
    if (joinable) {
        pthread_join(thread, nullptr);
        joinable = false;
    }
    running = false;
}

Runnable::~Runnable() {
    {
        std::lock_guard<std::mutex> g(pauseMutex);
        pauseCount = 0;
    }
    stopFlag = true;
    pauseCv.notify_all();
    stop();
}

void Runnable::pausePoint() {
    std::unique_lock<std::mutex> g(pauseMutex);
    if (pauseCount == 0) return;
    atPausePoint = true;
    pauseCv.notify_all();
    pauseCv.wait(g, [this] { return pauseCount == 0 || stopFlag.load(); });
    atPausePoint = false;
}

void Runnable::pauseThread() {
    std::unique_lock<std::mutex> g(pauseMutex);
    if (pauseCount++ > 0) return;
    paused = true;
    if (!running) return;
    pauseCv.wait(g, [this] { return atPausePoint || !running.load() || stopFlag.load(); });
}

void Runnable::resumeThread() {
    std::lock_guard<std::mutex> g(pauseMutex);
    if (pauseCount == 0) return;
    if (--pauseCount == 0) {
        paused = false;
        pauseCv.notify_all();
    }
}

void Runnable::blocksChange() {
    if (paused) resumeThread();
    else pauseThread();
}
