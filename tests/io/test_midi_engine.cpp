// A MIDI patch in a running engine: midiIn, through midiMessage (extract,
// then compose), into midiOut; messages enter at a loopback source and
// leave at a loopback destination, carried by the control thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MidiObjects.h"
#include "TopEngine.h"
#include "coremidi/CoreMIDILoopback.h"

namespace {

std::string ask(TopEngine& e, const std::string& command) {
    static char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

std::vector<std::vector<Byte>> collect(MIDIEndpointRef dst, size_t count) {
    std::vector<std::vector<Byte>> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto& p : OrvLoopbackTakeSent(dst)) got.push_back(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return got;
}

}  // namespace

TEST(MidiInEngine, PatchRelaysMessagesFromSourceToDestination) {
    OrvMIDIUseLoopback();
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    MIDIEndpointRef dst = OrvLoopbackAddDestination("synth");
    TopEngine engine(false, ".");
    ASSERT_EQ("ok:0", ask(engine, "_newobj=midiIn"));
    ASSERT_EQ("ok:1", ask(engine, "_newobj=midiMessage"));
    ASSERT_EQ("ok:2", ask(engine, "_newobj=midiMessage"));
    ASSERT_EQ("ok:3", ask(engine, "_newobj=midiOut"));
    ask(engine, "1,conv=_UP");  // the extract form
    const char* wires[] = {"_newwire=0,40,1,20", "_newwire=1,40,2,20", "_newwire=1,41,2,21",
                           "_newwire=1,42,2,22", "_newwire=1,43,2,23", "_newwire=2,40,3,22"};
    for (const char* w : wires) ASSERT_EQ("ok", ask(engine, w)) << w;
    ASSERT_EQ("ok", ask(engine, "_kon=0," + bits(1.0f) + ",1"));

    const std::vector<std::vector<Byte>> sent = {{0x90, 60, 100}, {0xC1, 7}, {0x80, 60, 0}, {0xB0, 7, 99}};
    std::vector<Byte> stream;
    for (auto& m : sent) stream.insert(stream.end(), m.begin(), m.end());
    OrvLoopbackInjectBytes(src, stream.data(), (unsigned)stream.size(), 0);  // one packet, four messages
    EXPECT_EQ(sent, collect(dst, sent.size()));

    // A clock byte is filtered; with the filter off it travels.
    const Byte clock = 0xF8;
    OrvLoopbackInjectBytes(src, &clock, 1, 0);
    ASSERT_EQ("ok", ask(engine, "_kon=0," + bits(0.0f) + ",2"));
    OrvLoopbackInjectBytes(src, &clock, 1, 0);
    EXPECT_EQ((std::vector<std::vector<Byte>>{{0xF8}}), collect(dst, 1));
    for (const char* w : wires) ask(engine, std::string("_delwire=") + (w + 9));  // the engine keeps wires it is deleted with
}
