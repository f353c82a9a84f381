// The audio scheduler: compiling, buffer sharing, summing, block size,
// failures and the device entry.
#include <string>
#include <vector>

#include "test_scheduler_objects.h"

using namespace probe;

namespace {

enum { AOUT = 30, AIN = 10 };

// A stand-alone engine with the test types and a stereo device of one block.
struct Fixture {
    Types types;
    TopEngine engine{false, "."};
    std::vector<float> device;
    Fixture() { engine.aouts = 2; }
    // One device pass; returns channel 0 of the first frame.
    float pass() {
        device.assign((size_t)engine.buffersize * engine.aouts, -1.0f);
        float* out = device.data();
        engine.aprocess(nullptr, &out);
        return device[0];
    }
    bool silent() const {
        for (float v : device)
            if (v != 0.0f) return false;
        return true;
    }
};

}  // namespace

TEST(AudioScheduler, FirstPassCompilesTwoEntriesThatLaterPassesReuse) {
    Fixture f;
    int src = add(f.engine, "t.src3");
    int out = add(f.engine, "audioOut");
    f.engine.NewWire(src, AOUT, out, AIN);

    EXPECT_EQ(f.pass(), 3.0f);
    ASSERT_EQ(f.engine.schedule.size(), 2);
    EXPECT_TRUE(f.engine.scheduleValid);
    optimum* first = f.engine.schedule.elementAt(0);
    EXPECT_EQ(first->objectIndex, src);
    EXPECT_EQ(f.engine.schedule.elementAt(1)->objectIndex, out);

    EXPECT_EQ(f.pass(), 3.0f);
    EXPECT_EQ(f.engine.schedule.elementAt(0), first);
    EXPECT_EQ(get(f.engine, src).processed, 2);
    // The device is a source as well as a target: it runs once per pass.
    EXPECT_EQ(get(f.engine, out).processed, 2);
}

TEST(AudioScheduler, TwoWiresIntoOneInputAreSummedByTheEnginesOwnRoutineBeforeAudioStarts) {
    Fixture f;
    int a = add(f.engine, "t.src1"), b = add(f.engine, "t.src2"), sink = add(f.engine, "t.sink");
    f.engine.NewWire(a, AOUT, sink, AIN);
    f.engine.NewWire(b, AOUT, sink, AIN);
    f.engine.loopa();
    ASSERT_EQ(f.engine.schedule.size(), 4);
    EXPECT_EQ(f.engine.schedule.elementAt(2)->objectIndex, SUM_INTERNAL);
    EXPECT_EQ(f.engine.schedule.elementAt(3)->objectIndex, sink);
    EXPECT_EQ(get(f.engine, sink).lastValue, 3.0f);
    f.engine.loopa();
    EXPECT_EQ(get(f.engine, sink).lastValue, 3.0f);
}

TEST(AudioScheduler, StartAudioMakesThePlusSummingObjectOnceAndTheScheduleUsesIt) {
    Fixture f;
    plusAvailable() = true;
    int a = add(f.engine, "t.src1"), b = add(f.engine, "t.src2"), sink = add(f.engine, "t.sink");
    f.engine.NewWire(a, AOUT, sink, AIN);
    f.engine.NewWire(b, AOUT, sink, AIN);
    f.engine.startAudio();
    f.engine.startAudio();
    int plus = f.engine.summingObject;
    ASSERT_GE(plus, 0);
    EXPECT_EQ(get<Plus>(f.engine, plus).ups, 1);
    for (int pass = 0; pass < 2; pass++) {
        f.engine.loopa();
        ASSERT_EQ(f.engine.schedule.size(), 4);
        EXPECT_EQ(f.engine.schedule.elementAt(2)->objectIndex, plus);
        EXPECT_EQ(get(f.engine, sink).lastValue, 3.0f);
    }
    EXPECT_EQ(get(f.engine, plus).processed, 2);
}

TEST(AudioScheduler, SingleReaderChainComputesInPlaceInTheSourcesBuffer) {
    Fixture f;
    int src = add(f.engine, "t.src1"), a = add(f.engine, "t.fx"), b = add(f.engine, "t.fx"),
        sink = add(f.engine, "t.sink");
    f.engine.NewWire(src, AOUT, a, AIN);
    f.engine.NewWire(a, AOUT, b, AIN);
    f.engine.NewWire(b, AOUT, sink, AIN);
    f.engine.loopa();
    float* buffer = get(f.engine, src).lastOut[0];
    EXPECT_EQ(get(f.engine, a).lastOut[0], buffer);
    EXPECT_EQ(get(f.engine, b).lastOut[0], buffer);
    EXPECT_EQ(get(f.engine, sink).lastValue, 21.0f);
}

TEST(AudioScheduler, PatchWithoutAudioWireIsCompiledOnEveryPass) {
    Fixture f;
    int a = add(f.engine, "t.src1");
    add(f.engine, "t.src2");
    for (int pass = 1; pass <= 3; pass++) {
        EXPECT_FALSE(f.engine.loopa());
        EXPECT_FALSE(f.engine.scheduleValid);
        EXPECT_EQ(f.engine.schedule.size(), 2);
        EXPECT_EQ(get(f.engine, a).processed, pass);
    }
}

