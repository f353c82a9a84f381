/*
 * Drives small control and routing objects through the generic port interface and compares what
 * they send. Values enter through kin, whose result is true when there is something to send; fire
 * then reads the control outputs, and run does the same job for one audio block. The texts "_UP"
 * and "_DWN" add or remove ports and move an object between its control and audio forms, so a test
 * sets the form first, then feeds values, then reads. Reading can change an object, because a
 * pending value or queued message is used up by it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Factory.h"
#include "MidiObjects.h"
#include "Utility.h"

namespace {

// The outputs a propagation would read, in increasing port order.
std::vector<std::pair<unsigned, float>> fire(Baseclass& b) {
    std::vector<std::pair<unsigned, float>> sent;
    for (unsigned p = 0; p < b.kouts; p++) {
        float v;
        // The value counts only when kout answers true; on false v may be unset and must not be
        // read.
        if (b.kout(v, p)) sent.push_back({p, v});
    }
    return sent;
}

// The unique_ptr owns what giveobject returns and deletes it through Baseclass, so that class
// needs a virtual destructor. An empty pointer means nothing was built.
std::unique_ptr<Baseclass> make(const char* name) {
    char folder[] = ".";
    return std::unique_ptr<Baseclass>(giveobject(name, folder));
}

std::string tip(Baseclass& b, int kind, int port) {
    char out[2048] = "";
    b.tooltips(out, kind, port);
    return out;
}

// The text is copied into a writable buffer because conversate is not handed the literal itself.
// Anything beyond 2047 characters is cut.
void say(Baseclass& b, const char* text) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text);
    b.conversate(buffer);
}

// Each input needs at least n samples, and there must be one for each audio input of the current
// form. The outputs are sized from aouts at the time of the call, so the form has to be set
// before. The fill of -9 tells an output that was never written from one that was silenced.
std::vector<std::vector<float>> run(Baseclass& b, std::vector<std::vector<float>> inputs, unsigned n) {
    b.setbuffersize(n);
    std::vector<const float*> in;
    for (auto& v : inputs) in.push_back(v.data());
    std::vector<std::vector<float>> outs(b.aouts, std::vector<float>(n, -9.0f));
    std::vector<float*> out;
    for (auto& v : outs) out.push_back(v.data());
    b.aprocess(in.data(), out.data());
    return outs;
}

using Sent = std::vector<std::pair<unsigned, float>>;

}  // namespace

TEST(Utility, FactoryBuildsEachClassWithItsPorts) {
    struct Case { const char* name; unsigned ai, ao, ki, ko; };
    // The counts are those of an object straight from the factory, before any text has changed its
    // form.
    for (Case c : {Case{"itime", 0, 0, 2, 1}, Case{"getinterqual", 0, 0, 1, 1}, Case{"s_rate", 0, 0, 1, 1},
                   Case{"k_rate", 0, 0, 1, 1}, Case{"getbuffersize", 0, 0, 1, 1}, Case{"switch", 0, 0, 2, 2},
                   Case{"gate", 0, 0, 2, 1}, Case{"order", 0, 0, 1, 2}, Case{"autoStart", 0, 0, 0, 0},
                   Case{"localtime", 0, 0, 1, 6}, Case{"float", 0, 0, 2, 1}, Case{"keyboard", 0, 0, 0, 1},
                   Case{"timer", 0, 0, 2, 1}, Case{"clipClap", 1, 1, 2, 0}}) {
        auto b = make(c.name);
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(b->ains, c.ai) << c.name;
        EXPECT_EQ(b->aouts, c.ao) << c.name;
        EXPECT_EQ(b->kins, c.ki) << c.name;
        EXPECT_EQ(b->kouts, c.ko) << c.name;
    }
    // The temporary object lives to the end of the statement, so the cast pointer may be compared
    // here but not kept.
    EXPECT_NE(dynamic_cast<floatClass*>(make("float").get()), nullptr);
    EXPECT_NE(dynamic_cast<localTime*>(make("localtime").get()), nullptr);
    EXPECT_NE(dynamic_cast<Switch*>(make("switch").get()), nullptr);
}

TEST(Utility, SettingReportersSendTheirSettings) {
    k_rate k;
    k.setbuffersize(512);
    EXPECT_TRUE(k.kin(0, 0));
    // 44100 / 512 is 86.1328125, which a float holds exactly, so an equality test is sound.
    EXPECT_EQ(fire(k), (Sent{{0, 86.1328125f}}));
    k.setbuffersize(256);
    // No new kin comes before this read: the value is worked out from the block size in force when
    // the output is read.
    EXPECT_EQ(fire(k), (Sent{{0, 172.265625f}}));
    s_rate s;
    s.setsamplerate(48000);
    EXPECT_EQ(fire(s), (Sent{{0, 48000.0f}}));
    getbuffersize g;
    g.setbuffersize(64);
    EXPECT_EQ(fire(g), (Sent{{0, 64.0f}}));
    getinterqual q;
    q.setinterqual(3);
    EXPECT_EQ(fire(q), (Sent{{0, 3.0f}}));
}

TEST(Utility, SwitchSendsOnTheMatchingOutputOrTheDefault) {
    auto s = make("switch");
    say(*s, "_UP");  // 3 outputs: cases 0, 1 and the default
    // Six more outputs on top of three make nine, which are eight cases and the default.
    for (int i = 0; i < 6; i++) say(*s, "_UP");  // up to 9 outputs
    EXPECT_EQ(s->kouts, 9u);
    s->kin(3.0f, 0);
    EXPECT_TRUE(s->kin(5.5f, 1));
    EXPECT_EQ(fire(*s), (Sent{{3, 5.5f}}));
    // No case holds 12, so the value goes to the last output, number 8.
    s->kin(12.0f, 0);
    s->kin(5.5f, 1);
    EXPECT_EQ(fire(*s), (Sent{{8, 5.5f}}));
    // The list replaces the cases from output 0 upwards and leaves the number of outputs alone: 17
    // is now output 0 and 16 is output 1.
    say(*s, "17,16,15");
    s->kin(16.0f, 0);
    s->kin(1.0f, 1);
    EXPECT_EQ(fire(*s), (Sent{{1, 1.0f}}));
    EXPECT_EQ(tip(*s, PORT_KOUT, 0), "output (17)");
    EXPECT_EQ(tip(*s, PORT_KOUT, 8), "default if not fitted");
    EXPECT_EQ(tip(*s, PORT_KIN, 0), "switch value");
    EXPECT_EQ(tip(*s, PORT_KIN, 1), "set&get output");
    // Errors arrive as a thrown text. FAIL ends the test when nothing is thrown, and a throw of
    // another type is not caught here and fails it too.
    try {
        say(*s, "1 2 3 4 5 6 7 8 9");
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "switch: can't have more than 8 switch value's.");
    }
}

TEST(Utility, SwitchAudioFormRoutesTheBlock) {
    auto s = make("switch");
    say(*s, "_DWN");  // audio form, 2 outputs
    EXPECT_EQ(s->ains, 1u);
    EXPECT_EQ(s->aouts, 2u);
    EXPECT_EQ(s->kins, 1u);
    std::vector<float> in{1, 2, 3, 4};
    s->kin(9.0f, 0);  // no case fits: the last output carries the input
    auto out = run(*s, {in}, 4);
    // An output that is not selected is written with zeros, not skipped, since the fill of -9
    // would show otherwise.
    EXPECT_EQ(out[0], std::vector<float>(4, 0.0f));
    EXPECT_EQ(out[1], in);
    s->kin(0.0f, 0);
    out = run(*s, {in}, 4);
    EXPECT_EQ(out[0], in);
    EXPECT_EQ(out[1], std::vector<float>(4, 0.0f));
    say(*s, "_UP");  // back to the control form
    EXPECT_EQ(s->kouts, 2u);
    EXPECT_EQ(s->ains, 0u);
}

TEST(Utility, GateRoutesTheSelectedInput) {
    auto g = make("gate");
    say(*g, "_UP");
    EXPECT_EQ(g->kins, 3u);
    g->kin(0.0f, 0);  // case 0 is the switch input itself: nothing passes
    EXPECT_FALSE(g->kin(4.0f, 1));
    EXPECT_FALSE(g->kin(4.0f, 2));
    // In the control form the switch value is the port number of the input that passes, because
    // port 0 is the switch itself. The other inputs then return false and cause no send.
    g->kin(1.0f, 0);
    EXPECT_TRUE(g->kin(4.0f, 1));
    EXPECT_EQ(fire(*g), (Sent{{0, 4.0f}}));
    EXPECT_FALSE(g->kin(5.0f, 2));
    EXPECT_EQ(tip(*g, PORT_KIN, 2), "input (2)");
    // The first text takes the gate from two value inputs back to one, and the second moves it on
    // to the audio form, which starts with two audio inputs.
    say(*g, "_DWN");
    say(*g, "_DWN");  // audio form, 2 inputs
    EXPECT_EQ(g->ains, 2u);
    // Audio inputs are counted from 0, so the value 1 selects the second one here, whereas in the
    // control form it selects the first value input.
    g->kin(1.0f, 0);
    auto out = run(*g, {{1, 1}, {7, 8}}, 2);
    EXPECT_EQ(out[0], (std::vector<float>{7, 8}));
    g->kin(5.0f, 0);
    out = run(*g, {{1, 1}, {7, 8}}, 2);
    EXPECT_EQ(out[0], (std::vector<float>{0, 0}));
    try {
        say(*g, "0 1 2 3 4 5 6 7 8 9");
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "gate: can't have more than 9 switch value's.");
    }
}

TEST(Utility, OrderSendsEveryOutputInTurn) {
    order o;
    say(o, "_UP");
    EXPECT_TRUE(o.kin(2.5f, 0));
    EXPECT_EQ(fire(o), (Sent{{0, 2.5f}, {1, 2.5f}, {2, 2.5f}}));
    // Three outputs become two, then the same two as audio outputs.
    say(o, "_DWN");
    say(o, "_DWN");  // audio form with 2 outputs
    EXPECT_EQ(o.ains, 1u);
    EXPECT_EQ(o.aouts, 2u);
    auto out = run(o, {{1, 2, 3}}, 3);
    EXPECT_EQ(out[0], (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(out[1], (std::vector<float>{1, 2, 3}));
}

TEST(Utility, FloatSendsOnTheAskedOutputOnly) {
    floatClass f;
    say(f, "_UP");
    say(f, "_UP");  // 4 inputs, 3 outputs
    EXPECT_EQ(f.kins, 4u);
    // Port 0 only stores the value. Port p asks for it on output p - 1, so port 3 makes output 2
    // send.
    EXPECT_FALSE(f.kin(7.0f, 0));
    EXPECT_TRUE(f.kin(0.0f, 3));
    EXPECT_EQ(fire(f), (Sent{{2, 7.0f}}));
    // Reading an output clears its pending flag, so a second pass sends nothing.
    EXPECT_EQ(fire(f), Sent{});
    f.kin(0.0f, 3);
    say(f, "_DWN");  // output 2 goes: its pending flag goes with it
    say(f, "_UP");
    EXPECT_EQ(fire(f), Sent{});
    say(f, "3");  // only "_" texts count
    EXPECT_EQ(f.kins, 4u);
    // The texts count from 1 and the ports from 0: port 2 serves the second output, and output 0
    // is asked at the second input.
    EXPECT_EQ(tip(f, PORT_KIN, 2), "get at output 2");
    EXPECT_EQ(tip(f, PORT_KOUT, 0), "output asked at input 2");
}

TEST(Utility, KeyboardSendsOneNoteMessagePerTick) {
    keyboard k;
    EXPECT_TRUE(k.isK_Osc());
    say(k, "60");
    say(k, "-60");
    say(k, "_UP");  // not a note
    float v;
    ASSERT_TRUE(k.kout(v, 0));
    // The message is packed with the status 0x90 in the low byte, the note above it and the
    // velocity 100 above that. A negative code gives the same note-on with velocity 0, which MIDI
    // treats as a note-off.
    EXPECT_EQ(midiBits(v), 0x90u | 60u << 8 | 100u << 16);
    ASSERT_TRUE(k.kout(v, 0));
    EXPECT_EQ(midiBits(v), 0x90u | 60u << 8);
    EXPECT_FALSE(k.kout(v, 0));
    say(k, "200");  // masked to 0..127
    ASSERT_TRUE(k.kout(v, 0));
    // 200 & 0x7F is 72. The test keeps eight bits of the note, so a leftover top bit would show.
    EXPECT_EQ((midiBits(v) >> 8) & 0xFF, 200u & 0x7F);
}

TEST(Utility, KeyboardRingKeepsWaitingCodesWhenFull) {
    keyboard k;
    for (int i = 1; i <= 40; i++) say(k, std::to_string(i).c_str());
    int sent = 0;
    float v;
    while (k.kout(v, 0)) {
        sent++;
        EXPECT_EQ((midiBits(v) >> 8) & 0xFF, (unsigned)sent);
    }
    // The ring holds one code less than its size. The codes that got in come out in order from 1,
    // so it is the newest ones that are dropped and counted. The numbers fit only while RING is at
    // most 41.
    EXPECT_EQ(sent, keyboard::RING - 1);
    EXPECT_EQ(k.dropped, 40u - (keyboard::RING - 1));
}

TEST(Utility, TimerFiresAtItsIntervalAndStops) {
    timer t;
    t.kin(20.0f, 0);
    t.kin(1.0f, 1);
    int fired = 0;
    uint64_t start = orv::monotonicMs();
    while (orv::monotonicMs() - start < 210) {
        float v;
        if (t.kout(v, 0)) fired++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Never more than the interval allows; a loaded machine may poll late.
    EXPECT_GE(fired, 4);
    // 210 ms hold ten full intervals of 20 ms, and one more firing is allowed for the start.
    EXPECT_LE(fired, 11);
    t.kin(-1.0f, 0);
    float v;
    // The wait is longer than the old interval, so a timer that had not stopped would be due by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(t.kout(v, 0));
    t.kin(0.0f, 0);  // zero: every tick
    EXPECT_TRUE(t.kout(v, 0));
    EXPECT_TRUE(t.kout(v, 0));
    t.kin(0.0f, 1);
    EXPECT_FALSE(t.kout(v, 0));
}

TEST(Utility, ClipClapClipsInBothForms) {
    clipClap c;
    auto out = run(c, {{1.5f, -3.0f, 0.25f}}, 3);
    EXPECT_EQ(out[0], (std::vector<float>{1.0f, -1.0f, 0.25f}));
    // Port 2 exists only in the control form; before "_UP" it must be refused, not taken as a
    // value.
    EXPECT_FALSE(c.kin(2.0f, 2));  // no value input in the audio form
    say(c, "_UP");
    EXPECT_EQ(c.kins, 3u);
    c.kin(0.5f, 0);
    c.kin(0.7f, 1);
    EXPECT_TRUE(c.kin(0.6f, 2));
    // 0.6 lies above the 0.5 on port 0 and is brought down to it; the 0.7 on port 1 neither lets
    // it through nor lifts it.
    EXPECT_EQ(fire(c), (Sent{{0, 0.5f}}));
    say(c, "_DWN");
    EXPECT_EQ(c.ains, 1u);
}

TEST(Utility, LocaltimeSendsSixFields) {
    localTime l;
    EXPECT_TRUE(l.kin(1.0f, 0));
    Sent s = fire(l);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_GE(s[5].second, 126.0f);  // years since 1900
    // Months count from 0, so December is 11.
    EXPECT_LE(s[4].second, 11.0f);
    EXPECT_EQ(tip(l, PORT_KOUT, 1), "minuts");
}

TEST(Utility, ItimeCountsSecondsFromReset) {
    itime t;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(t.kin(0, 1));
    Sent s = fire(t);
    ASSERT_EQ(s.size(), 1u);
    // The bound is a little below the 50 ms slept to allow for clock granularity; the upper bound
    // leaves a busy machine plenty of room.
    EXPECT_GE(s[0].second, 0.045f);
    EXPECT_LT(s[0].second, 1.0f);
    // Port 0 restarts the count and sends nothing, so the next read is close to zero.
    EXPECT_FALSE(t.kin(0, 0));
    EXPECT_LT(fire(t)[0].second, 0.02f);
}
