// lightport loaded as the engine loads it, over the fake D2XX device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FakeD2xx.h"

namespace {

using d2xxfake::Call;
using d2xxfake::Frame;

constexpr size_t FRAME_BYTES = 513;  // start code and 512 channels

// The library's entry points, found by name at run time. The casts are unchecked, so each pointer
// type here must match the exported function's signature. The library is never unloaded.
struct Lightport {
    void* library = nullptr;
    int (*Init)(int) = nullptr;
    void (*Close)() = nullptr;
    int (*GetOutUniverseCount)() = nullptr;
    int (*SendDMXData)(int, const unsigned char*) = nullptr;
    int (*SendSingle)(int, int) = nullptr;
    int (*push)() = nullptr;

    Lightport() {
        const char* bin = std::getenv("ORV_BIN_DIR");
        std::string path = std::string(bin ? bin : ".") + "/lightport.so";
        // RTLD_NOW makes an unresolved symbol fail here rather than at a first call, and
        // RTLD_LOCAL keeps the library's symbols from serving other libraries. On failure the
        // pointers stay null and SetUp reports it.
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        bind(Init, "Init");
        bind(Close, "Close");
        bind(GetOutUniverseCount, "GetOutUniverseCount");
        bind(SendDMXData, "SendDMXData");
        bind(SendSingle, "SendSingle");
        bind(push, "push");
    }
    template <class F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(library, name));
    }
};

// Loaded once, at first use, and shared by all tests. State inside the library therefore outlives
// a test, and TearDown has to close what the test opened.
Lightport& lib() {
    static Lightport l;
    return l;
}

std::vector<unsigned char> filled(unsigned char value) { return std::vector<unsigned char>(512, value); }

// The values wrap at 256: channel 10 holds 70, channel 37 holds 259 - 256 = 3. Neighbours always
// differ, so a frame shifted by one channel does not compare equal.
std::vector<unsigned char> ramp() {
    std::vector<unsigned char> v(512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 7);
    return v;
}

// The 512 channel bytes of a frame, checked to follow start code 0 as two
// writes: one byte, then the channels.
std::vector<unsigned char> channelsOf(const Frame& f) {
    EXPECT_EQ(f.writes.size(), 2u);
    EXPECT_GT(f.breakOffNs, 0);
    EXPECT_GE(f.breakOffNs, f.breakOnNs);
    std::vector<uint8_t> all = f.bytes();
    EXPECT_EQ(all.size(), FRAME_BYTES);
    // The EXPECT above does not end the function, so a short frame has to leave here before its
    // first byte is read. The empty result then fails the caller's comparison.
    if (all.size() != FRAME_BYTES) return {};
    EXPECT_EQ(all[0], 0) << "start code";
    return std::vector<unsigned char>(all.begin() + 1, all.end());
}

class LightportTest : public ::testing::Test {
protected:
    Lightport& lp = lib();
    void SetUp() override {
        ASSERT_NE(lp.library, nullptr) << dlerror();
        ASSERT_TRUE(lp.Init && lp.Close && lp.GetOutUniverseCount && lp.SendDMXData && lp.SendSingle && lp.push);
        // Chosen before the test body runs, so that each Init finds the fake device; one test
        // overrides it with "none".
        setenv("ORV_D2XX", "fake", 1);
        d2xxfake::reset();
    }
    void TearDown() override {
        // Also runs after tests that have already called Close, so a repeated Close must do no
        // harm.
        lp.Close();
        unsetenv("ORV_D2XX");
    }
};

