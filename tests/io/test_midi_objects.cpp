// midiIn, midiOut, midiMessage and voiceAllocator over the loopback back-end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MidiObjects.h"
#include "Tables.h"
#include "coremidi/CoreMIDILoopback.h"

namespace {

// Packs up to three bytes into the float that travels on the wires; the fourth byte is 0. The
// float is only a carrier for the bits, so tests look at it through bytesOf() rather than by
// value: msg(0x90, 60, 100) reads back as 0x90, 60, 100, 0.
float msg(int status, int d1 = 0, int d2 = 0) {
    const unsigned char b[3] = {(unsigned char)status, (unsigned char)d1, (unsigned char)d2};
    return midiValue(midiPack(b, 3));
}

std::vector<unsigned char> bytesOf(float v) {
    unsigned char b[4];
    memcpy(b, &v, 4);
    return {b, b + 4};
}

// The objects report errors by throwing a const char*. An empty result means nothing was thrown,
// which some tests assert; another exception type passes through and fails the test.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* t) {
        return t;
    }
    return "";
}

// One buffer carries the command in and the answer out, so it has the full 2048 bytes of a reply.
// The return value of conversate tells whether an answer was written; since an unwritten and an
// empty answer both give "" here, tests that care pass wrote.
std::string reply(Baseclass& o, const char* command, bool* wrote = nullptr) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command);
    bool w = o.conversate(buffer);
    if (wrote) *wrote = w;
    return w ? buffer : "";
}

// A registered table of byte values, removed with the fixture.
struct Table {
    table_storage* t = new table_storage();
    float handle;
    // The table must be registered for its handle to be found by the objects. Table owns t, and a
    // copy would free it twice, so it stays where it is built.
    explicit Table(std::vector<float> values) {
        t->data = new float[values.size() + 1];
        t->size = (int)values.size();
        std::copy(values.begin(), values.end(), t->data);
        handle = Tablemanager.tableAdd(t);
    }
    ~Table() {
        Tablemanager.tableRemoveDirectly(t);
        free_table(t);
    }
    // Read through t each time, because an object may replace the contents: the sysex converter
    // test starts with an empty table and ends with four values.
    std::vector<float> values() const { return std::vector<float>(t->data, t->data + t->size); }
};

class MidiObjects : public ::testing::Test {
protected:
    void SetUp() override { OrvMIDIUseLoopback(); }
    void inject(MIDIEndpointRef src, std::vector<unsigned char> bytes) {
        OrvLoopbackInjectBytes(src, bytes.data(), (unsigned)bytes.size(), 0);
    }
};

}  // namespace

// ---- midiMessage ----

TEST(MidiMessageObject, ComposeSetsBytesAndSendsOnTrigger) {
    midiMessage m;
    EXPECT_EQ(4u, m.kins);
    EXPECT_EQ(1u, m.kouts);
    EXPECT_FALSE(m.kin(144.0f, 0));
    EXPECT_FALSE(m.kin(60.0f, 1));
    // 356 is 0x164, so its low 8 bits are 0x64, the third byte expected below.
    EXPECT_FALSE(m.kin(100.0f + 256.0f, 2));  // low 8 bits
    EXPECT_TRUE(m.kin(1.0f, 3));
    float v = 0;
    ASSERT_TRUE(m.kout(v, 0));
    EXPECT_EQ((std::vector<unsigned char>{0x90, 0x3C, 0x64, 0x00}), bytesOf(v));
    EXPECT_FALSE(m.kin(0.0f, 2));  // only the changed byte is sent again
    m.kin(1.0f, 3);
    m.kout(v, 0);
    EXPECT_EQ((std::vector<unsigned char>{0x90, 0x3C, 0x00, 0x00}), bytesOf(v));
}

