// POSIX thread classes with the pause handshake of the engine threads.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class RunnableBase {
public:
    std::atomic<bool> running{false};
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> paused{false};

    virtual ~RunnableBase();
    virtual void run() = 0;

    void start();
    // Threads stop by a flag and a join, never by cancelling.
    void stop();
    bool stopRequested() const { return stopFlag.load(); }

protected:
    std::atomic<bool> stopFlag{false};
    bool joinable = false;
};

class Runnable : public RunnableBase {
public:
    ~Runnable() override;
    // Worker side: called once per round of the loop.
    void pausePoint();
    // Controller side, counted: the first pause waits until the worker
    // stands at its pause point; the matching last resume releases it.
    void pauseThread();
    void resumeThread();
    // Kept for the Part's name: toggles between paused and running.
    void blocksChange();

protected:
    std::mutex pauseMutex;
    std::condition_variable pauseCv;
    int pauseCount = 0;       // controller's nesting
    bool atPausePoint = false; // worker is waiting at its pause point
};

class Runnable2 : public Runnable {
public:
    void run() override { run2(); }
    virtual void run2() = 0;
};