TEST_F(LightportTest, InitConfiguresTheLineForDmx512AndSendsEvery30ms) {
    int64_t before = d2xxfake::nowNs();
    ASSERT_EQ(lp.Init(1), 1);
    EXPECT_EQ(lp.GetOutUniverseCount(), 1);

    d2xxfake::Settings s = d2xxfake::settings();
    EXPECT_TRUE(s.open);
    EXPECT_EQ(s.resets, 1);
    // At 250000 baud a bit lasts 4 us. With a start bit, 8 data bits and 2 stop bits a byte takes
    // 44 us, so 513 bytes need about 22.6 ms and fit into the 30 ms period.
    EXPECT_EQ(FT_BAUD_CLOCK / s.divisor, 250000u);
    EXPECT_EQ(s.wordLength, FT_BITS_8);
    EXPECT_EQ(s.stopBits, FT_STOP_BITS_2);
    EXPECT_EQ(s.parity, FT_PARITY_NONE);
    EXPECT_EQ(s.flowControl, FT_FLOW_NONE);
    EXPECT_TRUE(s.rtsCleared);
    EXPECT_EQ(s.purged, FT_PURGE_RX | FT_PURGE_TX);

    ASSERT_TRUE(d2xxfake::waitFrames(11, FRAME_BYTES, 3000));
    std::vector<Frame> frames = d2xxfake::frames();
    // Init waits a second for the line to settle before it returns.
    EXPECT_GE(frames[0].breakOnNs - before, 1000'000'000);
    // Nothing has been set yet, so the sender transmits zeros from the start.
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(channelsOf(frames[i]), filled(0)) << "frame " << i;
    // Eleven frames span ten intervals: 300,000,000 ns / 10 / 1e6 gives 30 ms. The upper limit is
    // loose because a busy machine can only delay frames.
    double meanMs = (frames[10].breakOnNs - frames[0].breakOnNs) / 10 / 1e6;
    EXPECT_GE(meanMs, 29.5);
    EXPECT_LT(meanMs, 60.0);
    for (size_t i = 1; i < 11; ++i) EXPECT_GE(frames[i].breakOnNs - frames[i - 1].breakOnNs, 29'000'000);
    EXPECT_EQ(d2xxfake::strayWrites(), 0);

    // Close stops the sender and lets the device go.
    lp.Close();
    size_t sent = d2xxfake::frames().size();
    EXPECT_FALSE(d2xxfake::settings().open);
    EXPECT_EQ(lp.GetOutUniverseCount(), 0);
    // More than three sending periods, so a sender still alive would show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(d2xxfake::frames().size(), sent);
}

TEST_F(LightportTest, WithoutTheSenderEachPushSendsExactlyOneFrame) {
    // 256 is 0x100, whose low byte is 0, so it must act like 0 although it is not zero as an int.
    for (int start : {0, 256}) {  // only the low byte asks for the thread
        SCOPED_TRACE(start);
        d2xxfake::reset();
        ASSERT_EQ(lp.Init(start), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(d2xxfake::frames().empty());

        std::vector<unsigned char> data = ramp();
        EXPECT_EQ(lp.SendDMXData(1, data.data()), 0);
        EXPECT_EQ(lp.push(), 0);
        // The second push has no new data and must repeat the first frame, since sending does not
        // use up the channel buffer.
        EXPECT_EQ(lp.push(), 0);
        std::vector<Frame> frames = d2xxfake::frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(channelsOf(frames[0]), data);
        EXPECT_EQ(channelsOf(frames[1]), data);
        lp.Close();
    }
}

TEST_F(LightportTest, SendDmxDataToAnotherUniverseOrWithoutDataChangesNothing) {
    ASSERT_EQ(lp.Init(0), 1);
    std::vector<unsigned char> first = ramp(), second = filled(9);
    ASSERT_EQ(lp.SendDMXData(1, first.data()), 0);
    // The only universe is number 1, so both 0 and 2 are refused.
    EXPECT_EQ(lp.SendDMXData(2, second.data()), -1);
    EXPECT_EQ(lp.SendDMXData(0, second.data()), -1);
    EXPECT_EQ(lp.SendDMXData(1, nullptr), -1);
    // The pushed frame makes the buffer visible: it must still hold the ramp after the three
    // refused calls.
    ASSERT_EQ(lp.push(), 0);
    ASSERT_EQ(d2xxfake::frames().size(), 1u);
    EXPECT_EQ(channelsOf(d2xxfake::frames()[0]), first);
}

TEST_F(LightportTest, SendSingleReachesEveryLaterFrameAndLeavesTheOtherChannels) {
    ASSERT_EQ(lp.Init(1), 1);
    std::vector<unsigned char> data = ramp();
    ASSERT_EQ(lp.SendDMXData(1, data.data()), 0);
    ASSERT_EQ(lp.SendSingle(10, 200), 0);
    // Taken after SendSingle returned, so each frame whose break starts later must carry the new
    // value.
    int64_t after = d2xxfake::nowNs();
    size_t already = d2xxfake::frames().size();
    ASSERT_TRUE(d2xxfake::waitFrames(already + 5, FRAME_BYTES, 3000));

    std::vector<unsigned char> expected = data;
    expected[10] = 200;
    std::vector<Frame> frames = d2xxfake::frames();
    int later = 0;
    for (const Frame& f : frames) {
        // A frame begun earlier may rightly hold the old value, and the newest one may still be in
        // the middle of its writes.
        if (f.breakOnNs <= after || f.bytes().size() < FRAME_BYTES) continue;
        EXPECT_EQ(channelsOf(f), expected);
        ++later;
    }
    // One of the five awaited frames can have begun before the time stamp, which leaves four.
    EXPECT_GE(later, 4);
}

TEST_F(LightportTest, SendSingleRefusesChannelsAndValuesOutsideABytesRange) {
    ASSERT_EQ(lp.Init(0), 1);
    struct Case {
        int channel, value;
    };
    // SendSingle reaches channels 0 to 255 only, although a frame has 512; the upper half is set
    // through SendDMXData.
    for (Case c : {Case{-1, 5}, Case{256, 5}, Case{512, 5}, Case{3, -1}, Case{3, 256}})
        EXPECT_EQ(lp.SendSingle(c.channel, c.value), -1) << c.channel << "," << c.value;
    EXPECT_EQ(lp.SendSingle(255, 255), 0);
    ASSERT_EQ(lp.push(), 0);
    std::vector<unsigned char> expected = filled(0);
    expected[255] = 255;
    EXPECT_EQ(channelsOf(d2xxfake::frames()[0]), expected);
}

TEST_F(LightportTest, ConcurrentWritesAndPushesSendOnlyWholeFrames) {
    ASSERT_EQ(lp.Init(1), 1);
    // Each buffer holds a single value throughout, so a frame mixing two writes would equal
    // neither of them.
    std::vector<unsigned char> a = filled(0x11), b = filled(0x22);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            lp.SendDMXData(1, (i & 1) ? a.data() : b.data());
            // Now and then a push from this thread competes with the library's own sender for the
            // line.
            if (i % 64 == 0) lp.push();
        }
    });
    size_t already = d2xxfake::frames().size();
    bool enough = d2xxfake::waitFrames(already + 10, FRAME_BYTES, 3000);
    stop = true;
    // Joined before the assertion, because leaving the test with a running std::thread would end
    // the process.
    writer.join();
    ASSERT_TRUE(enough);
    lp.Close();

    for (const Frame& f : d2xxfake::frames()) {
        std::vector<unsigned char> channels = channelsOf(f);
        ASSERT_EQ(channels.size(), 512u);
        // Zeros are allowed for frames sent before the writer's first data.
        EXPECT_TRUE(channels == a || channels == b || channels == filled(0));
    }
    EXPECT_EQ(d2xxfake::strayWrites(), 0);
}