TEST(MidiMessageObject, ExtractGivesTheBytesTheMessageHas) {
    struct Case { float in; std::vector<int> ports; std::vector<float> values; };
    // Output 3 fires for each message with the value 0, as the sign that it is complete, while the
    // data outputs fire only for bytes the message has: 0xC2 has one data byte, so output 2 stays
    // silent, and 0xF8 has none.
    const Case cases[] = {
        {msg(0xC2, 7), {0, 1, 3}, {194, 7, 0}},
        {msg(0x90, 60, 100), {0, 1, 2, 3}, {144, 60, 100, 0}},
        {msg(0xF8), {0, 3}, {248, 0}},
    };
    midiMessage m;
    m.conversate((char*)std::string("_UP").data());
    ASSERT_EQ(midiMessage::EXTRACT, m.form());
    EXPECT_EQ(1u, m.kins);
    EXPECT_EQ(4u, m.kouts);
    for (const Case& c : cases) {
        ASSERT_TRUE(m.kin(c.in, 0));
        std::vector<int> ports;
        std::vector<float> values;
        for (unsigned p = 0; p < 4; p++) {
            float v = -1;
            if (m.kout(v, p)) {
                ports.push_back((int)p);
                values.push_back(v);
            }
        }
        EXPECT_EQ(c.ports, ports);
        EXPECT_EQ(c.values, values);
    }
    EXPECT_EQ("midiMessage:: 1st input: this input is not a valid midi Message.", thrown([&] { m.kin(msg(0x40, 1, 2), 0); }));
    EXPECT_EQ("midiMessage:: 1st input: this input is not a valid midi Message.", thrown([&] { m.kin(msg(0xF0, 1, 2), 0); }));
    Table t({0xF0, 0xF7});
    EXPECT_FALSE(m.kin(t.handle, 0)) << "a sysex table is ignored";
}

TEST(MidiMessageObject, FormsChangeWithUpAndDown) {
    midiMessage m;
    struct Step { const char* command; midiMessage::Form form; unsigned kins, kouts; };
    // The forms lie in a row, COMPOSE, EXTRACT, SYSEX, and a step past either end stays put, as
    // the first _DWN and the third _UP show. Input and output counts change with the form.
    const Step steps[] = {
        {"_DWN", midiMessage::COMPOSE, 4, 1}, {"_UP", midiMessage::EXTRACT, 1, 4}, {"_UP", midiMessage::SYSEX, 3, 2},
        {"_UP", midiMessage::SYSEX, 3, 2},    {"_DWN", midiMessage::EXTRACT, 1, 4}, {"_DWN", midiMessage::COMPOSE, 4, 1},
    };
    for (const Step& s : steps) {
        bool wrote = true;
        reply(m, s.command, &wrote);
        EXPECT_FALSE(wrote);
        EXPECT_EQ(s.form, m.form()) << s.command;
        EXPECT_EQ(s.kins, m.kins);
        EXPECT_EQ(s.kouts, m.kouts);
    }
}

TEST(MidiMessageObject, SysexConverterCopiesIntoAndSendsTheConnectedTable) {
    midiMessage m;
    reply(m, "_UP");
    reply(m, "_UP");
    Table target({});
    Table incoming({0xF0, 0x43, 0x10, 0xF7});
    float v = 0;
    EXPECT_FALSE(m.kin(incoming.handle, 0)) << "no table connected yet";
    EXPECT_FALSE(m.kin(1.0f, 2));
    EXPECT_FALSE(m.kin(target.handle, 1));
    ASSERT_TRUE(m.kin(incoming.handle, 0));
    EXPECT_EQ(incoming.values(), target.values());
    EXPECT_FALSE(m.kout(v, 0));
    ASSERT_TRUE(m.kout(v, 1));
    EXPECT_EQ(1.0f, v);
    EXPECT_TRUE(m.kin(target.handle, 0)) << "its own table is left as it is";
    EXPECT_EQ(incoming.values(), target.values());
    ASSERT_TRUE(m.kin(1.0f, 2));
    ASSERT_TRUE(m.kout(v, 0));
    // Compared as bits because a handle is a bit pattern in a float: if it happened to be a NaN,
    // == would fail even for equal handles.
    EXPECT_EQ(midiBits(target.handle), midiBits(v));
    EXPECT_FALSE(m.kout(v, 1));
    EXPECT_FALSE(m.kin(msg(0x90, 1, 2), 0)) << "a short message is no table";

    EXPECT_EQ("midiMessage: this input is for tables only.", thrown([&] { m.kin(5.0f, 1); }));
    Table other({1});
    // The throw is a warning, not a refusal: the connection has already been switched, so the
    // trigger that follows sends the new table.
    EXPECT_EQ("midiMessage ::1st input: WARNING: you have connected 2 or more tables to here. The last table is used; "
              "after any disconnect, none is used.",
              thrown([&] { m.kin(other.handle, 1); }));
    m.kin(1.0f, 2);
    m.kout(v, 0);
    EXPECT_EQ(midiBits(other.handle), midiBits(v)) << "the last table is used";
    m.kin(0.0f, 1);
    EXPECT_FALSE(m.kin(1.0f, 2)) << "disconnected";
    m.kin(target.handle, 1);
    reply(m, "_DWN");
    reply(m, "_UP");
    EXPECT_FALSE(m.kin(1.0f, 2)) << "leaving the form disconnects";
}

