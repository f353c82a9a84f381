// Delay and rate conversion objects through the real engine's pipes: made
// by name, switched between forms, wired into a chain, refusing values with
// their own texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/engine_driver.h"
#include "protocol/recording_home.h"

namespace {

// A float as the editor sends it: the decimal value of its 32-bit pattern.
std::string bits(float value) {
    uint32_t b;
    memcpy(&b, &value, sizeof b);
    return std::to_string(b);
}

struct Exchange {
    std::string command;
    std::string reply;
};

}  // namespace

TEST(DelaysProtocol, ObjectsFormsWiresAndRefusalsThroughThePipes) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    // Port counts come back as '>' + count: audio in, audio out, control in, control out.
    const Exchange session[] = {
        {"_newobj=delay", "ok:0"},
        {"_specs=0", "???>"},
        {"0,conv=_UP", ""},
        {"_specs=0", ">>@?"},
        {"0,conv=_DWN", ""},
        {"_kon=0," + bits(65.0f) + ",0",
         "_delay:: 1st controlinput: preventing losing performance power: the given value is too big, the size is "
         "in seconds, not in samples."},
        {"_kon=0," + bits(-1.0f) + ",0", "_delay:: 1st controlinput: can't have a negative delaytime."},
        {"_kon=0," + bits(0.001f) + ",0", "ok"},
        {"_newobj=delay", "ok:1"},
        {"_newobj=delay1", "ok:2"},
        {"_newobj=k-rate", "ok:3"},
        {"_specs=3", "?>>?"},
        {"_newwire=0,30,1,10", "ok"},
        {"_newwire=1,30,2,10", "ok"},
        {"_newwire=2,30,3,10", "ok"},
        {"_newobj=decimate", "ok:4"},
        {"_newwire=2,30,4,10", "ok"},
        {"_newobj=fracdelay", "ok:5"},
        {"_specs=5", ">>E@"},
        {"_kon=5," + bits(0.0f) + ",0", "_fracdelay:: 1st input:: can't have a negative or zero delay size."},
        {"_newobj=delayOK", "ok:6"},
        {"6,conv=100000", "_delayOK:: can't allocate enough memory for this size of delay"},
        {"6,conv=_DWN", ""},
        {"_specs=6", "A@>>"},
        {"_newobj=sblock", "ok:7"},
        {"_kon=7," + bits(3.0f) + ",0",
         "_sblock:: 1st input: this signal is not a table. Please remove this input-wire."},
        {"7,conv=_UP", ""},
        {"_specs=7", "??B?"},
        {"_newobj=sblockOut", "ok:8"},
        {"_newwire=7,30,8,10", "ok"},
        {"_newobj=upsamp", "ok:9"},
        {"_kon=9," + bits(61.0f) + ",1",
         "_upsamp:: 2nd input: performance warning: the input size is in seconds, not samples."},
        {"_newobj=downsamp", "ok:10"},
        {"_kon=10," + bits(5.0f) + ",0",
         "_downsamp:: 1st input: this signal is not a table. Please remove this input-wire."},
        {"_newobj=samphold", "ok:11"},
        {"11,conv=_UP", ""},
        {"_specs=11", ">>@?"},
        {"_newobj=controlAudio", "ok:12"},
        {"_newobj=delayEvent", "ok:13"},
        {"_specs=13", ">>@?"},
        {"_delobj=1", "ok"},
        {"_newobj=delay", "ok:1"},
    };
    for (const Exchange& e : session) EXPECT_EQ(engine.send(e.command), e.reply) << e.command;
    std::string help = engine.send("0,help");
    EXPECT_NE(help.find("a single-tap non-fractional audio delayline with a non-variable delaytime"), std::string::npos)
        << help;
    EXPECT_EQ(help.find('\n'), std::string::npos);
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

namespace {

// Polls "_getkouts" until the pair (widget, value) shows up or the time is over.
bool widgetShows(EngineDriver& engine, int widget, float value, int timeoutMs = 5000) {
    uint32_t b;
    memcpy(&b, &value, sizeof b);
    const std::string pair = std::to_string(widget) + "," + std::to_string((int32_t)b) + ",";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::string kouts = "," + engine.send("_getkouts");
        if (kouts.find("," + pair) != std::string::npos) return true;
        usleep(5000);
    }
    return false;
}

}  // namespace

TEST(DelaysProtocol, ADelayChainReadBackAtControlRateIntoFaders) {
    NullAudioHome home;
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    const Exchange patch[] = {
        {"_newobj=audioOut", "ok:0"},
        {"_newobj=upsamp", "ok:1"},
        {"_kon=1," + bits(0.0f) + ",1", "ok"},  // no slew
        {"_kon=1," + bits(0.75f) + ",0", "ok"},
        {"_newobj=delay", "ok:2"},
        {"_newobj=delay", "ok:3"},
        {"_newobj=delay1", "ok:4"},
        {"_newobj=delayOK", "ok:5"},
        {"_newobj=decimate", "ok:6"},
        {"_newobj=k-rate", "ok:7"},
        {"_newobj=fader", "ok:8"},
        {"_newobj=fader", "ok:9"},
        {"8,conv=A", "0.000000"},  // echo on
        {"9,conv=A", "0.000000"},
        {"9,conv=P" + bits(5.0f), ""},
        {"_kon=2," + bits(0.01f) + ",0", "ok"},
        {"_kon=3," + bits(0.02f) + ",0", "ok"},
        {"_newwire=1,30,2,10", "ok"},
        {"_newwire=2,30,3,10", "ok"},
        {"_newwire=3,30,4,10", "ok"},
        {"_newwire=4,30,5,10", "ok"},
        {"_newwire=5,30,6,10", "ok"},
        {"_newwire=5,30,7,10", "ok"},
        {"_newwire=5,30,0,10", "ok"},
        {"_newwire=6,40,8,20", "ok"},
        {"_newwire=7,40,9,20", "ok"},
        {"_getkouts", "9," + std::to_string((int32_t)1084227584) + ","},  // the editor's own value, once
        {"_open", "ok"},
    };
    for (const Exchange& e : patch) EXPECT_EQ(engine.send(e.command), e.reply) << e.command;
    // decimate carries the chain's value, k-rate its trigger 0.
    EXPECT_TRUE(widgetShows(engine, 8, 0.75f)) << engine.send("_geterror");
    EXPECT_TRUE(widgetShows(engine, 9, 0.0f)) << engine.send("_geterror");
    EXPECT_EQ(engine.send("8,conv=D"), "0.750000");
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}
