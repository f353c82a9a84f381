// The MIDI device classes over the loopback back-end of the MIDI layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "MidiDevices.h"
#include "coremidi/CoreMIDILoopback.h"

namespace {

struct Arrival {
    bool sysex;
    std::vector<unsigned char> bytes;  // short: the four bytes of the message
    uint32_t time;
};

class RecordingInput : public MidiInDevice {
public:
    // The most derived class disconnects: once its destructor has run, an
    // arrival would reach the base's pure virtual handlers.
    ~RecordingInput() override { close(); }
    // The read procedure fills this without a lock, so a test may read it only while no injection
    // is under way. It must outlive the connection: members are destroyed after the destructor
    // body, so close() has already disconnected by then.
    std::vector<Arrival> got;
    void MidiShortInput(uint32_t message, uint32_t time) override {
        unsigned char b[4];
        memcpy(b, &message, 4);
        got.push_back({false, {b, b + 4}, time});
    }
    void MidiLongInput(char* data, unsigned long length) override {
        got.push_back({true, {(unsigned char*)data, (unsigned char*)data + length}, 0});
    }
};

class MidiDevices : public ::testing::Test {
protected:
    // Tests rely on starting with no endpoints: NoEndpointsGiveTheNoDeviceTexts adds none, and
    // DeviceNamesJoinManufacturerModelAndName expects a count of 1 after one add.
    void SetUp() override { OrvMIDIUseLoopback(); }
};

std::vector<unsigned char> B(std::initializer_list<int> v) { return std::vector<unsigned char>(v.begin(), v.end()); }

// A list of packets built from byte runs.
struct PacketList {
    alignas(4) unsigned char buffer[4096];
    // Initialisers run in declaration order, so list needs buffer above it and cur needs list. A
    // copied PacketList would still point into the buffer of the original, so add() returns a
    // reference.
    MIDIPacketList* list = (MIDIPacketList*)buffer;
    MIDIPacket* cur = MIDIPacketListInit(list);
    bool first = true;
    PacketList& add(const std::vector<unsigned char>& bytes, MIDITimeStamp t = 0) {
        // MIDIPacketListInit already returns the slot of the first packet, so the step forward
        // starts with the second. MIDIPacketNext finds the next slot from the length of the
        // current packet, which must therefore be filled in first.
        if (!first) cur = MIDIPacketNext(cur);
        first = false;
        EXPECT_NE(nullptr, MIDIPacketListAdd(list, sizeof buffer, cur, t, bytes.size(), bytes.data()));
        return *this;
    }
};

}  // namespace

TEST(MidiMessageLength, FollowsMidiOneForEveryStatusClass) {
    struct Case { int first, last, length; };
    // Ranges are inclusive, and 0 means no fixed length: data bytes, the sysex start and end, and
    // undefined statuses.
    const Case cases[] = {
        {0x00, 0x7F, 0}, {0x80, 0xBF, 3}, {0xC0, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF0, 0}, {0xF1, 0xF1, 2},
        {0xF2, 0xF2, 3}, {0xF3, 0xF3, 2}, {0xF4, 0xF5, 0}, {0xF6, 0xF6, 1}, {0xF7, 0xF7, 0}, {0xF8, 0xF8, 1},
        {0xF9, 0xF9, 0}, {0xFA, 0xFC, 1}, {0xFD, 0xFD, 0}, {0xFE, 0xFF, 1},
    };
    int covered = 0;
    for (const Case& c : cases)
        for (int s = c.first; s <= c.last; s++, covered++) EXPECT_EQ(c.length, midiMessageLength((unsigned char)s)) << std::hex << s;
    // The ranges add up to 128 + 64 + 32 + 16 for 0x00 to 0xEF and 16 for 0xF0 to 0xFF; a
    // forgotten value would make the sum fall short of 256.
    EXPECT_EQ(256, covered);
}