TEST(MidiMessageObject, TooltipsFollowTheForm) {
    midiMessage m;
    struct Case { int ups, kind, port; const char* text; };
    // Kind 2 asks for an input text and 3 for an output text; another kind, or a port the form
    // does not have, leaves an empty text.
    const Case cases[] = {
        {0, 2, 0, "first (status) byte"}, {0, 2, 3, "get output"}, {0, 3, 0, "midiMessage output"}, {0, 3, 1, ""},
        {1, 2, 0, "midiMessage input"},   {1, 3, 1, "second (data) byte (if any)"}, {1, 3, 3, "done"},
        {2, 2, 2, "convert table to midiMessage"}, {2, 3, 1, "received sysex into the table - trigger"}, {2, 0, 0, ""},
    };
    for (const Case& c : cases) {
        midiMessage o;
        for (int i = 0; i < c.ups; i++) reply(o, "_UP");
        char out[2048] = "";
        o.tooltips(out, c.kind, c.port);
        EXPECT_STREQ(c.text, out);
    }
}

// ---- midiIn ----

TEST_F(MidiObjects, MidiInDeliversOneMessagePerPollWithItsTime) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    midiIn in;
    EXPECT_TRUE(in.isK_Osc());
    EXPECT_EQ(3u, in.kins);
    EXPECT_EQ(2u, in.kouts);
    in.kin(1.0f, 1);
    const unsigned char on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
    // Stamps are milliseconds and output 1 gives seconds since the start: 2500 after startStamp
    // reads as 2.5. startStamp is read only after input 1 has started the object.
    OrvLoopbackInjectBytes(src, on, 3, in.startStamp + 2500);
    OrvLoopbackInjectBytes(src, off, 3, in.startStamp + 3000);
    float v = 0, t = 0;
    ASSERT_TRUE(in.kout(v, 0));
    EXPECT_EQ((std::vector<unsigned char>{0x90, 60, 100, 0}), bytesOf(v));
    ASSERT_TRUE(in.kout(t, 1));
    EXPECT_FLOAT_EQ(2.5f, t);
    // A successful poll of output 0 takes one message from the queue and makes its time available
    // on output 1; a failed poll withdraws that time.
    ASSERT_TRUE(in.kout(v, 0));
    EXPECT_EQ((std::vector<unsigned char>{0x80, 60, 0, 0}), bytesOf(v));
    EXPECT_FALSE(in.kout(v, 0));
    EXPECT_FALSE(in.kout(t, 1)) << "no time without a message";
    in.kin(0.0f, 1);
    OrvLoopbackInjectBytes(src, on, 3, 0);
    EXPECT_FALSE(in.kout(v, 0)) << "stopped";
}

TEST_F(MidiObjects, MidiInClockFilter) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    midiIn in;
    in.kin(1.0f, 1);
    // 0xF8 is the clock and 0xFA is start, so the filter, on by default, must drop only the clock
    // and not the whole class of one-byte messages.
    inject(src, {0xF8, 0xFA});
    float v = 0;
    ASSERT_TRUE(in.kout(v, 0));
    EXPECT_EQ(0xFA, bytesOf(v)[0]) << "clock dropped";
    EXPECT_FALSE(in.kout(v, 0));
    in.kin(0.0f, 2);
    inject(src, {0xF8});
    ASSERT_TRUE(in.kout(v, 0));
    EXPECT_EQ(0xF8, bytesOf(v)[0]);
}

