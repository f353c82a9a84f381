#include "WinThreads.h"

#include <chrono>
#include <cstdio>

Runnable::Runnable() {
    // Unnamed: two thread objects never share an event.
    changeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    answerEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    releaseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

Runnable::~Runnable() {
    stop();
    CloseHandle(changeEvent);
    CloseHandle(answerEvent);
    CloseHandle(releaseEvent);
    CloseHandle(wakeEvent);
}

DWORD Runnable::entry(LPVOID self) {
    Runnable* r = static_cast<Runnable*>(self);
    try {
        r->run();
    } catch (...) {
        fprintf(stderr, "Orv: a thread ended with an exception\n");
    }
    r->running = false;
    return 0;
}

void Runnable::start() {
    if (thread) {
        if (running) return;
        // The body ended by itself: let its handle go before a new start.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }
    ResetEvent(changeEvent);
    ResetEvent(answerEvent);
    ResetEvent(releaseEvent);
    ResetEvent(wakeEvent);
    blocked = false;
    wanted = false;
    stopFlag = false;
    running = true;
    started = true;
    // A pause the controller holds covers the new thread too, from before
    // its first round.
    bool held = pauseCount.load() > 0;
    if (held) request();
    thread = CreateThread(nullptr, STACK_SIZE, entry, this, 0, nullptr);
    if (!thread) {
        running = false;
        if (held) {
            ResetEvent(changeEvent);
            wanted = false;
            SetThreadPriority(controller, THREAD_PRIORITY_NORMAL);
        }
        throw "Error: creation of new thread failed";
    }
    if (held) awaitAnswer();
}

void Runnable::stop() {
    stopFlag = true;
    if (thread) {
        SetEvent(releaseEvent);  // a worker held at its pause point goes on to its end
        SetEvent(wakeEvent);     // a resting one too
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = nullptr;
    }
    running = false;
    if (blocked && controller) SetThreadPriority(controller, THREAD_PRIORITY_NORMAL);
    ResetEvent(changeEvent);
    ResetEvent(answerEvent);
    ResetEvent(releaseEvent);
    blocked = false;
    wanted = false;
}

void Runnable::setPriority(int priority) {
    if (thread) SetThreadPriority(thread, priority);
}

// The controller raises itself while it holds a worker, so that the worker
// it waits for is never kept waiting behind it.
void Runnable::hold() {
    request();
    awaitAnswer();
}

void Runnable::request() {
    controller = GetCurrentThread();
    SetThreadPriority(controller, THREAD_PRIORITY_TIME_CRITICAL);
    wanted = true;
    // The answer of an earlier round must not count for this one; the
    // request is taken back only after the answer, so the worker never
    // misses it.
    ResetEvent(answerEvent);
    SetEvent(changeEvent);
}

void Runnable::awaitAnswer() {
    HANDLE waitOn[2] = {answerEvent, thread};
    DWORD got = WaitForMultipleObjects(2, waitOn, FALSE, INFINITE);
    ResetEvent(changeEvent);
    if (got == WAIT_OBJECT_0) {
        blocked = true;
        return;
    }
    // The worker ended instead of answering.
    wanted = false;
    SetThreadPriority(controller, THREAD_PRIORITY_NORMAL);
}

void Runnable::release() {
    wanted = false;
    blocked = false;
    SetEvent(releaseEvent);
    SetThreadPriority(controller, THREAD_PRIORITY_NORMAL);
}

void Runnable::blocksChange() {
    if (!running) return;
    if (blocked) release();
    else hold();
}

void Runnable::pauseThread() {
    if (pauseCount++ > 0) return;
    if (running && !blocked) hold();
}

void Runnable::resumeThread() {
    if (pauseCount.load() == 0) return;
    if (--pauseCount > 0) return;
    if (blocked) release();
}

void Runnable::pausePoint() {
    if (stopFlag || WaitForSingleObject(changeEvent, 0) != WAIT_OBJECT_0) return;
    SetEvent(answerEvent);
    WaitForSingleObject(releaseEvent, INFINITE);
    // Only the release is the worker's to take back: the controller resets
    // the other two, so a new request is never lost.
    ResetEvent(releaseEvent);
}

void Runnable::rest(unsigned microseconds, bool untilWoken) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(microseconds);
    HANDLE waitOn[2] = {changeEvent, wakeEvent};
    while (!stopFlag) {
        DWORD ms = INFINITE;
        if (!untilWoken) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return;
            ms = (DWORD)left;
        }
        // The change request stays set until the controller has its
        // answer, so seeing it here never takes it from pausePoint.
        DWORD got = WaitForMultipleObjects(2, waitOn, FALSE, ms);
        if (got != WAIT_OBJECT_0 + 1 || untilWoken) return;
        // Work came during a timed rest: the round it waits for is due anyway.
    }
}

void Runnable::wake() { SetEvent(wakeEvent); }
