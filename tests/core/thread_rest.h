// A worker's rest between two rounds, the same in both engine forms'
// thread classes: a pause or a stop never waits for it, a rest that waits
// for work ends for a wake, a timed rest ends by itself, and no rest lets
// the worker on inside a pause.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace thread_rest {

// Rests once per round, as the control thread does.
template <class Base>
class Rester : public Base {
public:
    std::atomic<long> rounds{0};
    std::atomic<bool> untilWoken{true};
    std::atomic<unsigned> restUs{10u * 1000 * 1000};
    ~Rester() override { this->stop(); }
    void run2() override {
        while (!this->stopRequested()) {
            this->rest(restUs, untilWoken);
            this->pausePoint();
            rounds++;
        }
    }
};

template <class Pred>
bool within(int ms, Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A worker resting until woken makes no round until a wake, then one.
template <class Base>
void restUntilWokenWaitsForAWake() {
    Rester<Base> r;
    r.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(r.rounds.load(), 0);
    r.wake();
    EXPECT_TRUE(within(2000, [&] { return r.rounds.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(r.rounds.load(), 1);
}

// A pause and a stop reach a worker in a ten-second rest, of either kind,
// without waiting the rest out; while the pause lasts the worker makes no
// round, even when woken, and once it ends a worker resting until woken
// goes on.
template <class Base>
void pauseAndStopReachARestingWorkerAtOnce() {
    for (bool untilWoken : {true, false}) {
        SCOPED_TRACE(untilWoken ? "resting until woken" : "resting ten seconds");
        Rester<Base> r;
        r.untilWoken = untilWoken;
        r.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto start = std::chrono::steady_clock::now();
        r.pauseThread();
        EXPECT_LT(msSince(start), 2000.0);
        r.wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        long held = r.rounds.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(r.rounds.load(), held);
        r.resumeThread();
        if (untilWoken) EXPECT_TRUE(within(2000, [&] { return r.rounds.load() > held; }));
        start = std::chrono::steady_clock::now();
        r.stop();
        EXPECT_LT(msSince(start), 2000.0);
        EXPECT_FALSE(r.running);
    }
}

// A rest that ends while a pause holds the worker waits for the pause.
template <class Base>
void aRestEndingInAPauseWaitsForIt() {
    Rester<Base> r;
    r.untilWoken = false;
    r.restUs = 1000;
    r.start();
    EXPECT_TRUE(within(2000, [&] { return r.rounds.load() > 0; }));
    r.pauseThread();
    long held = r.rounds.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r.rounds.load(), held);
    r.resumeThread();
    EXPECT_TRUE(within(2000, [&] { return r.rounds.load() > held; }));
}

// A timed rest of one millisecond ends by itself, round after round.
template <class Base>
void timedRestEndsByItself() {
    Rester<Base> r;
    r.untilWoken = false;
    r.restUs = 1000;
    r.start();
    EXPECT_TRUE(within(2000, [&] { return r.rounds.load() > 5; }));
}

// The median time in ms that `count` pauses of an engine take (each one
// resumed, then `gapUs` left to its threads).
template <class Engine>
double medianPauseMs(Engine& e, int count, int gapUs) {
    std::vector<double> ms;
    for (int i = 0; i < count; i++) {
        auto start = std::chrono::steady_clock::now();
        e.pauseThreads();
        ms.push_back(msSince(start));
        e.resumeThreads();
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace thread_rest
