// Form changes at the engine record: the table of types whose ports change
// with their form is complete; each of them, wired on every port, leaves a
// consistent graph that passes run after every step; a setting, a preset
// recall or a step on the summing object that changes ports never leaves the
// audio pass with an entry built for the old ports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/form_graph.h"

using namespace formgraph;

TEST(FormChanges, TheTableNamesEveryTypeWhoseFormChangesAndReachesEachOfItsForms) {
    expectRowsForEveryChangingType({std::begin(kFormSteps), std::end(kFormSteps)});
}

class FormChangesInTheEngine : public ::testing::TestWithParam<FormSteps> {};

TEST_P(FormChangesInTheEngine, EveryStepLeavesAGraphTheSchedulersCanRun) { walkInEngine(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryType, FormChangesInTheEngine, ::testing::ValuesIn(kFormSteps),
                         [](const ::testing::TestParamInfo<FormSteps>& info) { return formTypeLabel(info.param.type); });

namespace {

// Test types; "grower": an audio effect whose setting "grow" gives it a second audio input and
// output; it records every call that lacks a buffer for a port it has.
// With `whileHeld` set, "grow" first runs it (the command thread holds the
// object then) and waits until the audio thread waits for this object.
class Grower : public Baseclass {
public:
    static inline TopEngine* engine = nullptr;
    static inline int number = -1;
    std::function<void()> whileHeld;
    std::atomic<int> missingBuffers{0}, calls{0};
    Grower() { ains = aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float** in, float** out) override {
        calls++;
        for (unsigned i = 0; i < ains; i++)
            if (!in[i]) missingBuffers++;
        for (unsigned i = 0; i < aouts; i++)
            if (!out[i]) missingBuffers++;
            else memset(out[i], 0, buffersize * sizeof(float));
    }
    bool conversate(char* text) override {
        if (strcmp(text, "grow") != 0) return false;
        if (whileHeld) {
            whileHeld();
            for (int i = 0; engine->waitingFor[BUSY_AUDIO] != number && i < 10000; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ains = aouts = 2;
        return false;
    }
};

// An audio source that, in its first block, recalls a preset line on the
// audio thread, as a presetManager fired at audio rate does.
class Recaller : public Baseclass {
public:
    static inline TopEngine* engine = nullptr;
    std::string line;
    Recaller() { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float**, float** out) override {
        memset(out[0], 0, buffersize * sizeof(float));
        if (line.empty()) return;
        char* lines[] = {line.data()};
        engine->presetHandle(lines, 1, BUSY_AUDIO);
        line.clear();
    }
};

// Three control inputs; the setting "shrink" leaves one. Records the input
// of every value it gets.
class Shrinker : public Baseclass {
public:
    std::vector<unsigned> ports;
    Shrinker() { kins = 3; }
    bool kin(float, unsigned port) override {
        ports.push_back(port);
        return false;
    }
    bool conversate(char* text) override {
        if (strcmp(text, "shrink") == 0) kins = 1;
        return false;
    }
};

Baseclass* makeGrower(const char* type) {
    if (strcmp(type, "recaller") == 0) return new Recaller;
    if (strcmp(type, "shrinker") == 0) return new Shrinker;
    return strcmp(type, "grower") == 0 ? new Grower : nullptr;
}

struct GrowerFactory {
    GrowerFactory() { testFactory = makeGrower; }
    ~GrowerFactory() { testFactory = nullptr; }
};

// An engine with the test types and a grower that plays into a stereo device.
struct GrowerPatch {
    GrowerFactory types;
    TopEngine engine{false, "."};
    int out, g;
    Grower* grower;
    GrowerPatch() {
        engine.aouts = 2;
        out = make(engine, "audioOut");
        g = make(engine, "grower");
        grower = static_cast<Grower*>(engine.module(g));
        Grower::engine = &engine;
        Grower::number = g;
        wire(engine, g, 30, out, 10);
    }
};

}  // namespace

TEST(FormChangesConcurrently, ASettingThatAddsPortsWhileThePassWaitsForTheObjectNeverRunsItWithTheOldEntry) {
    // The pass either walks a compiled schedule or compiles one when it
    // comes to the object that the command thread holds.
    for (bool compiled : {true, false}) {
        SCOPED_TRACE(compiled ? "compiled schedule" : "schedule being compiled");
        GrowerPatch patch;
        TopEngine& engine = patch.engine;
        int g = patch.g;
        Grower* grower = patch.grower;
        if (compiled) {
            pass(engine);
            ASSERT_TRUE(engine.scheduleValid);
        }

        std::thread audio;
        grower->whileHeld = [&] { audio = std::thread([&engine] { pass(engine); }); };
        EXPECT_EQ(send(engine, std::to_string(g) + ",conv=grow"), "");
        audio.join();
        EXPECT_EQ(grower->missingBuffers, 0);
        pass(engine);
        pass(engine);
        EXPECT_EQ(grower->missingBuffers, 0);
        EXPECT_TRUE(engine.scheduleValid);
    }
}

TEST(FormChanges, APresetRecalledWhileTheScheduleIsCompiledLeavesItToBeCompiledAgain) {
    GrowerPatch patch;
    TopEngine& engine = patch.engine;
    Recaller::engine = &engine;
    int r = make(engine, "recaller");  // placed after the grower
    ASSERT_EQ(wire(engine, r, 30, patch.out, 11), "ok");
    static_cast<Recaller*>(engine.module(r))->line = std::to_string(patch.g) + " grow";
    pass(engine);
    EXPECT_FALSE(engine.scheduleValid);
    pass(engine);
    pass(engine);
    EXPECT_EQ(patch.grower->missingBuffers, 0);
    EXPECT_TRUE(engine.scheduleValid);
}

TEST(FormChanges, APresetThatTakesInputsAwaySendsThemNoValueAndTheirWiresGoBeforeTheNextCommand) {
    GrowerFactory types;
    TopEngine engine(false, ".");
    int fader = make(engine, "fader");
    int s = make(engine, "shrinker");
    for (int port : {20, 22}) ASSERT_EQ(wire(engine, fader, 40, s, port), "ok");
    Shrinker* shrinker = static_cast<Shrinker*>(engine.module(s));
    {
        EnginePause hold(engine);  // the recall and the next tick come from the control thread
        std::string line = std::to_string(s) + " shrink";
        char* lines[] = {line.data()};
        engine.presetHandle(lines, 1, BUSY_CONTROL);
        EXPECT_FALSE(engine.scheduleValid);
        engine.module(fader)->kin(0.5f, 0);
        engine.pushObject(engine.node(fader));
        engine.loopk();
        EXPECT_EQ(shrinker->ports, std::vector<unsigned>{0});
    }
    EXPECT_EQ(send(engine, "_specs=" + std::to_string(s)), ">>?>");
    EXPECT_EQ(graphFault(engine), "");
    EXPECT_EQ(send(engine, "_delwire=" + std::to_string(fader) + ",40," + std::to_string(s) + ",22"),
              "_Engine::del wire:: wire does not exist.");
}

TEST(FormChanges, TheSummingObjectOutOfItsSummingFormLeavesTheSumsToTheEngine) {
    TopEngine engine(true, ".");  // embedded: startAudio makes the summing object and opens no device
    // Two constant signals (upsamp without slew) into one decimate input;
    // decimate reports the first sample of each block into a fader.
    for (const char* name : {"upsamp", "upsamp", "decimate", "fader"}) ASSERT_GE(make(engine, name), 0);
    auto bits = [](float v) {
        int32_t b;
        memcpy(&b, &v, sizeof b);
        return std::to_string(b);
    };
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(send(engine, "_kon=" + std::to_string(i) + "," + bits(0.0f) + ",1"), "ok");
        ASSERT_EQ(send(engine, "_kon=" + std::to_string(i) + "," + bits(i + 1.0f) + ",0"), "ok");
    }
    ASSERT_EQ(wire(engine, 0, 30, 2, 10), "ok");
    ASSERT_EQ(wire(engine, 1, 30, 2, 10), "ok");
    ASSERT_EQ(wire(engine, 2, 40, 3, 20), "ok");
    engine.startAudio();
    int plus = engine.summingObject;
    ASSERT_GE(plus, 0);
    ASSERT_EQ(send(engine, std::to_string(plus) + ",conv=_UP"), "");  // "+" in its table form
    std::vector<float> left(engine.buffersize), right(engine.buffersize);
    float* host[2] = {left.data(), right.data()};
    for (int i = 0; i < 3; i++) engine.aprocess(nullptr, host);
    EXPECT_EQ(send(engine, "3,conv=D"), "3.000000");
}
