// The Windows midiIn and midiOut over the WinMM layer and the loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Factory.h"
#include "MidiWin.h"
#include "Tables.h"
#include "coremidi/CoreMIDILoopback.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Three bytes are packed whatever the message, so unused data bytes are 0.
float msg(int status, int d1 = 0, int d2 = 0) {
    const unsigned char b[3] = {(unsigned char)status, (unsigned char)d1, (unsigned char)d2};
    return midiValue(midiPack(b, 3));
}

// The message is the float's bit pattern, not its numeric value, so it is copied out byte by byte.
// A three-byte message shows a 0 in fourth place.
Bytes bytesOf(float v) {
    unsigned char b[4];
    memcpy(b, &v, 4);
    return {b, b + 4};
}

// The objects throw plain text. An empty result means nothing was thrown; an exception of another
// type passes through to the test framework.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* t) {
        return t;
    }
    return "";
}

// conversate() writes its answer over the command, hence the writable copy with room to spare. A
// false return gives the same "" as an empty answer, and thrown texts pass through to thrown().
std::string reply(Baseclass& o, const char* command) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command);
    return o.conversate(buffer) ? buffer : "";
}

// Every message waiting in the ring, as bytes.
std::vector<Bytes> drain(win::midiIn& in) {
    // Taking a message removes it, so a second call shows only what arrived since.
    std::vector<Bytes> out;
    float v;
    while (in.kout(v, 0)) out.push_back(bytesOf(v));
    return out;
}

std::vector<float> tableValues(float handle) {
    // Copies the values, so they stay valid whatever happens to the table; an unknown handle gives
    // an empty list.
    table_storage* t = Tablemanager.lookup(handle);
    if (!t) return {};
    return std::vector<float>(t->data, t->data + t->size);
}

class WinMidi : public ::testing::Test {
protected:
    // The tests number devices from 0 and one expects none at all, so no endpoint of an earlier
    // test may remain.
    void SetUp() override {
        OrvMIDIUseLoopback();
        OrvWinMMHoldLongOutput(false);
    }
    // Needed even after a test that ends early: a hold left on would stall the long output of
    // later tests.
    void TearDown() override { OrvWinMMHoldLongOutput(false); }
    static void inject(MIDIEndpointRef source, const Bytes& bytes, MIDITimeStamp time = 0) {
        OrvLoopbackInjectBytes(source, bytes.data(), (unsigned)bytes.size(), time);
    }
};

TEST_F(WinMidi, ShortMessagesArriveByTheirBytesWithoutActiveSensingOrClock) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    win::midiIn in;
    in.kin(1.0f, 1);
    // Program change 0xC0 takes a single data byte, so 0x05 completes it and its third place reads
    // 0. The 0xFE and 0xF8 bytes between the messages must not disturb them.
    inject(src, {0x90, 0x3C, 0x64, 0xFE, 0xF8, 0xC0, 0x05, 0xFE, 0x80, 0x3C, 0x00});
    EXPECT_EQ(drain(in), (std::vector<Bytes>{{0x90, 0x3C, 0x64, 0}, {0xC0, 0x05, 0, 0}, {0x80, 0x3C, 0, 0}}));

    in.kin(0.0f, 2);  // the clock passes, active sensing still not
    inject(src, {0xF8, 0xFE});
    EXPECT_EQ(drain(in), (std::vector<Bytes>{{0xF8, 0, 0, 0}}));

    in.kin(0.0f, 1);  // closed: nothing arrives
    inject(src, {0x90, 0x3C, 0x64});
    EXPECT_TRUE(drain(in).empty());
}

