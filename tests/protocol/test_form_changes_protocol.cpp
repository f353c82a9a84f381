// Form steps through the engine program's pipes while audio runs on ALSA's
// null device: every type whose ports change with its form, wired on every
// port, goes through all its forms; after each step the wires to lost ports
// are gone, the others stay, and the audio pass goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/engine_driver.h"
#include "protocol/form_steps.h"
#include "protocol/recording_home.h"

namespace {

// True when "_getkouts" names `widget` in a reply that follows a first
// drain: a value the audio pass sent after the call began.
bool passesRun(EngineDriver& engine, int widget, int timeoutMs = 10000) {
    engine.send("_getkouts");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::stringstream pairs(engine.send("_getkouts"));
        std::string id, value;
        while (std::getline(pairs, id, ',') && std::getline(pairs, value, ','))
            if (id == std::to_string(widget)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int made(const std::string& reply) { return reply.rfind("ok:", 0) == 0 ? atoi(reply.c_str() + 3) : -1; }

// One row: its patch, a sentinel, audio on, every step, audio off, and the
// patch cleared for the next row.
void walkUnderAudio(EngineDriver& engine, const FormSteps& row) {
    FormWalk walk([&engine](const std::string& command) { return engine.send(command); }, row.type);
    ASSERT_TRUE(walk.build()) << walk.failure;

    // A sine read at control rate into a fader that reports to the editor:
    // a report proves a pass.
    int sine = made(engine.send("_newobj=sinus"));
    int reader = made(engine.send("_newobj=decimate"));
    int shown = made(engine.send("_newobj=fader"));
    ASSERT_EQ(engine.send(std::to_string(shown) + ",conv=A"), "0.000000");
    ASSERT_EQ(engine.send("_newwire=" + std::to_string(sine) + ",30," + std::to_string(reader) + ",10"), "ok");
    ASSERT_EQ(engine.send("_newwire=" + std::to_string(reader) + ",40," + std::to_string(shown) + ",20"), "ok");
    ASSERT_EQ(engine.send("_open"), "ok");
    ASSERT_TRUE(passesRun(engine, shown)) << row.type << ": no audio pass before the first step";

    for (const char* s = row.steps; *s; s++) {
        const long at = s - row.steps;
        ASSERT_TRUE(walk.step(*s)) << walk.failure << " (step " << at << ")";
        ASSERT_TRUE(passesRun(engine, shown)) << row.type << ": no audio pass after step " << at;
        ASSERT_TRUE(walk.rewire()) << walk.failure << " (step " << at << ")";
        ASSERT_TRUE(passesRun(engine, shown)) << row.type << ": no audio pass with the wires of step " << at;
    }
    ASSERT_EQ(engine.send("_close"), "ok");
    ASSERT_EQ(engine.send("_cleanAll"), "_cleanAll");
}

class FormChangesUnderAudio : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(FormChangesUnderAudio, EachStepKeepsWiresOnlyOnExistingPortsAndTheAudioPassRunning) {
    RecordingHome home(44100, 2);
    ASSERT_TRUE(home.ready());
    {
        std::ofstream rc(home.folder + "/.asoundrc");
        rc << "pcm.!default { type null }\n";  // unpaced: passes follow one another at once
    }
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    for (const FormSteps& row : kFormSteps) {
        if (row.family != GetParam()) continue;
        walkUnderAudio(engine, row);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryType, FormChangesUnderAudio, ::testing::ValuesIn(formFamilies()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