TEST_F(MidiDevices, PacketsAreSplitByMessageLengths) {
    struct Case {
        const char* what;
        std::vector<std::vector<unsigned char>> packets;
        std::vector<Arrival> expected;
    };
    // Each inner list of packets is one packet of a single packet list. In the cut-off case 0x90,
    // 60, 0xC0, 3 the second status arrives where a data byte is due, so the first message ends as
    // 0x90, 60, 0, 0 and 0xC0 begins the next.
    const Case cases[] = {
        {"active sensing packet skipped, the others delivered",
         {B({0xFE}), B({0x90, 60, 100}), B({0xB0, 7, 99})},
         {{false, B({0x90, 60, 100, 0}), 0}, {false, B({0xB0, 7, 99, 0}), 0}}},
        {"program change has data byte 2 zero", {B({0xC3, 5})}, {{false, B({0xC3, 5, 0, 0}), 0}}},
        {"two note-ons in one packet are two messages",
         {B({0x90, 60, 100, 0x90, 64, 90})},
         {{false, B({0x90, 60, 100, 0}), 0}, {false, B({0x90, 64, 90, 0}), 0}}},
        {"zero-length packet skipped", {B({}), B({0xF8})}, {{false, B({0xF8, 0, 0, 0}), 0}}},
        {"sysex block then a short message",
         {B({0xF0, 1, 2, 3, 0xF7, 0xC0, 9})},
         {{true, B({0xF0, 1, 2, 3, 0xF7}), 0}, {false, B({0xC0, 9, 0, 0}), 0}}},
        {"real-time byte inside a message run, active sensing dropped mid-packet",
         {B({0x90, 60, 100, 0xFE, 0xF8})},
         {{false, B({0x90, 60, 100, 0}), 0}, {false, B({0xF8, 0, 0, 0}), 0}}},
        {"stray data bytes and undefined status bytes skipped",
         {B({5, 6, 0xF4, 0xFD, 0x80, 60, 0})},
         {{false, B({0x80, 60, 0, 0}), 0}}},
        {"a cut-off message is zero-filled and the next status starts anew",
         {B({0x90, 60, 0xC0, 3})},
         {{false, B({0x90, 60, 0, 0}), 0}, {false, B({0xC0, 3, 0, 0}), 0}}},
        {"a sysex without its end runs to the end of the packet", {B({0xF0, 7, 8})}, {{true, B({0xF0, 7, 8}), 0}}},
    };
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    for (const Case& c : cases) {
        // A new input per case starts with an empty record, and its destructor disconnects it from
        // the shared source before the next case injects.
        RecordingInput in;
        in.open();
        PacketList pl;
        for (auto& p : c.packets) pl.add(p);
        OrvLoopbackInject(src, pl.list);
        ASSERT_EQ(c.expected.size(), in.got.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(c.expected[i].sysex, in.got[i].sysex) << c.what;
            EXPECT_EQ(c.expected[i].bytes, in.got[i].bytes) << c.what;
        }
    }
}

TEST_F(MidiDevices, TimeStampsCountMillisecondsFromOpen) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    RecordingInput in;
    in.open();
    const unsigned char on[3] = {0x90, 60, 100};
    OrvLoopbackInjectBytes(src, on, 3, in.startStamp + 1500);
    // The condition keeps the subtraction from going below zero. A stamp before the start must
    // read as 0; a plain difference of -5 would show up as a huge uint32_t.
    OrvLoopbackInjectBytes(src, on, 3, in.startStamp > 5 ? in.startStamp - 5 : 0);  // older than the start
    ASSERT_EQ(2u, in.got.size());
    EXPECT_EQ(1500u, in.got[0].time);
    EXPECT_EQ(0u, in.got[1].time);
}

TEST_F(MidiDevices, InputReceivesOnlyFromTheOpenedSourceUntilClosed) {
    MIDIEndpointRef a = OrvLoopbackAddSource("a");
    MIDIEndpointRef b = OrvLoopbackAddSource("b");
    RecordingInput in;
    const unsigned char clock = 0xF8;
    OrvLoopbackInjectBytes(a, &clock, 1, 0);
    EXPECT_TRUE(in.got.empty()) << "not connected before open";
    in.selectedPort = 1;
    in.open();
    EXPECT_EQ(1, in.connectedSource);
    OrvLoopbackInjectBytes(a, &clock, 1, 0);
    OrvLoopbackInjectBytes(b, &clock, 1, 0);
    EXPECT_EQ(1u, in.got.size());
    in.selectedPort = 0;
    in.open();  // reopening moves to the selected source
    OrvLoopbackInjectBytes(b, &clock, 1, 0);
    OrvLoopbackInjectBytes(a, &clock, 1, 0);
    EXPECT_EQ(2u, in.got.size());
    in.close();
    EXPECT_EQ(-1, in.connectedSource);
    OrvLoopbackInjectBytes(a, &clock, 1, 0);
    EXPECT_EQ(2u, in.got.size());
}

TEST_F(MidiDevices, DeviceNamesJoinManufacturerModelAndName) {
    OrvLoopbackAddSource("Port 1", "Acme", "K88");
    OrvLoopbackAddDestination("Synth", "Acme", "");
    RecordingInput in;
    char name[256] = "x";
    EXPECT_EQ(1, in.numberofdevices());
    in.devicename(0, name);
    EXPECT_STREQ("Acme K88 Port 1", name);
    // name still holds the previous text, so an empty result proves that devicename writes to the
    // buffer for a bad index too.
    in.devicename(1, name);
    EXPECT_STREQ("", name) << "an index equal to the count";
    MidiOutDevice out;
    out.devicename(0, name);
    EXPECT_STREQ("Acme Synth", name);
}

TEST_F(MidiDevices, NoEndpointsGiveTheNoDeviceTexts) {
    RecordingInput in;
    try {
        in.open();
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ("MIDIIn::  there is no MIDI input device on your system.", t);
    }
    EXPECT_EQ(-1, in.connectedSource);
    // Construction without a destination must not throw; it leaves the device closed, and only the
    // explicit open() reports the problem.
    MidiOutDevice out;
    EXPECT_EQ(0, out.isOpen);
    EXPECT_EQ(0u, out.destination);
    try {
        out.open();
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ("midiOut:: there is no default midi out device on your system.", t);
    }
}