TEST_F(MidiObjects, MidiInCommands) {
    OrvLoopbackAddSource("one", "Acme", "K");
    MIDIEndpointRef two = OrvLoopbackAddSource("two", "Acme", "K");
    midiIn in;
    bool wrote = false;
    EXPECT_EQ("Acme K two", reply(in, "getname 1", &wrote));
    EXPECT_TRUE(wrote);
    EXPECT_EQ("", reply(in, "getname 2", &wrote));
    EXPECT_TRUE(wrote);
    EXPECT_EQ("", reply(in, "getname -1"));
    EXPECT_EQ("0", reply(in, "getport"));
    EXPECT_EQ("", reply(in, "setport 1", &wrote));
    EXPECT_FALSE(wrote);
    EXPECT_EQ("1", reply(in, "getport"));
    for (const char* bad : {"setport 2", "setport -1"})
        EXPECT_EQ("MidiIn:: this devicenumber doesn't exist.", thrown([&] { reply(in, bad); })) << bad;
    EXPECT_EQ("MidiIn:: this devicenumber doesn't exist.", thrown([&] { in.kin(-2.0f, 0); }));
    EXPECT_EQ("MidiIn:: this devicenumber doesn't exist.", thrown([&] { in.kin(2.0f, 0); }));
    EXPECT_EQ("", reply(in, "_anything", &wrote));
    EXPECT_FALSE(wrote);

    in.kin(1.0f, 1);
    inject(two, {0x90, 0x3C, 0x64, 0xC1, 0x05, 0xF8});
    // Filtering happens on arrival: the first 0xF8 is gone for good although the filter is off
    // before anything is read, so just one clock byte is left to find.
    in.kin(0.0f, 2);
    inject(two, {0xF8});
    EXPECT_EQ("#903c64", reply(in, "get"));
    EXPECT_EQ("#c10500", reply(in, "get"));
    float v = 0;
    ASSERT_TRUE(in.kout(v, 0)) << "get and output 0 read one ring";
    EXPECT_EQ(0xF8, bytesOf(v)[0]);
    EXPECT_EQ("", reply(in, "get", &wrote));
    EXPECT_TRUE(wrote);
}

TEST_F(MidiObjects, MidiInFullRingKeepsWhatItHoldsAndCountsTheDrops) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    midiIn in;
    in.kin(1.0f, 1);
    // The pair of data bytes encodes i: message 200 carries 72 and 2. Reading them back shows that
    // the ring keeps the oldest 255 in order and that the 45 which came too late are the ones
    // dropped.
    for (int i = 0; i < 300; i++) inject(src, {0x90, (unsigned char)(i % 128), (unsigned char)(1 + i / 128)});
    EXPECT_EQ(45u, in.droppedMessages);
    float v = 0;
    for (int i = 0; i < 255; i++) {
        ASSERT_TRUE(in.kout(v, 0)) << i;
        EXPECT_EQ(i % 128, bytesOf(v)[1]);
        EXPECT_EQ(1 + i / 128, bytesOf(v)[2]);
    }
    EXPECT_FALSE(in.kout(v, 0));
    inject(src, {0xC0, 1});
    EXPECT_TRUE(in.kout(v, 0)) << "room again after reading";
}

TEST_F(MidiObjects, MidiInSysexArrivesAsItsTable) {
    MIDIEndpointRef src = OrvLoopbackAddSource("keys");
    midiIn in;
    in.kin(1.0f, 1);
    inject(src, {0xF0, 0x7E, 0x00, 0x09, 0xF7});
    float v = 0;
    ASSERT_TRUE(in.kout(v, 0));
    // For a sysex, the value on output 0 is the handle of a table that holds the block, start and
    // end bytes included, one byte per element.
    table_storage* t = Tablemanager.lookup(v);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((std::vector<float>{240, 126, 0, 9, 247}), std::vector<float>(t->data, t->data + t->size));
    float time = -1;
    ASSERT_TRUE(in.kout(time, 1));
    EXPECT_EQ(0.0f, time);
    // Counted after in exists, so the difference of 1 belongs to other alone: a midiIn registers
    // one table when built, not when a sysex arrives.
    int before = Tablemanager.count();
    {
        midiIn other;
        EXPECT_EQ(before + 1, Tablemanager.count());
    }
    EXPECT_EQ(before, Tablemanager.count()) << "removed with its object";
}

TEST_F(MidiObjects, MidiInHelpAndTooltips) {
    OrvLoopbackAddSource("one", "Acme", "K");
    OrvLoopbackAddSource("two", "Acme", "K");
    midiIn in;
    reply(in, "setport 1");
    char help[2048];
    in.helptext(help);
    const char* list = strstr(help, "\n\nThe following devices are installed on this machine (*=currently selected):\n");
    // Fatal when missing, since the next line searches from list. There, list + 2 skips the two
    // leading newlines, so strchr finds the end of the heading and + 1 the first device.
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("0: Acme K one\n1:* Acme K two\n", strchr(list + 2, '\n') + 1);
    struct Case { int kind, port; const char* text; };
    const Case cases[] = {{2, 0, "select port"}, {2, 1, "start/stop"},
                          {2, 2, "inadvisable: 0=allow MIDI Clock, 1=do not allow this (default)"},
                          {3, 0, "midiMessage"}, {3, 1, "timestamp"}, {3, 2, ""}, {0, 0, ""}};
    for (const Case& c : cases) {
        char out[2048] = "";
        in.tooltips(out, c.kind, c.port);
        EXPECT_STREQ(c.text, out);
    }
}