TEST_F(WinMidi, ThreadDeliveringWhileTheEngineTakesLosesNothing) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    win::midiIn in;
    in.kin(1.0f, 1);
    const int count = 2000;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (int i = 0; i < count; i++) {
            inject(src, {0x90, (unsigned char)(i & 0x7F), 0x40});
            // A break after every 64 notes, at i = 63, 127 and so on, gives the taking side a
            // chance to empty the ring.
            if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done.store(true);
    });
    int notes = 0;
    float v;
    while (!done.load()) {
        while (in.kout(v, 0)) notes++;
        std::this_thread::yield();
    }
    // Notes can arrive between the last empty take and the done flag. After the join no more can
    // come, so one final pass collects the rest.
    driver.join();
    while (in.kout(v, 0)) notes++;
    // A full ring refuses arrivals and counts them; none is lost unseen.
    EXPECT_EQ(notes + (int)in.droppedMessages, count);
    // Without this, a run in which every note was dropped would satisfy the sum above.
    EXPECT_GT(notes, 0);
}

TEST_F(WinMidi, TimeOutputIsSecondsSinceTheStart) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    win::midiIn in;
    in.kin(1.0f, 1);
    // The stamp lies 1500 ms ahead. If 20 ms have passed since the start, the time output gives
    // 1.52; the upper bound allows 100 ms between start and injection.
    inject(src, {0x90, 0x3C, 0x64}, MIDIGetCurrentTime() + 1500);
    float v = 0, t = 0;
    ASSERT_TRUE(in.kout(v, 0));
    ASSERT_TRUE(in.kout(t, 1));
    EXPECT_GE(t, 1.5f);
    EXPECT_LT(t, 1.6f);
}

TEST_F(WinMidi, SysexArrivesAsATableAndItsBufferIsAddedAgain) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    win::midiIn in;
    in.kin(1.0f, 1);
    Bytes sysex = {0xF0};
    // One start byte, 18 data bytes and the end byte make the 20 values expected below.
    for (int i = 1; i < 19; i++) sysex.push_back((unsigned char)i);
    sysex.push_back(0xF7);
    // More blocks than the five buffers: each is handed back and added again.
    for (int round = 0; round < 7; round++) {
        // A different first data byte each round shows that the table holds this block and not the
        // content of an earlier one.
        sysex[1] = (unsigned char)round;
        inject(src, sysex);
        float v = 0;
        ASSERT_TRUE(in.kout(v, 0)) << round;
        std::vector<float> values = tableValues(v);
        ASSERT_EQ(values.size(), 20u);
        EXPECT_EQ(values.front(), 240.0f);
        EXPECT_EQ(values[1], (float)round);
        EXPECT_EQ(values.back(), 247.0f);
    }
    EXPECT_EQ(in.callbackResult.load(), MMSYSERR_NOERROR);
}

TEST_F(WinMidi, SysexSplitOverPacketsIsOneBlock) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    win::midiIn in;
    in.kin(1.0f, 1);
    // Without 0xF7 the block stays open over the packet's end. The next packet finishes it and
    // goes on with a note, which must come out as a message of its own after the table.
    inject(src, {0xF0, 0x01, 0x02});
    inject(src, {0x03, 0xF7, 0x90, 0x3C, 0x64});
    float v = 0;
    ASSERT_TRUE(in.kout(v, 0));
    EXPECT_EQ(tableValues(v), (std::vector<float>{240, 1, 2, 3, 247}));
    EXPECT_EQ(drain(in), (std::vector<Bytes>{{0x90, 0x3C, 0x64, 0}}));
}

TEST_F(WinMidi, DriverErrorIsReportedOnceAtTheNextInputOrCommand) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    win::midiIn in;
    in.kin(1.0f, 1);
    inject(src, {0x40, 0x41});  // data bytes without a status
    // The injecting side learns nothing; the error waits for the object's next call. The two stray
    // bytes give one report, and the repeated call shows that it has been cleared.
    EXPECT_EQ(thrown([&] { in.kin(1.0f, 2); }),
              "midiIn:: received wrong MIDI (probably continues messages)- start midiIn, then send a 'systemReset' "
              "message (or turn your device off&on).");
    EXPECT_EQ(thrown([&] { in.kin(1.0f, 2); }), "");
    EXPECT_EQ(in.isOpen, 1);  // the input keeps running

    inject(src, {0x40});
    // A command reports the pending error too, with a wording of its own.
    EXPECT_EQ(thrown([&] { reply(in, "setport 0"); }),
              "midiIn:: received wrong midi, probably following continuous messages - start midiIn, then turn your "
              "device off and on.");
    EXPECT_EQ(reply(in, "getport"), "0");
}