TEST_F(MidiDevices, ShortOutputSendsTheMessageLength) {
    MIDIEndpointRef dst = OrvLoopbackAddDestination("synth");
    MidiOutDevice out;
    EXPECT_EQ(1, out.isOpen);
    EXPECT_EQ(dst, out.destination);
    struct Case { std::vector<unsigned char> message, wire; };
    const Case cases[] = {
        {B({0xC0, 5, 77}), B({0xC0, 5})},
        {B({0xF8, 1, 2}), B({0xF8})},
        {B({0x90, 60, 100}), B({0x90, 60, 100})},
        {B({0xF2, 1, 2}), B({0xF2, 1, 2})},
    };
    for (const Case& c : cases) {
        out.MidiShortOutput(midiPack(c.message.data(), 3));
        // Taking also empties the list of sent blocks, which is why each round can expect exactly
        // one.
        auto sent = OrvLoopbackTakeSent(dst);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.wire, sent[0]);
    }
    for (int noLength : {0xF0, 0xF7, 0x40}) {
        const unsigned char m[3] = {(unsigned char)noLength, 1, 2};
        out.MidiShortOutput(midiPack(m, 3));
        EXPECT_TRUE(OrvLoopbackTakeSent(dst).empty()) << noLength;
    }
}

TEST_F(MidiDevices, SysexOutputSendsEveryByteAndReleasesTheRequest) {
    MIDIEndpointRef dst = OrvLoopbackAddDestination("synth");
    MidiOutDevice out;
    std::vector<unsigned char> block(1000);
    // Values stay below 0x80 so that no status byte appears inside the block; the two ends are
    // then overwritten with the sysex start and end.
    for (size_t i = 0; i < block.size(); i++) block[i] = (unsigned char)(i % 128);
    block.front() = 0xF0;
    block.back() = 0xF7;
    out.MidiLongOutput(block.data(), block.size());
    auto sent = OrvLoopbackTakeSent(dst);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(block, sent[0]);
    // The leak checker of the sanitizer build sees a request that was not released.
}

TEST_F(MidiDevices, SysexRequestIsOwnedUntilItsCompletion) {
    MIDIEndpointRef dst = OrvLoopbackAddDestination("synth");
    // Static because completionProc is a plain function pointer and its lambda cannot capture; the
    // reset below covers a repeated run in one process.
    static int completions;
    completions = 0;
    struct Req { MIDISysexSendRequest r; unsigned char bytes[3] = {0xF0, 1, 0xF7}; } req;
    req.r.destination = dst;
    req.r.data = req.bytes;
    req.r.bytesToSend = 3;
    req.r.complete = false;
    // Both fields must be final before the callback runs, since the callback is the point where an
    // owner may free the request.
    req.r.completionProc = [](MIDISysexSendRequest* r) { completions++; EXPECT_TRUE(r->complete); EXPECT_EQ(0u, r->bytesToSend); };
    EXPECT_EQ(noErr, MIDISendSysex(&req.r));
    EXPECT_EQ(1, completions);
    req.r.destination = 0;  // unknown: still completed, once
    req.r.complete = false;
    EXPECT_NE(noErr, MIDISendSysex(&req.r));
    EXPECT_EQ(2, completions);
}

// Disconnecting waits for a read procedure under way, and none runs after.
TEST_F(MidiDevices, ThreadDisposeWaitsForARunningReadProcedure) {
    struct Blocking : RecordingInput {
        std::atomic<bool> entered{false}, release{false};
        std::atomic<int> calls{0};
        // close() must run before the object is deleted: the inherited destructor closes too, but
        // by then this override is already gone.
        void MidiShortInput(uint32_t, uint32_t) override {
            calls++;
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    Blocking* in = new Blocking();
    in->open();
    const unsigned char clock = 0xF8;
    std::thread sender([&] { OrvLoopbackInjectBytes(src, &clock, 1, 0); });
    while (!in->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        in->close();
        deleted = true;
    });
    // A grace period in which a close() that does not wait would set the flag. On a slow machine
    // the check can miss such an error but cannot fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(deleted) << "close returned while the read procedure ran";
    // Must precede the joins: the sender loops until release is set and the deleter waits for the
    // sender, so joining first would hang.
    in->release = true;
    deleter.join();
    sender.join();
    EXPECT_TRUE(deleted);
    OrvLoopbackInjectBytes(src, &clock, 1, 0);
    EXPECT_EQ(1, in->calls);
    delete in;
}

TEST_F(MidiDevices, ThreadArrivalsWhileObjectsComeAndGo) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const unsigned char on[3] = {0x90, 60, 100};
        while (!stop) OrvLoopbackInjectBytes(src, on, 3, 0);
    });
    for (int i = 0; i < 200; i++) {
        // The sender injects throughout, so open and delete meet arrivals at varying points; the
        // destructor's close() has to keep got alive until a running handler ends.
        RecordingInput* in = new RecordingInput();
        in->open();
        delete in;  // a read procedure into a deleted object would show under the sanitizers
    }
    stop = true;
    sender.join();
}