TEST_F(MidiObjects, HelpWithManyDevicesStaysInsideTheReplyBuffer) {
    std::string longName(63, 'n');
    for (int i = 0; i < 200; i++) {
        // Three names of 63 characters and two spaces make 191 per device, so a few entries fill
        // the reply and most of the 200 have to be left out.
        OrvLoopbackAddSource(longName.c_str(), longName.c_str(), longName.c_str());
        OrvLoopbackAddDestination(longName.c_str(), longName.c_str(), longName.c_str());
    }
    midiIn in;
    midiOut out;
    for (Baseclass* o : {(Baseclass*)&in, (Baseclass*)&out}) {
        char help[2048 + 64];
        memset(help, 'x', sizeof help);
        o->helptext(help);
        EXPECT_LT(strlen(help), 2048u);
        EXPECT_EQ('\n', help[strlen(help) - 1]) << "whole entries only";
    }
}

// ---- midiOut ----

TEST_F(MidiObjects, MidiOutPlaysValuesAndHexTexts) {
    MIDIEndpointRef a = OrvLoopbackAddDestination("a");
    MIDIEndpointRef b = OrvLoopbackAddDestination("b");
    midiOut out;
    EXPECT_EQ(3u, out.kins);
    EXPECT_EQ(0u, out.kouts);
    EXPECT_FALSE(out.kin(msg(0xC0, 3, 99), 2));
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{{0xC0, 3}}), OrvLoopbackTakeSent(a));
    bool wrote = true;
    reply(out, "#903c64", &wrote);
    EXPECT_FALSE(wrote);
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{{0x90, 0x3C, 0x64}}), OrvLoopbackTakeSent(a));
    out.kin(1.0f, 0);
    reply(out, "#f80000");
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{{0xF8}}), OrvLoopbackTakeSent(b));
    EXPECT_EQ("1", reply(out, "getport"));
    // -1 stays visible as the port number although messages go to the first destination, so
    // getport tells the default device from port 0.
    out.kin(-1.0f, 0);
    EXPECT_EQ("-1", reply(out, "getport"));
    reply(out, "#b00740");
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{{0xB0, 0x07, 0x40}}), OrvLoopbackTakeSent(a))
        << "the default device is the first destination";
    EXPECT_EQ("midiOut:: a hexadecimal midiMessage such as \"#903C64\" was expected.", thrown([&] { reply(out, "#"); }));
    EXPECT_TRUE(OrvLoopbackTakeSent(a).empty());
    reply(out, "#F0E1E1");
    EXPECT_TRUE(OrvLoopbackTakeSent(a).empty()) << "no fixed length: not a short message";
}

TEST_F(MidiObjects, MidiOutRefusesDevicesThatDoNotExist) {
    OrvLoopbackAddDestination("a");
    midiOut out;
    const char* input = "midiOut: 1st control input: sorry, that device number does not exist.";
    // -0.5 would become 0, a valid port, if it were cut to an integer before the range check, so
    // the check has to see the fraction.
    for (float bad : {1.0f, -2.0f, -0.5f, 5.0f}) EXPECT_EQ(input, thrown([&] { out.kin(bad, 0); })) << bad;
    EXPECT_EQ("", thrown([&] { out.kin(0.0f, 0); }));
    EXPECT_EQ("", thrown([&] { out.kin(-1.0f, 0); }));
    // 99999999999 does not fit in 32 bits; it must be refused and not wrap around to a number that
    // might exist.
    for (const char* bad : {"setport 1", "setport -2", "setport 99999999999"})
        EXPECT_EQ("MidiOut:: this devicenumber doesn't exist.", thrown([&] { reply(out, bad); })) << bad;
    reply(out, "setport 0");
    EXPECT_EQ("0", reply(out, "getport"));
    EXPECT_EQ("", reply(out, "getname 1"));
    EXPECT_EQ("Orv loopback a", reply(out, "getname 0"));
}