namespace {

// Sources 1 to `sources` ("t.src1", ..., numbers 0 on) all feed the sink,
// made next; a lone reader follows for each source, so reader r reads one
// source alone. Over two passes the sink reads the sum of the sources and
// every lone reader its own source's signal.
struct SumCase {
    const char* name;
    std::vector<std::pair<int, int>> wires;  // (source, reader: the sink or a lone reader)
};
void expectSumsLeaveReadersAlone(int sources, const std::vector<SumCase>& cases) {
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<int> n;
        for (int i = 1; i <= sources; i++) n.push_back(add(f.engine, ("t.src" + std::to_string(i)).c_str()));
        for (int i = 0; i <= sources; i++) n.push_back(add(f.engine, "t.sink"));
        const int sink = sources;
        for (auto w : c.wires) f.engine.NewWire(n[w.first], AOUT, n[w.second], AIN);
        for (int pass = 0; pass < 2; pass++) {
            f.engine.loopa();
            EXPECT_EQ(get(f.engine, n[sink]).lastValue, sources * (sources + 1) / 2.0f);
            for (auto w : c.wires)
                if (w.second != sink) EXPECT_EQ(get(f.engine, n[w.second]).lastValue, w.first + 1.0f);
        }
    }
}

}  // namespace

TEST(AudioScheduler, EverySummingBranchLeavesOtherReadersTheirOwnSignal) {
    // Sources 1 and 2 both feed the sink; x and y read one of them alone.
    // The sum goes into the first source's buffer (only the sink reads it),
    // into the second's (its last reader), or into a fresh buffer (both are
    // read elsewhere, and the second one by a later target).
    expectSumsLeaveReadersAlone(2, {
        // (source 0/1, reader 2 sink / 3 x / 4 y)
        {"into the first", {{0, 2}, {1, 2}, {1, 4}}},
        {"into the second", {{0, 2}, {0, 3}, {1, 2}}},
        {"fresh", {{0, 2}, {0, 3}, {1, 2}, {1, 4}}},
    });
}

TEST(AudioScheduler, ThreeWiresIntoOneInputAreOneSumThatLeavesOtherReadersTheirOwnSignal) {
    // Sources 1, 2 and 3 all feed the sink; x, y and z read one of them
    // alone. The sum goes into the first source's buffer (only the sink
    // reads it), into one of the others (the first is read elsewhere), or
    // into a fresh buffer (every one of them is read elsewhere).
    expectSumsLeaveReadersAlone(3, {
        // (source 0-2, reader 3 sink / 4 x / 5 y / 6 z)
        {"into the first", {{0, 3}, {1, 3}, {2, 3}, {2, 6}}},
        {"into another", {{0, 3}, {0, 4}, {1, 3}, {2, 3}, {2, 6}}},
        {"fresh", {{0, 3}, {0, 4}, {1, 3}, {1, 5}, {2, 6}, {2, 3}}},
    });
}

TEST(AudioScheduler, ManyWiresIntoOneInputAreSummedEightAtATimeAsPairwiseSumsWould) {
    Fixture f;
    plusAvailable() = true;
    f.engine.startAudio();
    int sink = add(f.engine, "t.sink");
    float expected = 0.0f;
    for (int i = 1; i <= 12; i++) {
        std::string type = "t.src" + std::to_string(0.1f * (float)i);
        f.engine.NewWire(add(f.engine, type.c_str()), AOUT, sink, AIN);
        expected = i == 1 ? std::stof(type.substr(5)) : expected + std::stof(type.substr(5));
    }
    for (int pass = 0; pass < 2; pass++) {
        f.engine.loopa();
        // Twelve sources, the sink, and two summing entries: one for the
        // first nine wires and one for the last three.
        EXPECT_EQ(f.engine.schedule.size(), 15);
        EXPECT_EQ(get(f.engine, sink).lastValue, expected);  // the same rounding, bit for bit
    }
}