TEST_F(WinMidi, DeviceNumbersBeyondTheCountAreRefused) {
    OrvLoopbackAddSource("keys");
    OrvLoopbackAddDestination("synth");
    win::midiIn in;
    win::midiOut out;
    const char* inText = "midiIn: that devicenumber does not exist on this system.";
    const char* outText = "MidiOut:: this devicenumber doesn't exist.";
    // Direct calls and text commands are both tried, since each must refuse the number with the
    // same text.
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { in.setport(1); }, inText},
        {[&] { reply(in, "setport 1"); }, inText},
        {[&] { reply(in, "setport -1"); }, inText},
        {[&] { out.setport(1); }, outText},
        {[&] { out.setport((unsigned)-2); }, outText},
        {[&] { reply(out, "setport 1"); }, outText},
    };
    // With one device on each side only 0 exists, so 1 is the first number beyond.
    for (auto& c : cases) EXPECT_EQ(thrown(c.call), c.text);
    // For an output -1 is the default device, WinMM's MIDI mapper, and so accepted; for an input
    // the same number is refused above.
    EXPECT_EQ(thrown([&] { out.setport((unsigned)-1); }), "");
    EXPECT_EQ(reply(out, "getport"), "-1");
}

TEST_F(WinMidi, SetportOfAnOpenInputReopensOnTheNewDevice) {
    MIDIEndpointRef a = OrvLoopbackAddSource("first");
    MIDIEndpointRef b = OrvLoopbackAddSource("second");
    win::midiIn in;
    EXPECT_EQ(reply(in, "getname 1"), "second");
    EXPECT_EQ(reply(in, "getname 2"), "");
    in.kin(1.0f, 1);
    // Input 0 selects the device while the input is open. From here on only the second source may
    // be heard, without another start.
    in.kin(1.0f, 0);
    EXPECT_EQ(reply(in, "getport"), "1");
    inject(a, {0x90, 1, 1});
    inject(b, {0x90, 2, 2});
    EXPECT_EQ(drain(in), (std::vector<Bytes>{{0x90, 2, 2, 0}}));
}

TEST_F(WinMidi, StartWithoutDevicesThrowsTheWinMMText) {
    win::midiIn in;
    EXPECT_EQ(thrown([&] { in.kin(1.0f, 1); }), "midiIn:: The specified device identifier is out of range.");
    // A failed start must leave the object closed.
    EXPECT_EQ(in.isOpen, 0);
}

TEST_F(WinMidi, OutputSendsShortMessagesAndTablesByTheirBytes) {
    MIDIEndpointRef first = OrvLoopbackAddDestination("first");
    MIDIEndpointRef second = OrvLoopbackAddDestination("second");
    win::midiOut out;
    EXPECT_EQ(reply(out, "getname 0"), "first");
    // No start was given: a message at input 2 opens the output by itself.
    out.kin(msg(0x90, 0x3C, 0x64), 2);  // the mapper: the first destination
    // The digits after # are the bytes in hex, C0 05 00; the last one is not sent.
    reply(out, "#C00500");               // program change: two bytes
    // 1.0 is 0x3F800000, in memory 00 00 80 3F: its first byte is below 0x80 and so no status.
    out.kin(1.0f, 2);                    // no status byte: nothing is sent
    EXPECT_EQ(OrvLoopbackTakeSent(first), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xC0, 0x05}}));

    out.kin(1.0f, 0);  // the open output moves to the second destination
    // A sysex table holds one byte per float: 240 is 0xF0 and 247 is 0xF7. Its handle goes to the
    // same input as short messages.
    table_storage* t = new table_storage();
    t->data = new float[4]{240, 1, 2, 247};
    t->size = 4;
    float handle = Tablemanager.tableAdd(t);
    out.kin(handle, 2);
    // The table is gone before the sent bytes are looked at, so kin() must be finished with it
    // when it returns. It leaves the manager before it is freed, so no handle leads to freed
    // memory.
    Tablemanager.tableRemoveDirectly(t);
    free_table(t);
    EXPECT_EQ(OrvLoopbackTakeSent(second), (std::vector<Bytes>{{0xF0, 1, 2, 0xF7}}));
    EXPECT_TRUE(OrvLoopbackTakeSent(first).empty());
}