TEST_F(MidiObjects, MidiOutWithoutDevicesBlocksUntilReset) {
    midiOut out;
    const char* blocked =
        "midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. Playback is unblocked "
        "by a reset (2nd input) or selecting another port.";
    // The first failure throws and sets blocked, and later messages are then dropped silently, so
    // a running patch reports the problem once. A reset clears the flag, after which the next
    // message tries again and may throw again.
    EXPECT_EQ(blocked, thrown([&] { out.kin(msg(0x90, 60, 1), 2); }));
    EXPECT_EQ(1, out.blocked);
    EXPECT_EQ("", thrown([&] { out.kin(msg(0x90, 60, 1), 2); })) << "ignored while blocked";
    out.kin(1.0f, 1);
    EXPECT_EQ(0, out.blocked);
    EXPECT_EQ(blocked, thrown([&] { out.kin(msg(0x90, 60, 1), 2); }));
    // A destination appears; a reset and the next message open the output.
    MIDIEndpointRef a = OrvLoopbackAddDestination("late");
    out.kin(1.0f, 1);
    EXPECT_EQ("midiOut:: there is no default midi out device on your system.", thrown([&] { out.kin(msg(0x90, 60, 1), 2); }))
        << "open, but nothing selected yet";
    out.kin(0.0f, 0);
    out.kin(msg(0x90, 60, 1), 2);
    EXPECT_EQ(1u, OrvLoopbackTakeSent(a).size());
}

TEST_F(MidiObjects, MidiOutSendsATableAsSysex) {
    MIDIEndpointRef a = OrvLoopbackAddDestination("a");
    midiOut out;
    Table t({240.0f, 67.9f, 16.0f, 247.0f});
    out.kin(t.handle, 2);
    EXPECT_EQ((std::vector<std::vector<unsigned char>>{{0xF0, 67, 16, 0xF7}}), OrvLoopbackTakeSent(a));
}

TEST_F(MidiObjects, MidiOutHelpListsDevicesWithTheSelection) {
    OrvLoopbackAddDestination("a", "Acme", "S");
    OrvLoopbackAddDestination("b", "Acme", "S");
    midiOut out;
    char help[2048];
    out.helptext(help);
    const char* tail = "The following devices are installed on this machine (*=currently selected):\n"
                       "-1: Default device\n0:* Acme S a\n1: Acme S b\n";
    EXPECT_NE(nullptr, strstr(help, tail)) << help;
    out.kin(-1.0f, 0);
    out.helptext(help);
    EXPECT_NE(nullptr, strstr(help, "-1:* Default device\n0: Acme S a\n1: Acme S b\n")) << help;
    const char* tips[] = {"select port", "stop & reset", "midiMessage", ""};
    for (int p = 0; p < 4; p++) {
        char o[2048] = "";
        out.tooltips(o, 2, p);
        EXPECT_STREQ(tips[p], o);
    }
}

// ---- voiceAllocator ----

namespace {
struct VoiceOut {
    bool sent;
    std::vector<int> ports;
    std::vector<float> values;
};
// Polls the outputs only if the message triggered them, and records which fired. ports and values
// run in parallel, so values[1] is the pitch for a note-on but the zero of output 3 for a
// note-off.
VoiceOut play(voiceAllocator& v, float message) {
    VoiceOut r{v.kin(message, 0), {}, {}};
    if (!r.sent) return r;
    for (unsigned p = 0; p < 4; p++) {
        float x = -1;
        if (v.kout(x, p)) {
            r.ports.push_back((int)p);
            r.values.push_back(x);
        }
    }
    return r;
}
}  // namespace

TEST(VoiceAllocator, StealsTheVoiceTakenLongestAgo) {
    voiceAllocator v;
    v.kin(2.0f, 1);
    // With two voices, 60 takes voice 0 and 62 takes voice 1; 64 takes over voice 0, the older
    // one, and 65 then takes voice 1. The channel in the status byte makes no difference to the
    // choice.
    VoiceOut a = play(v, msg(0x90, 60, 100));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), a.ports);
    EXPECT_EQ((std::vector<float>{0, 60, 100}), a.values);
    EXPECT_EQ((std::vector<float>{1, 62, 90}), play(v, msg(0x91, 62, 90)).values);
    EXPECT_EQ((std::vector<float>{0, 64, 80}), play(v, msg(0x90, 64, 80)).values) << "60 stolen";
    EXPECT_FALSE(play(v, msg(0x80, 60, 0)).sent) << "60 has no voice any more";
    EXPECT_EQ((std::vector<float>{1, 65, 70}), play(v, msg(0x90, 65, 70)).values) << "62 is now the oldest";
}

