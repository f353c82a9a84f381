// Engine threads: the counted pause handshake, stopping, per-object
// exclusion and graph changes while audio and control run.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/thread_rest.h"
#include "test_scheduler_objects.h"

using namespace probe;

namespace {

enum { KOUT = 40, KIN = 20, AOUT = 30, AIN = 10 };

class Counter : public Runnable2 {
public:
    std::atomic<int> rounds{0};
    ~Counter() override { stop(); }
    void run2() override {
        while (!stopRequested()) {
            pausePoint();
            rounds++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

// Rounds do not advance over a short while.
bool holds(Counter& c) {
    int before = c.rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return c.rounds == before;
}

}  // namespace

TEST(Threads, PauseOfAThreadNeverStartedReturnsAtOnce) {
    Counter c;
    c.pauseThread();
    EXPECT_TRUE(c.pauseWanted());
    c.resumeThread();
    c.blocksChange();  // not running: nothing to toggle
    EXPECT_FALSE(c.paused);
}

TEST(Threads, NestedPausesHoldUntilTheOutermostResume) {
    Counter c;
    c.start();
    ASSERT_TRUE(eventually([&] { return c.rounds > 0; }));
    c.pauseThread();
    c.pauseThread();
    EXPECT_TRUE(holds(c));
    c.resumeThread();
    EXPECT_TRUE(holds(c));
    c.resumeThread();
    int now = c.rounds;
    EXPECT_TRUE(eventually([&] { return c.rounds > now; }));
    c.blocksChange();
    EXPECT_TRUE(c.paused);
    EXPECT_TRUE(holds(c));
    c.blocksChange();
    EXPECT_FALSE(c.paused);
}

TEST(Threads, StopLetsGoOfAPausedThread) {
    Counter c;
    c.start();
    c.pauseThread();
    c.stop();  // returns: the worker leaves its pause point
    EXPECT_FALSE(c.running);
    c.resumeThread();
}

TEST(Threads, EnginePauseDuringALoadHappensOnce) {
    Types types;
    TopEngine e(false, ".");
    e.pauseThreads();  // "_loadon"
    for (int i = 0; i < 3; i++) add(e, "t.sink");
    EXPECT_EQ(e.pauseDepth, 1);
    EXPECT_TRUE(e.audioHeldOff);
    e.resumeThreads();  // "_loadoff"
    EXPECT_FALSE(e.audioHeldOff);
    EXPECT_EQ(e.pauseDepth, 0);
}

TEST(Threads, ControlPropagationWaitsWhileTheCommandThreadHoldsTheTarget) {
    Types types;
    TopEngine e(false, ".");
    int a = add(e, "t.k", "A"), b = add(e, "t.k", "B");
    get<Control>(e, b).passOn = false;
    e.NewWire(a, KOUT, b, KIN);
    e.claimBusy(BUSY_COMMAND, b);
    e.pushObject(e.node(a));
    ASSERT_TRUE(eventually([&] { return get(e, a).kouts_ > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log().take() == std::vector<std::string>{"kout A"});
    e.releaseBusy(BUSY_COMMAND);
    EXPECT_TRUE(eventually([&] {
        auto l = log().take();
        return l.size() == 1 && l[0] == "kin B 0 0";
    }));
}

TEST(Threads, PauseWhileHoldingAnObjectTheControlThreadWaitsForDoesNotDeadlock) {
    Types types;
    TopEngine e(false, ".");
    int a = add(e, "t.k", "A"), b = add(e, "t.k", "B");
    e.NewWire(a, KOUT, b, KIN);
    e.claimBusy(BUSY_COMMAND, b);
    e.pushObject(e.node(a));
    ASSERT_TRUE(eventually([&] { return get(e, a).kouts_ > 0; }));
    e.pauseThreads();  // the control thread gives up its wait and reaches its pause point
    e.resumeThreads();
    e.releaseBusy(BUSY_COMMAND);
    EXPECT_EQ(violations(), 0);
}

TEST(Threads, AudioPassDuringADeleteIsSilentAndLeavesTheObjectAlone) {
    Types types;
    TopEngine e(false, ".");
    e.aouts = 2;
    int src = add(e, "t.src1"), out = add(e, "audioOut");
    e.NewWire(src, AOUT, out, AIN);
    std::vector<float> device(1024, -1.0f);
    float* p = device.data();
    e.aprocess(nullptr, &p);
    e.pauseThreads();  // as DelObject does around the change
    std::fill(device.begin(), device.end(), -1.0f);
    std::thread audio([&] { e.aprocess(nullptr, &p); });
    audio.join();
    for (float v : device) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(get(e, src).processed, 1);
    e.DelObject(src);
    e.resumeThreads();
}

// The command thread changes the graph and sends values while a test thread
// drives device passes and the control thread ticks.
TEST(ThreadsConcurrency, GraphChangesWhileAudioAndControlRunStayExclusive) {
    Types types;
    quiet() = true;
    TopEngine e(false, ".");
    e.aouts = 2;
    e.setbuffersize(64);
    int out = add(e, "audioOut");
    int ksrc = add(e, "t.ksrc");
    int ac = add(e, "audioControl");
    int k = add(e, "t.k");
    int src = add(e, "t.src1");
    e.NewWire(src, AOUT, ac, AIN);
    e.NewWire(ac, KOUT, k, KIN);
    e.NewWire(ksrc, KOUT, k, KIN + 1);
    e.NewWire(src, AOUT, out, AIN);

    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::thread audio([&] {
        std::vector<float> device(64 * 2);
        float* p = device.data();
        while (!done) {
            e.aprocess(nullptr, &p);
            passes++;
        }
    });

    for (int i = 0; i < 300; i++) {
        get<ControlSource>(e, ksrc).fires = 3;
        int fx = add(e, "t.fx");
        int fire = add(e, "t.fire");
        get<Fire>(e, fire).engine = &e;
        get<Fire>(e, fire).own = fire;
        e.NewWire(src, AOUT, fx, AIN);
        e.NewWire(fx, AOUT, out, AIN + 1);
        e.NewWire(fx, AOUT, fire, AIN);
        e.NewWire(fire, KOUT, k, KIN + 2);
        {
            BusyScope claim(e, BUSY_COMMAND, k);
            if (e.module(k)->kin((float)i, 0)) e.pushObject(e.node(k));
        }
        std::this_thread::yield();
        if (i % 3 == 0) e.DelWire(fx, AOUT, out, AIN + 1);
        e.DelObject(fire);
        e.DelObject(fx);
    }
    done = true;
    audio.join();
    EXPECT_GT(passes, 0);
    EXPECT_GT(get(e, k).kouts_, 0);
    EXPECT_EQ(violations(), 0);
    EXPECT_EQ(e.pauseDepth, 0);
}

TEST(ThreadsRest, RestUntilWokenWaitsForAWake) { thread_rest::restUntilWokenWaitsForAWake<Runnable2>(); }

TEST(ThreadsRest, PauseAndStopReachARestingWorkerAtOnce) {
    thread_rest::pauseAndStopReachARestingWorkerAtOnce<Runnable2>();
}

TEST(ThreadsRest, TimedRestEndsByItself) { thread_rest::timedRestEndsByItself<Runnable2>(); }

TEST(ThreadsRest, ARestEndingInAPauseWaitsForIt) { thread_rest::aRestEndingInAPauseWaitsForIt<Runnable2>(); }

// With nothing to poll the control thread makes no tick until a value is
// pushed; with a control source it ticks on its period.
TEST(ThreadsControl, ControlThreadRestsUntilThereIsSomethingToPoll) {
    Types types;
    TopEngine e(false, ".");
    int a = add(e, "t.k", "A"), b = add(e, "t.k", "B");
    e.NewWire(a, KOUT, b, KIN);
    log().take();
    // The control thread rests: the changes above did not wake it.
    std::atomic<unsigned long>& ticks = e.controlThread->ticks;
    auto standsStill = [&] {
        unsigned long t = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ticks == t;
    };
    EXPECT_TRUE(eventually(standsStill));
    e.pushObject(e.node(a));
    EXPECT_TRUE(eventually([&] { return log().take() == std::vector<std::string>{"kout A", "kin B 0 0", "kout B"}; }));
    add(e, "t.ksrc");
    unsigned long before = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(ticks.load(), before + 10);  // a tick every 2 ms, on a busy machine fewer
}

// A pause reaches the control thread at once, not after its tick sleep:
// a change takes far less than a tick even while a control source ticks.
TEST(ThreadsControl, PausesDoNotWaitOutTheTickSleep) {
    Types types;
    TopEngine e(false, ".");
    add(e, "t.ksrc");
    EXPECT_LT(thread_rest::medianPauseMs(e, 60, 300), 0.5);
}

namespace {

// A source that fills a big block (so that the hold-off bound is long) and a
// device end, as a device pass sees them.
struct DevicePasses {
    Types types;
    TopEngine e{false, "."};
    int src, out;
    std::vector<float> device;
    DevicePasses() {
        e.aouts = 2;
        e.setbuffersize(4096);  // the bound: a quarter of 93 ms
        src = add(e, "t.src1");
        out = add(e, "audioOut");
        e.NewWire(src, AOUT, out, AIN);
        device.assign(4096 * 2, 0.0f);
    }
    // One pass on the calling thread; true when the block is the source's.
    bool pass() {
        std::fill(device.begin(), device.end(), -1.0f);
        float* p = device.data();
        e.aprocess(nullptr, &p);
        return device[0] == 1.0f && device[device.size() - 2] == 1.0f;
    }
};

}  // namespace

TEST(ThreadsConcurrency, APassThatLandsInAShortChangeWaitsForItAndRunsItsBlock) {
    DevicePasses d;
    ASSERT_TRUE(d.pass());
    d.e.pauseThreads();
    bool ran = false;
    std::thread audio([&] { ran = d.pass(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    d.e.resumeThreads();
    audio.join();
    EXPECT_TRUE(ran);
}

TEST(ThreadsConcurrency, ChangesBackToBackNeverSilenceABlock) {
    DevicePasses d;
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0}, silent{0};
    std::thread audio([&] {
        while (!done) {
            if (!d.pass()) silent++;
            blocks++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300) || blocks < 20) {
        int fx = add(d.e, "t.fx");
        d.e.NewWire(d.src, AOUT, fx, AIN);
        d.e.DelObject(fx);
    }
    done = true;
    audio.join();
    EXPECT_EQ(silent.load(), 0) << blocks.load() << " blocks";
}

// The command thread inside an object keeps a device pass out of it only
// within the bound: the pass then gives up, the block is silent, and the
// device is never kept waiting for the command.
TEST(ThreadsConcurrency, ADevicePassGivesUpOnAnObjectTheCommandThreadHoldsPastTheBound) {
    DevicePasses d;
    ASSERT_TRUE(d.pass());
    d.e.claimBusy(BUSY_COMMAND, d.src);
    auto pass = std::async(std::launch::async, [&] { return d.pass(); });
    bool returned = pass.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    d.e.releaseBusy(BUSY_COMMAND);
    ASSERT_TRUE(returned) << "the pass waited for the command";
    EXPECT_FALSE(pass.get());
    EXPECT_TRUE(d.pass());
}
