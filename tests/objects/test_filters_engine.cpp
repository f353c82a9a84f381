// The filters as the engine makes and drives them through the protocol.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DelayLineFilters.h"
#include "Filters.h"
#include "TopEngine.h"

namespace {

struct Engine {
    TopEngine engine{true, "."};
    std::string send(const std::string& command) {
        // The engine writes its reply into the buffer that held the command, so the buffer is
        // writable and has room for long replies such as help texts.
        char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", command.c_str());
        engine.conversate(buffer);
        return buffer;
    }
    int add(const char* name) {
        std::string r = send(std::string("_newobj=") + name);
        EXPECT_EQ(r.rfind("ok:", 0), 0u) << name << ": " << r;
        // The reply is "ok:" followed by the number of the new object; skipping three characters
        // leaves the number for atoi.
        return atoi(r.c_str() + 3);
    }
};

std::string bits(float v) {
    // The _kon command carries a float as the decimal form of its 32 bits, so 0.5 is sent as
    // 1056964608. memcpy reads the bits without breaking the aliasing rules.
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

}  // namespace

TEST(FiltersInEngine, FormStepsChangeThePortsTheEngineSees) {
    Engine e;
    int n = e.add("bandpass");
    EXPECT_EQ(e.send(std::to_string(n) + ",conv=_UP"), "");
    Baseclass* m = e.engine.module(n);
    EXPECT_EQ(m->ains, 0u);
    EXPECT_EQ(m->kins, 3u);
    EXPECT_EQ(m->kouts, 1u);
    EXPECT_EQ(e.send(std::to_string(n) + ",conv=_DWN"), "");
    // The same pointer is read again: the step changes the port counts of the object in place,
    // from three control inputs back to two.
    EXPECT_EQ(m->ains, 1u);
    EXPECT_EQ(m->kins, 2u);
}

TEST(FiltersInEngine, RejectedValuesBecomeErrorReplies) {
    Engine e;
    int lp = e.add("lopass");
    int c = e.add("comblpf");
    EXPECT_EQ(e.send("_kon=" + std::to_string(lp) + "," + bits(-5) + ",0"),
              "_Error: the cut-off frequency can't be negative.");
    EXPECT_EQ(e.send("_kon=" + std::to_string(c) + "," + bits(41) + ",0"),
              "_comblpf:: 1st input: value too big, the time argument is in seconds, not in samples.");
    // The refused time before this does not stop the object from taking later values.
    EXPECT_EQ(e.send("_kon=" + std::to_string(c) + "," + bits(0.5f) + ",2"), "ok");
    EXPECT_FLOAT_EQ(static_cast<comblpf*>(e.engine.module(c))->loopGain, 0.4f);
}

TEST(FiltersInEngine, HelpTextsReachTheEditorWithFormFeeds) {
    Engine e;
    for (const char* name : {"lopass", "hipass", "bandpass", "bandstop", "filterQ", "port", "biquad", "allpass",
                             "allpassrev", "comb", "comblpf"}) {
        int n = e.add(name);
        std::string help = e.send(std::to_string(n) + ",help");
        EXPECT_FALSE(help.empty()) << name;
        // Line breaks in a help text arrive as form feeds, so the reply stays a single line.
        EXPECT_EQ(help.find('\n'), std::string::npos) << name;
        EXPECT_NE(help.find('\f'), std::string::npos) << name;
    }
}

TEST(FiltersInEngine, EngineRateAndBlockReachTheFilters) {
    Engine e;
    int q = e.add("filterQ");
    int a = e.add("allpass");
    // Both objects exist already, so the engine has to pass the new block size and rate on to
    // them.
    e.engine.setbuffersize(1024);
    e.engine.setsamplerate(48000);
    filterQ* fq = static_cast<filterQ*>(e.engine.module(q));
    EXPECT_EQ(fq->twin->buffersize, 1024u);
    EXPECT_GE(fq->twin->noise.size(), 1024u);
    EXPECT_FLOAT_EQ(fq->nyquist, 24000.0f);
    // 1440 samples at 48000 Hz are 0.03 seconds; the length in samples is recomputed for the new
    // rate.
    EXPECT_EQ(static_cast<allpass*>(e.engine.module(a))->length, 1440);
}