TEST(VoiceAllocator, NoteOffReleasesAndTriggersZero) {
    voiceAllocator v;
    play(v, msg(0x90, 60, 100));
    play(v, msg(0x90, 61, 100));
    // A note-on with volume 0 counts as a note-off, and the release volume 64 of the second one is
    // not passed on.
    for (float off : {msg(0x90, 60, 0), msg(0x80, 61, 64)}) {
        VoiceOut r = play(v, off);
        ASSERT_TRUE(r.sent);
        EXPECT_EQ((std::vector<int>{0, 3}), r.ports);
        EXPECT_EQ(0.0f, r.values[1]);
    }
    // A free voice is marked by start time 0 and note 255, a number outside the MIDI pitches 0 to
    // 127.
    EXPECT_EQ(0u, v.startTime[0]);
    EXPECT_EQ(255, v.note[1]);
    EXPECT_FALSE(play(v, msg(0xA0, 60, 10)).sent) << "polyphonic pressure ignored";
    EXPECT_FALSE(play(v, msg(0xC0, 1)).sent);
}

TEST(VoiceAllocator, NoteOffSearchesEverySlotAfterTheCountIsLowered) {
    voiceAllocator v;
    // Nine notes fill the nine default voices, 68 landing in voice 8. If the note-off looked at
    // only the two voices now allowed, that voice would sound for ever.
    for (int p = 60; p < 69; p++) play(v, msg(0x90, p, 1));
    v.kin(2.0f, 1);
    VoiceOut r = play(v, msg(0x80, 68, 0));
    ASSERT_TRUE(r.sent);
    EXPECT_EQ(8.0f, r.values[0]);
    EXPECT_EQ(255, v.note[8]);
}

TEST(VoiceAllocator, OrderSurvivesTheCounterWrapping) {
    voiceAllocator v;
    v.kin(3.0f, 1);
    play(v, msg(0x90, 60, 1));
    play(v, msg(0x90, 61, 1));
    play(v, msg(0x90, 62, 1));
    // Pretend many notes went by: the next stamps wrap the 32-bit counter.
    v.startTime[0] = 0xFFFFFFFDu;
    // Once stamps wrap to small numbers, picking the smallest would steal voice 0 again for 71.
    // Age has to be judged by distance from the counter, which gives voices 0, 1, 2 and then 0.
    v.startTime[1] = 0xFFFFFFFEu;
    v.startTime[2] = 0xFFFFFFFFu;
    v.counter = 0xFFFFFFFFu;
    EXPECT_EQ(0.0f, play(v, msg(0x90, 70, 1)).values[0]);
    EXPECT_EQ(1.0f, play(v, msg(0x90, 71, 1)).values[0]);
    EXPECT_EQ(2.0f, play(v, msg(0x90, 72, 1)).values[0]);
    EXPECT_EQ(0.0f, play(v, msg(0x90, 73, 1)).values[0]);
    // 0 marks a free voice, so the counter has to skip it when it wraps, or a sounding voice would
    // look free.
    for (int i = 0; i < 3; i++) EXPECT_NE(0u, v.startTime[i]);
}

TEST(VoiceAllocator, VoiceCountIsBounded) {
    voiceAllocator v;
    // NaN is neither less than 1 nor greater than 32, so a check for too small or too large would
    // let it through; the range has to be tested as what is accepted.
    for (float bad : {0.5f, 33.0f, -1.0f, std::nanf("")})
        EXPECT_EQ("voiceAllocator:: 2nd controlinput: voiceAllocator can allocate 1 to 32 voices.",
                  thrown([&] { v.kin(bad, 1); }));
    EXPECT_EQ(9, v.voices);
    v.kin(32.0f, 1);
    EXPECT_EQ(32, v.voices);
    const char* tips[2][4] = {{"midiMessage", "maximum voices", "", ""},
                              {"index of the voice", "MIDI pitch if note On", "MIDI volume if note On", "zero if note Off"}};
    for (int k = 0; k < 2; k++)
        for (int p = 0; p < 4; p++) {
            char o[2048] = "";
            v.tooltips(o, 2 + k, p);
            EXPECT_STREQ(tips[k][p], o);
        }
}