TEST_F(WinMidi, AnOutputThatCannotOpenThrowsOnceUntilResetOrNewDevice) {
    win::midiOut out;
    const std::string text =
        "midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. "
        "Playback is unblocked by a reset (2nd input) or selecting another port.";
    EXPECT_EQ(thrown([&] { out.kin(msg(0x90, 1, 1), 2); }), text);
    // The first failure blocks playback, so a stream of messages does not throw the same text for
    // each one.
    EXPECT_EQ(thrown([&] { out.kin(msg(0x90, 1, 1), 2); }), "");
    out.kin(0.0f, 1);
    EXPECT_EQ(thrown([&] { out.kin(msg(0x90, 1, 1), 2); }), text);
    // Selecting a port lifts the block even when it is the one already set: -1 is also the initial
    // port.
    out.kin(-1.0f, 0);
    EXPECT_EQ(thrown([&] { out.kin(msg(0x90, 1, 1), 2); }), text);
    char help[2048];
    out.helptext(help);
    EXPECT_NE(strstr(help, "-1:* Default device\n"), nullptr);
}

TEST_F(WinMidi, SendingBeforeStartThrows) {
    OrvLoopbackAddDestination("synth");
    win::midiOut out;
    const char data[2] = {(char)0xF0, (char)0xF7};
    const char* text = "MidiOut:: you have to start this device before you can play MIDI.";
    // Unlike kin(), these two methods do not open the output themselves.
    EXPECT_EQ(thrown([&] { out.MidiShortOutput(0x90); }), text);
    EXPECT_EQ(thrown([&] { out.MidiLongOutput(data, 2); }), text);
}

TEST_F(WinMidi, AHeldSysexIsGivenUpAfterFiveMillisecondsPerByte) {
    MIDIEndpointRef dest = OrvLoopbackAddDestination("synth");
    win::midiOut out;
    out.open();
    // 100 bytes at 5 ms each give a wait of 500 ms. The lower bound below leaves a little slack
    // for timing, the upper one much more for a slow machine.
    std::vector<char> block(100, 1);
    block.front() = (char)0xF0;
    block.back() = (char)0xF7;
    OrvWinMMHoldLongOutput(true);
    auto start = std::chrono::steady_clock::now();
    // Giving up is not reported as an error: the call simply returns once its time is over.
    EXPECT_EQ(thrown([&] { out.MidiLongOutput(block.data(), block.size()); }), "");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.45);
    EXPECT_LT(waited, 3.0);
    // The header must be out of the queue and unprepared, or it could not be used again for the
    // next block.
    EXPECT_EQ(out.sysexHeader.dwFlags & (MHDR_INQUEUE | MHDR_PREPARED), 0u);
    EXPECT_TRUE(OrvLoopbackTakeSent(dest).empty());

    OrvWinMMHoldLongOutput(false);  // the output still works
    out.MidiLongOutput(block.data(), block.size());
    // Exactly one block: the one given up must not turn up late beside the new one.
    EXPECT_EQ(OrvLoopbackTakeSent(dest).size(), 1u);
}

TEST_F(WinMidi, TheWindowsFactoryBuildsTheWinMMForms) {
    // The factory hands out base class pointers, so only the casts below show which form was
    // built.
    std::unique_ptr<Baseclass> in(giveobject("midiIn", nullptr));
    std::unique_ptr<Baseclass> out(giveobject("midiOut", nullptr));
    EXPECT_NE(dynamic_cast<win::midiIn*>(in.get()), nullptr);
    EXPECT_EQ(dynamic_cast<win::midiOut*>(out.get())->port, -1);
}

}  // namespace