TEST(AudioScheduler, SetBufferSizeFollowsThePoolRules) {
    Fixture f;
    int src = add(f.engine, "t.src5"), sink = add(f.engine, "t.sink");
    f.engine.NewWire(src, AOUT, sink, AIN);
    f.engine.loopa();
    struct Case {
        unsigned asked, block, pool;
    } cases[] = {{4, 512, 512}, {1024, 1024, 1024}, {256, 256, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        f.engine.setbuffersize(c.asked);
        EXPECT_EQ(f.engine.buffersize, c.block);
        EXPECT_EQ(f.engine.buffers.length, c.pool);
        EXPECT_EQ(get(f.engine, sink).sizeSeen, c.block);
        f.engine.loopa();
        EXPECT_EQ(get(f.engine, sink).lastValue, 5.0f);
        for (unsigned i = 0; i < f.engine.buffers.length; i++) ASSERT_EQ(f.engine.buffers.bufferAt(0)[i], 0.0f);
    }
}

TEST(AudioScheduler, ObjectThrowingInAprocessGivesOneSilentBlockAndAQueuedError) {
    Fixture f;
    int src = add(f.engine, "t.src1"), bad = add(f.engine, "t.throw"), out = add(f.engine, "audioOut");
    f.engine.NewWire(src, AOUT, bad, AIN);
    f.engine.NewWire(bad, AOUT, out, AIN);
    EXPECT_EQ(f.pass(), 11.0f);
    get<Effect>(f.engine, bad).fail = true;
    f.pass();
    EXPECT_TRUE(f.silent());
    get<Effect>(f.engine, bad).fail = false;
    EXPECT_EQ(f.pass(), 11.0f);
    EXPECT_EQ(drainErrors(f.engine), std::vector<std::string>{std::to_string(bad) + ":t.throw: failed"});
}

TEST(AudioScheduler, ThrowWhileCompilingStillCompletesTheSchedule) {
    Fixture f;
    int src = add(f.engine, "t.src1"), bad = add(f.engine, "t.throw"), sink = add(f.engine, "t.sink");
    f.engine.NewWire(src, AOUT, bad, AIN);
    f.engine.NewWire(bad, AOUT, sink, AIN);
    get<Effect>(f.engine, bad).fail = true;
    f.engine.loopa();
    EXPECT_TRUE(f.engine.scheduleValid);
    EXPECT_EQ(f.engine.schedule.size(), 3);
    EXPECT_EQ(get(f.engine, sink).lastValue, 0.0f);  // the failed object's output is silence
}

TEST(AudioScheduler, PassHeldOffForAChangeWritesSilenceAndRunsNothing) {
    Fixture f;
    int src = add(f.engine, "t.src1"), out = add(f.engine, "audioOut");
    f.engine.NewWire(src, AOUT, out, AIN);
    f.pass();
    f.engine.pauseThreads();
    f.pass();
    EXPECT_TRUE(f.silent());
    EXPECT_EQ(get(f.engine, src).processed, 1);
    f.engine.resumeThreads();
    EXPECT_EQ(f.pass(), 1.0f);
}

TEST(AudioScheduler, WithoutAnAudioOutTheDeviceGetsSilence) {
    Fixture f;
    add(f.engine, "t.src1");
    f.pass();
    EXPECT_TRUE(f.silent());
}

TEST(AudioScheduler, DeviceCallbackCutsAMultipleOfTheBlockAndRefusesOtherCounts) {
    Fixture f;
    f.engine.setbuffersize(64);
    int src = add(f.engine, "t.src1"), out = add(f.engine, "audioOut");
    f.engine.NewWire(src, AOUT, out, AIN);
    std::vector<float> device(3 * 64 * 2, -1.0f);
    f.engine.deviceCallback(nullptr, device.data(), 3 * 64);
    EXPECT_EQ(get(f.engine, src).processed, 3);
    for (size_t i = 0; i < device.size(); i += 2) ASSERT_EQ(device[i], 1.0f);

    for (int twice = 0; twice < 2; twice++) {
        std::fill(device.begin(), device.end(), -1.0f);
        f.engine.deviceCallback(nullptr, device.data(), 100);
        for (size_t i = 0; i < 200; i++) ASSERT_EQ(device[i], 0.0f);
    }
    EXPECT_EQ(get(f.engine, src).processed, 3);
    EXPECT_EQ(drainErrors(f.engine).size(), 1u);
    EXPECT_EQ(f.engine.buffersize, 64u);  // the callback never changes the block size
}

TEST(AudioScheduler, OwnLoopSleepsOneBlockTimesTheRateFactor) {
    Fixture f;
    EXPECT_EQ(f.engine.ownLoopSleepMs(), 11u);  // 512 * 1000 / 44100
    f.engine.rateFactor = 0.1f;
    EXPECT_EQ(f.engine.ownLoopSleepMs(), 1u);
}

TEST(AudioScheduler, SampleRateReachesEveryObjectPastOneThatRefuses) {
    Fixture f;
    int bad = add(f.engine, "t.badrate"), good = add(f.engine, "t.sink");
    EXPECT_THROW(f.engine.setsamplerate(0), const char*);
    f.engine.setsamplerate(48000);
    EXPECT_EQ(get(f.engine, good).rateSeen, 48000u);
    EXPECT_EQ(drainErrors(f.engine), std::vector<std::string>{std::to_string(bad) + ":t.badrate: refused"});
    EXPECT_EQ(f.engine.pauseDepth, 0);
}

TEST(AudioScheduler, TheOperatorPlusInItsAudioFormIsTheSummingObject) {
    Fixture f;
    int a = add(f.engine, "t.src1"), b = add(f.engine, "t.src2"), sink = add(f.engine, "t.sink");
    f.engine.NewWire(a, AOUT, sink, AIN);
    f.engine.NewWire(b, AOUT, sink, AIN);
    f.engine.startAudio();
    int plus = f.engine.summingObject;
    ASSERT_GE(plus, 0);
    EXPECT_EQ(f.engine.module(plus)->ains, 2u);
    f.engine.loopa();
    EXPECT_EQ(f.engine.schedule.elementAt(2)->objectIndex, plus);
    EXPECT_EQ(get(f.engine, sink).lastValue, 3.0f);
}