TEST_F(LightportTest, FailedSetUpReportsItsStepAndCloseLetsTheDeviceGo) {
    struct Case {
        Call call;
        int result;
    };
    // The result names the step that failed: 0 for opening, then -1 to -4 in the order of the
    // set-up calls.
    for (Case c : {Case{Call::Open, 0}, Case{Call::Reset, -1}, Case{Call::Divisor, -2},
                   Case{Call::DataCharacteristics, -3}, Case{Call::FlowControl, -4}}) {
        SCOPED_TRACE(c.result);
        d2xxfake::reset();
        d2xxfake::fail(c.call, FT_IO_ERROR);
        EXPECT_EQ(lp.Init(1), c.result);
        EXPECT_EQ(lp.GetOutUniverseCount(), 0);
        // Needed even after a failed Init, because a failure past the opening step leaves the
        // device open.
        lp.Close();
        EXPECT_FALSE(d2xxfake::settings().open);
        EXPECT_TRUE(d2xxfake::frames().empty());
    }
    // The device a failed set-up left open can be opened again.
    d2xxfake::fail(Call::FlowControl, FT_OK);
    EXPECT_EQ(lp.Init(0), 1);
}

TEST_F(LightportTest, WithoutAnInterfaceInitFailsAndNothingIsSent) {
    setenv("ORV_D2XX", "none", 1);
    EXPECT_EQ(lp.Init(1), 0);
    EXPECT_EQ(lp.GetOutUniverseCount(), 0);
    EXPECT_NE(lp.push(), 0);  // the driver's status for a device never opened
    lp.Close();
    // Before Close the push still got as far as the driver; now no interface is left and the
    // library answers -1 itself.
    EXPECT_EQ(lp.push(), -1);
    EXPECT_EQ(lp.SendDMXData(1, filled(1).data()), -1);
    EXPECT_EQ(lp.SendSingle(1, 1), -1);
    EXPECT_EQ(lp.GetOutUniverseCount(), 0);
    lp.Close();  // closing twice is harmless
}

TEST_F(LightportTest, SecondInitFailsWhileTheFirstInterfaceHoldsTheDevice) {
    ASSERT_EQ(lp.Init(1), 1);
    // The failed second Init must not replace the first interface, or Close could no longer reach
    // the running sender.
    EXPECT_EQ(lp.Init(1), 0);
    EXPECT_EQ(d2xxfake::settings().opens, 1);
    // The first one still sends, and stays the one that Close stops.
    size_t already = d2xxfake::frames().size();
    EXPECT_TRUE(d2xxfake::waitFrames(already + 2, FRAME_BYTES, 1000));
    EXPECT_EQ(lp.SendSingle(1, 1), 0);
    lp.Close();
    EXPECT_FALSE(d2xxfake::settings().open);
    size_t sent = d2xxfake::frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(d2xxfake::frames().size(), sent);
}

}  // namespace
