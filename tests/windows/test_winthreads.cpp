// The Windows thread classes: start, stop, priorities and the event
// handshake between a controller and its worker.
#include <gtest/gtest.h>

#include <atomic>

#include "WinThreads.h"
#include "core/thread_rest.h"
#include "win_test_support.h"

namespace {

// Counts rounds, passing its pause point once per round.
template <class T>
void countRounds(T& t) {
    // The stop request is read only at the top, so a worker that a stop lets out of pausePoint()
    // still counts one more round before it leaves.
    while (!t.stopRequested()) {
        // Pausing before the count matters: a worker started during a pause is held with rounds
        // still at 0.
        t.pausePoint();
        t.rounds++;
        // Short enough that a running worker would count several rounds within the 30 ms that
        // standsStill() watches.
        Sleep(1);
    }
}

class Counter : public Runnable {
public:
    // Atomic because the worker counts while the test thread reads.
    std::atomic<long> rounds{0};
    // The stop belongs in this destructor: by the time the base class's destructor runs, rounds
    // and this run() are already gone, and a live worker would still be using them.
    ~Counter() override { stop(); }
    void run() override { countRounds(*this); }
};

class Counter2 : public Runnable2 {
public:
    std::atomic<long> rounds{0};
    ~Counter2() override { stop(); }
    void run2() override { countRounds(*this); }
};

// True when the worker makes no round for a while.
template <class T>
bool standsStill(T& t) {
    // A single round between the two readings makes this false, so the worker must already be held
    // when it is called.
    long before = t.rounds.load();
    Sleep(30);
    return t.rounds.load() == before;
}

template <class T>
bool goesOn(T& t) {
    // Asks for at least three further rounds: from 10 it waits for 13, so one round just being
    // finished is not enough.
    long before = t.rounds.load();
    return eventually([&] { return t.rounds.load() > before + 2; });
}

TEST(WinThreadHandshake, BlocksChangeOnANeverStartedThreadReturnsAtOnce) {
    Counter c;
    // There is no worker to answer the request, so a controller that waited for one would hang
    // here.
    c.blocksChange();
    EXPECT_FALSE(c.blocked);
    EXPECT_FALSE(c.running);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    c.pauseThread();  // counted: nothing to hold either
    c.resumeThread();
    EXPECT_FALSE(c.blocked);
}

TEST(WinThreadHandshake, TheToggleHoldsAndReleasesTheWorkerAndRaisesTheController) {
    Counter c;
    c.start();
    EXPECT_TRUE(c.running);
    ASSERT_TRUE(goesOn(c));
    // The same call holds and releases in turn. blocked is read without polling, so the worker
    // must be held by the time the first call returns.
    c.blocksChange();
    EXPECT_TRUE(c.blocked);
    EXPECT_TRUE(c.pauseWanted());
    EXPECT_TRUE(standsStill(c));
    // This is the calling thread's own priority, not the worker's: it stays raised for as long as
    // the worker is held.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    c.blocksChange();
    EXPECT_FALSE(c.blocked);
    EXPECT_FALSE(c.pauseWanted());
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(goesOn(c));
}

TEST(WinThreadHandshake, CountedPausesResumeOnlyAtTheOutermost) {
    Counter2 c;
    c.start();
    // Two pauses need two resumes: the first resume leaves one outstanding and the worker stays
    // held.
    c.pauseThread();
    c.pauseThread();
    c.resumeThread();
    EXPECT_TRUE(c.blocked);
    EXPECT_TRUE(standsStill(c));
    c.resumeThread();
    EXPECT_FALSE(c.blocked);
    EXPECT_TRUE(goesOn(c));
    c.resumeThread();  // one too many: no effect
    EXPECT_TRUE(goesOn(c));
}

TEST(WinThreadHandshake, ManyQuickPausesNeverLoseARequest) {
    Counter c;
    c.start();
    // Nothing waits between a resume and the next pause, so a request can arrive while the worker
    // is still leaving the previous pause.
    for (int i = 0; i < 300; i++) {
        c.pauseThread();  // a lost request would hang here
        ASSERT_TRUE(c.blocked) << i;
        c.resumeThread();
    }
    EXPECT_TRUE(goesOn(c));
}

TEST(WinThreadHandshake, AThreadStartedDuringAPauseWaitsForItsEnd) {
    Counter c;
    // The pause is counted although no thread exists yet, and start() then has to honour it.
    c.pauseThread();
    c.start();
    EXPECT_TRUE(c.blocked);
    EXPECT_EQ(c.rounds.load(), 0);
    EXPECT_TRUE(standsStill(c));
    c.resumeThread();
    EXPECT_TRUE(goesOn(c));
}

TEST(WinThreadHandshake, StopLetsAHeldWorkerGoAndEnd) {
    Counter c;
    c.start();
    c.pauseThread();
    ASSERT_TRUE(c.blocked);
    // The worker sits in its pause point and cannot see the stop request until it is let go.
    c.stop();
    EXPECT_FALSE(c.running);
    EXPECT_FALSE(c.blocked);
    EXPECT_EQ(c.thread, nullptr);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    // Pairs with the pause above, so the new start begins with no pause outstanding.
    c.resumeThread();
    // A new start runs again, free.
    c.start();
    EXPECT_TRUE(goesOn(c));
}

// A body that ends by itself, without ever passing a pause point.
class Quick : public Runnable {
public:
    std::atomic<bool> ran{false};
    // Manual reset and initially unset: once opened it stays open, so the body's second run passes
    // straight through.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Quick() override {
        // Stop first, since the worker may still be waiting on the handle closed next.
        stop();
        CloseHandle(gate);
    }
    void run() override {
        WaitForSingleObject(gate, INFINITE);
        ran = true;
    }
};

TEST(WinThreadHandshake, AControllerDoesNotWaitForAWorkerThatEnds) {
    Quick q;
    q.start();
    // The worker ends while the controller waits for its answer.
    HANDLE gate = q.gate;
    // The 20 ms delay gives pauseThread() below time to be waiting already when the body is let
    // go.
    HANDLE opener = CreateThread(
        nullptr, 0, [](LPVOID g) -> DWORD { Sleep(20); SetEvent(static_cast<HANDLE>(g)); return 0; }, gate, 0,
        nullptr);
    q.pauseThread();
    // The body has no pause point, so pauseThread() can return only because the worker ends;
    // nothing is held and the priority is normal again.
    EXPECT_TRUE(q.ran);
    EXPECT_FALSE(q.blocked);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    q.resumeThread();
    WaitForSingleObject(opener, 5000);
    CloseHandle(opener);
    EXPECT_TRUE(eventually([&] { return !q.running; }));
    // A body that ended can be started again.
    q.start();
    EXPECT_TRUE(eventually([&] { return !q.running; }));
}

TEST(WinThreadHandshake, TwoThreadObjectsPauseIndependently) {
    Counter a;
    Counter2 b;
    a.start();
    b.start();
    EXPECT_NE(a.changeEvent, b.changeEvent);
    // The two pauses overlap, so each object is seen held while the other runs.
    a.pauseThread();
    EXPECT_TRUE(standsStill(a));
    EXPECT_TRUE(goesOn(b));
    b.pauseThread();
    a.resumeThread();
    EXPECT_TRUE(goesOn(a));
    EXPECT_TRUE(standsStill(b));
    b.resumeThread();
    EXPECT_TRUE(goesOn(b));
}

// Records which object's body ran.
class Marker : public Runnable {
public:
    explicit Marker(std::atomic<int>* s, int m) : slot(s), mark(m) {}
    ~Marker() override { stop(); }
    void run() override { *slot = mark; }
    std::atomic<int>* slot;
    int mark;
};

TEST(WinThreadStart, TwoObjectsStartedOneAfterTheOtherRunTheirOwnBodies) {
    for (int round = 0; round < 50; round++) {
        // Declared before the markers and therefore destroyed after them: both workers are stopped
        // before their slots go.
        std::atomic<int> first{0}, second{0};
        Marker a(&first, 1), b(&second, 2);
        a.start();
        // Started with no wait in between: if the second start disturbed what the first thread was
        // given, one slot would stay 0.
        b.start();
        ASSERT_TRUE(eventually([&] { return first == 1 && second == 2; })) << round;
    }
}

TEST(WinThreadStart, StartTwiceKeepsTheRunningThreadAndPrioritiesReachIt) {
    Counter c;
    c.start();
    HANDLE first = c.thread;
    c.start();
    EXPECT_EQ(c.thread, first);
    c.setPriority(THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(c.thread), THREAD_PRIORITY_TIME_CRITICAL);
    c.setPriority(THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(GetThreadPriority(c.thread), THREAD_PRIORITY_NORMAL);
    c.stop();
    c.setPriority(THREAD_PRIORITY_TIME_CRITICAL);  // no thread: nothing to set
}

}  // namespace

TEST(WinThreadRest, RestUntilWokenWaitsForAWake) { thread_rest::restUntilWokenWaitsForAWake<Runnable2>(); }

TEST(WinThreadRest, PauseAndStopReachARestingWorkerAtOnce) {
    thread_rest::pauseAndStopReachARestingWorkerAtOnce<Runnable2>();
}

TEST(WinThreadRest, TimedRestEndsByItself) { thread_rest::timedRestEndsByItself<Runnable2>(); }

TEST(WinThreadRest, ARestEndingInAPauseWaitsForIt) { thread_rest::aRestEndingInAPauseWaitsForIt<Runnable2>(); }
