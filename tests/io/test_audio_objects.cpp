// audioIn, audioOut, audioOutExtra and the host ports of an embedded engine:
// their buffers around one pass, their commands, texts and uniqueness.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AudioObjects.h"
#include "Factory.h"
#include "io/ScriptedAudio.h"

namespace {

// Runs f and returns the text it throws. Only const char* is caught, so an exception of another
// type escapes and fails the test. The marker for no throw is not an empty string, so a missing
// exception shows up plainly in the comparison.
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "<nothing thrown>";
}

// Sends a command the way a caller of conversate does: the object gets a writable buffer and puts
// its reply over the command. The returned bool decides whether the buffer counts as a reply,
// which keeps an empty reply, such as that to "getname 3", apart from no reply at all. Commands
// beyond 2047 characters would be cut.
std::string say(Baseclass& b, const char* command) {
    char text[2048];
    snprintf(text, sizeof text, "%s", command);
    bool replied = b.conversate(text);
    return replied ? text : "<no reply>";
}

// The buffer starts empty, so an object that writes nothing for a port yields "", which the last
// two rows of the Tooltips table expect.
std::string tip(Baseclass& b, int kind, int port) {
    char out[2048] = "";
    b.tooltips(out, kind, port);
    return out;
}

// Audio blocks for an object's ports: input c holds 1 + c + f / 1000.
struct Blocks {
    std::vector<std::vector<float>> data;
    // Points into the inner vectors of data, so these must not be resized after construction, and
    // a copied Blocks would still point at the samples of the first one.
    std::vector<float*> ptr;
    // Without the ramp the samples stay NaN. NaN equals nothing, itself included, so a sample that
    // the tested object fails to write cannot pass an ASSERT_EQ, not even one that expects
    // silence.
    Blocks(unsigned ports, unsigned frames, bool ramp) : data(ports, std::vector<float>(frames, NAN)) {
        for (unsigned c = 0; c < ports; c++) {
            if (ramp)
                for (unsigned f = 0; f < frames; f++) data[c][f] = sample(c, f);
            ptr.push_back(data[c].data());
        }
    }
    // The whole part tells the channel and the thousandths the frame: channel 2, frame 5 gives
    // 3.005. No value is 0, so a signal can't be mistaken for silence, nor one channel for
    // another.
    static float sample(unsigned c, unsigned f) { return 1.0f + (float)c + (float)f / 1000.0f; }
    // The cast is needed because C++ does not convert float** to const float** by itself.
    const float** in() { return const_cast<const float**>(ptr.data()); }
    float** out() { return ptr.data(); }
};

const unsigned FRAMES = 8;

// An interleaved device buffer whose samples start as NaN (never written).
std::vector<float> deviceBuffer(unsigned channels) { return std::vector<float>(FRAMES * channels, NAN); }

}  // namespace

TEST(AudioOut, WritesItsInputsAndSilenceOnOtherDeviceChannels) {
    struct Case {
        unsigned inputs, channels;
    };
    // With 4 inputs on 2 channels the last two inputs are dropped, with 2 inputs on 6 channels the
    // channels 2 to 5 must be zeroed, and 2 on 2 fits exactly.
    for (Case c : {Case{4, 2}, Case{2, 6}, Case{2, 2}}) {
        audioOut out;
        out.ains = c.inputs;
        out.setbuffersize(FRAMES);
        Blocks in(c.inputs, FRAMES, true);
        std::vector<float> device = deviceBuffer(c.channels);
        float* d = device.data();
        // An interleaved device has a single buffer for all channels, so the array of buffer
        // pointers has one entry, d itself. The hand-over must come before aprocess, which writes
        // through it, and it leaves ranInPass false until the pass has run.
        out.handOver(nullptr, &d, c.channels, 0);
        EXPECT_FALSE(out.ranInPass());
        out.aprocess(in.in(), nullptr);
        EXPECT_TRUE(out.ranInPass());
        for (unsigned f = 0; f < FRAMES; f++)
            for (unsigned ch = 0; ch < c.channels; ch++)
                ASSERT_EQ(device[f * c.channels + ch], ch < c.inputs ? Blocks::sample(ch, f) : 0.0f)
                    << c.inputs << " inputs, channel " << ch;
    }
}

// Seven device channels are split three ways: 0 and 1 come from audioOut, 2 to 5 from the four
// inputs of audioOutExtra, and 6 is left over and must be silent.
TEST(AudioOut, LeavesTheChannelsBehindItsInputsToAudioOutExtra) {
    audioOut out;
    audioOutExtra extra;
    out.setbuffersize(FRAMES);
    extra.setbuffersize(FRAMES);
    extra.ains = 4;
    Blocks outIn(2, FRAMES, true), extraIn(4, FRAMES, true);
    std::vector<float> device = deviceBuffer(7);
    float* d = device.data();
    out.handOver(nullptr, &d, 7, 0);
    // The offset is the number of channels audioOut fills itself, here 2, so input 0 of the extra
    // object lands on device channel 2.
    extra.handOver(nullptr, &d, 7, out.ains);
    EXPECT_EQ(extra.channelOffset, 2u);
    out.aprocess(outIn.in(), nullptr);
    // Checked between the two passes, because afterwards the extra object has overwritten the
    // channel. Still NaN here means audioOut did not zero it, unlike in the case of 2 inputs on 6
    // channels above.
    for (unsigned f = 0; f < FRAMES; f++) ASSERT_TRUE(std::isnan(device[f * 7 + 2])) << "written by audioOut";
    extra.aprocess(extraIn.in(), nullptr);
    for (unsigned f = 0; f < FRAMES; f++) {
        for (unsigned ch = 0; ch < 2; ch++) ASSERT_EQ(device[f * 7 + ch], Blocks::sample(ch, f));
        for (unsigned ch = 2; ch < 6; ch++) ASSERT_EQ(device[f * 7 + ch], Blocks::sample(ch - 2, f));
        ASSERT_EQ(device[f * 7 + 6], 0.0f);  // beyond audioOutExtra's inputs
    }
}

TEST(AudioOutExtra, LeavesChannelsBelowItsOffsetUntouched) {
    audioOutExtra extra;
    extra.setbuffersize(FRAMES);
    Blocks in(2, FRAMES, true);
    std::vector<float> device = deviceBuffer(3);
    float* d = device.data();
    // Offset 2 on a 3-channel device leaves room for one of the two inputs. If the second were
    // written too, it would land at f * 3 + 3, which is channel 0 of the next frame, and the NaN
    // check below would catch it.
    extra.handOver(nullptr, &d, 3, 2);
    extra.aprocess(in.in(), nullptr);
    for (unsigned f = 0; f < FRAMES; f++) {
        ASSERT_TRUE(std::isnan(device[f * 3 + 0]) && std::isnan(device[f * 3 + 1]));
        ASSERT_EQ(device[f * 3 + 2], Blocks::sample(0, f));  // its second input finds no channel
    }
}

TEST(AudioIn, CopiesTheDeviceChannelsAndSilencesTheRest) {
    audioIn in;
    in.aouts = 8;
    in.setbuffersize(FRAMES);
    std::vector<float> device(FRAMES * 2);
    for (unsigned f = 0; f < FRAMES; f++)
        for (unsigned ch = 0; ch < 2; ch++) device[f * 2 + ch] = Blocks::sample(ch, f);
    const float* d = device.data();
    // Handing over a buffer is not enough for audioIn to read it: while isOpen is 0 the first pass
    // must write zeros to all eight outputs, and the same buffer is heard only after isOpen is
    // set.
    in.handOver(&d, nullptr, 2, 0);
    Blocks out(8, FRAMES, false);
    in.aprocess(nullptr, out.out());
    for (unsigned c = 0; c < 8; c++)
        for (unsigned f = 0; f < FRAMES; f++) ASSERT_EQ(out.data[c][f], 0.0f) << "closed: silence";
    in.isOpen = 1;
    in.aprocess(nullptr, out.out());
    for (unsigned c = 0; c < 8; c++)
        for (unsigned f = 0; f < FRAMES; f++) ASSERT_EQ(out.data[c][f], c < 2 ? Blocks::sample(c, f) : 0.0f);
}

// The two objects number devices differently. audioOut keeps 0 for the default device, so device i
// answers to i + 1, while audioIn starts directly with device 0. A number outside the list gives
// an empty reply, not an exception.
TEST(AudioDeviceObjects, GetnameListsDevices) {
    ScriptedDevices sd{scriptedDevice("mic", 2, 0), scriptedDevice("speakers", 0, 2)};
    audioOut out;
    audioIn in;
    EXPECT_EQ(say(out, "getname 0"), "Default device");
    EXPECT_EQ(say(out, "getname 1"), "mic");
    EXPECT_EQ(say(out, "getname 2"), "speakers");
    EXPECT_EQ(say(out, "getname 3"), "");
    EXPECT_EQ(say(out, "getname -1"), "");
    EXPECT_EQ(say(in, "getname 0"), "mic");
    EXPECT_EQ(say(in, "getname 1"), "speakers");
    EXPECT_EQ(say(in, "getname 2"), "");
}

TEST(AudioDeviceObjects, SetportSelectsADeviceOrRefusesAndKeepsThePort) {
    ScriptedDevices sd{scriptedDevice("mic", 2, 0), scriptedDevice("speakers", 0, 2), scriptedDevice("usb", 2, 2)};
    audioOut out;
    // Zero asks for the default. "mic" has no outputs, so the choice falls on index 1, "speakers".
    out.setport(0);
    EXPECT_EQ(out.port, 1u);  // the first device with outputs
    // The command's number is one above the stored index, as in getname: 3 selects index 2, "usb",
    // and 1 selects index 0. With three devices, 4 would mean index 3 and is refused.
    EXPECT_EQ(say(out, "setport 3"), "<no reply>");
    EXPECT_EQ(out.port, 2u);
    EXPECT_EQ(say(out, "setport 1"), "<no reply>");
    EXPECT_EQ(out.port, 0u);  // any device, by number
    EXPECT_EQ(thrown([&] { say(out, "setport 4"); }), "audioOut:: the selected port does not exist on this system.");
    EXPECT_EQ(thrown([&] { say(out, "setport -1"); }), "audioOut:: the selected port does not exist on this system.");
    EXPECT_EQ(out.port, 0u);

    audioIn in;
    // audioIn has no default entry, so the number is the index itself: 2 is "usb" and 3 is already
    // past the end.
    EXPECT_EQ(say(in, "setport 2"), "<no reply>");
    EXPECT_EQ(in.port, 2u);
    EXPECT_EQ(thrown([&] { say(in, "setport 3"); }), "audioIn:: the selected port does not exist on this system.");
    EXPECT_EQ(thrown([&] { say(in, "setport -2"); }), "audioIn:: the selected port does not exist on this system.");
    EXPECT_EQ(in.port, 2u);
}

TEST(AudioDeviceObjects, SetbufBoundsTheBufferCount) {
    audioOut out;
    audioIn in;
    struct Case {
        Baseclass* object;
        unsigned* buffers;
        const char* refusal;
    };
    const Case cases[] = {
        {&out, &out.numberOfBuffers,
         "audioOut:: more than 12 buffers is not allowed. Doubleclick audioOut and choose less buffers."},
        {&in, &in.numberOfBuffers,
         "audioIn:: more than 12 buffers is not allowed. Doubleclick audioIn and choose less buffers."},
    };
    // Twelve is the highest count accepted and a negative one becomes 0. The count is set to 4
    // before the refused 13, so that a refusal which changed it to 0, 12 or 13 would be noticed.
    for (const Case& c : cases) {
        EXPECT_EQ(say(*c.object, "setbuf 12"), "<no reply>");
        EXPECT_EQ(*c.buffers, 12u);
        EXPECT_EQ(say(*c.object, "setbuf -3"), "<no reply>");
        EXPECT_EQ(*c.buffers, 0u);
        EXPECT_EQ(say(*c.object, "setbuf 4"), "<no reply>");
        EXPECT_EQ(thrown([&] { say(*c.object, "setbuf 13"); }), c.refusal);
        EXPECT_EQ(*c.buffers, 4u);
    }
}

TEST(AudioDeviceObjects, PageUpAndDownStepPortsWithinTwoToEight) {
    audioOut out;
    audioIn in;
    audioOutExtra extra;
    audioPlugIn plugIn(2);
    audioPlugOut plugOut(2);
    struct Case {
        Baseclass* object;
        unsigned* ports;
    };
    for (Case c : {Case{&out, &out.ains}, Case{&in, &in.aouts}, Case{&extra, &extra.ains},
                   Case{&plugIn, &plugIn.aouts}, Case{&plugOut, &plugOut.ains}}) {
        say(*c.object, "_DWN");
        EXPECT_EQ(*c.ports, 2u);
        // Ports move in steps of two. The fourth _UP finds 8 already reached and must stay there,
        // and the following _DWN must give 6, which shows that the extra key press was not
        // counted.
        for (unsigned want : {4u, 6u, 8u, 8u}) {
            say(*c.object, "_UP");
            EXPECT_EQ(*c.ports, want);
        }
        say(*c.object, "_DWN");
        EXPECT_EQ(*c.ports, 6u);
    }
}

TEST(AudioDeviceObjects, ANullTextAsksWhetherTheDeviceIsOpen) {
    audioOut out;
    audioIn in;
    // A null pointer carries no command and leaves no room for a reply, so the return value alone
    // is the answer. Setting isOpen by hand stands for an open device here.
    EXPECT_FALSE(out.conversate(nullptr));
    EXPECT_FALSE(in.conversate(nullptr));
    out.isOpen = 1;
    in.isOpen = 1;
    EXPECT_TRUE(out.conversate(nullptr));
    EXPECT_TRUE(in.conversate(nullptr));
}

TEST(AudioDeviceObjects, OnePerProcessUntilDeleted) {
    ScriptedDevices sd{scriptedDevice("speakers", 0, 2)};
    struct Case {
        const char* name;
        const char* refusal;
    };
    const Case cases[] = {
        {"audioIn",
         "you can only have one audioIn - select the existing audioIn object and press PAGE_UP to get more outputs."},
        {"audioOut",
         "you can only have one audioOut - doubleclick on the existing audioOut to select an ASIO driver and select "
         "this object and press PAGE_UP to get more outputs."},
    };
    char folder[] = ".";
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> first(giveobject(c.name, folder));
        ASSERT_TRUE(first) << c.name;
        EXPECT_EQ(thrown([&] { giveobject(c.name, folder); }), c.refusal);
        // The registry holds a StreamDevice pointer and the test a Baseclass pointer. These can be
        // different addresses within one object, so dynamic_cast to void* is used to get the start
        // of the whole object before comparing.
        StreamDevice* end = strcmp(c.name, "audioIn") == 0 ? ASIOcenter.audioInObject : ASIOcenter.audioOutObject;
        void* registered = end ? dynamic_cast<void*>(end) : nullptr;
        EXPECT_EQ(registered, first.get()) << "the refused one leaves the first registered";
        // Deleting the object must clear its registration, or the next giveobject would be refused
        // as a second one. The replacement is deleted at the end of each round, so the next name
        // also starts with nothing registered.
        first.reset();
        EXPECT_EQ(ASIOcenter.audioInObject, nullptr);
        EXPECT_EQ(ASIOcenter.audioOutObject, nullptr);
        std::unique_ptr<Baseclass> again(giveobject(c.name, folder));
        EXPECT_TRUE(again) << c.name;
    }
    // audioOutExtra has no such limit: a second one is built without an exception and takes over
    // the registration.
    std::unique_ptr<Baseclass> a(giveobject("audioOutExtra", folder)), b(giveobject("audioOutExtra", folder));
    EXPECT_EQ(ASIOcenter.audioOutExtraObject.load(), b.get());
}

TEST(AudioDeviceObjects, FactoryAudioOutWithoutAnOutputDeviceKeepsPortZero) {
    ScriptedDevices sd{scriptedDevice("mic", 2, 0)};
    char folder[] = ".";
    // There is no device with outputs to fall back on, yet building the object must succeed, so
    // that a patch can still be made on such a machine.
    std::unique_ptr<Baseclass> out(giveobject("audioOut", folder));
    ASSERT_TRUE(out);
    EXPECT_EQ(static_cast<audioOut*>(out.get())->port, 0u);
}

TEST(AudioDeviceObjects, Tooltips) {
    audioOut out;
    audioIn in;
    audioPlugIn plugIn(2);
    audioPlugOut plugOut(2);
    controlPlugIn k;
    struct Case {
        Baseclass* object;
        int kind, port;
        const char* text;
    };
    // Port numbers in the texts count from zero. The device objects call their first two ports
    // left and right, while the host ports are numbered from the first one on. The last two rows
    // ask for a kind of port the object has no text for.
    const Case cases[] = {
        {&out, PORT_AIN, 0, "left input"},   {&out, PORT_AIN, 1, "right input"},
        {&out, PORT_AIN, 5, "input nr. 5"},  {&in, PORT_AOUT, 0, "left output"},
        {&in, PORT_AOUT, 1, "right output"}, {&in, PORT_AOUT, 2, "output nr. 2"},
        {&plugIn, PORT_AOUT, 0, "output nr. 0"}, {&plugOut, PORT_AIN, 3, "input nr. 3"},
        {&k, PORT_KOUT, 0, "Parameter 0"},   {&k, PORT_KOUT, 8, "midiEvents from the host"},
        {&out, PORT_AOUT, 0, ""},            {&in, PORT_AIN, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tip(*c.object, c.kind, c.port), c.text) << c.kind << "/" << c.port;
}

TEST(HostPorts, PlugInCopiesHostChannelsAndSilencesTheRest) {
    // Three counts differ on purpose: the host gives 3 channels, the plug-in was made for 2 and
    // the object has 4 outputs. Only outputs 0 and 1 carry a signal; the host's third channel is
    // not passed on.
    audioPlugIn plugIn(2);
    plugIn.aouts = 4;
    plugIn.setbuffersize(FRAMES);
    Blocks host(3, FRAMES, true);
    plugIn.handOver(host.in(), nullptr, 3, 0);  // more host channels than the plug-in has
    Blocks out(4, FRAMES, false);
    plugIn.aprocess(nullptr, out.out());
    for (unsigned c = 0; c < 4; c++)
        for (unsigned f = 0; f < FRAMES; f++) ASSERT_EQ(out.data[c][f], c < 2 ? Blocks::sample(c, f) : 0.0f);
}

TEST(HostPorts, PlugOutFillsEveryHostChannel) {
    audioPlugOut plugOut(4);
    plugOut.setbuffersize(FRAMES);
    Blocks in(2, FRAMES, true);
    Blocks host(4, FRAMES, false);
    // Host buffers are planar, with one pointer per channel, unlike the single interleaved buffer
    // of a device. Channels 2 and 3 have no input and must be written as zeros.
    plugOut.handOver(nullptr, host.out(), 4, 0);
    EXPECT_FALSE(plugOut.ranInPass());
    plugOut.aprocess(in.in(), nullptr);
    EXPECT_TRUE(plugOut.ranInPass());
    for (unsigned c = 0; c < 4; c++)
        for (unsigned f = 0; f < FRAMES; f++) ASSERT_EQ(host.data[c][f], c < 2 ? Blocks::sample(c, f) : 0.0f);
}

TEST(HostPorts, KPatchInPassesTheLatestValueOfEachOutput) {
    controlPlugIn k;
    float v = -1.0f;
    // kout returns true only when a value arrived since it was last read. Of 0.25 and 0.75 only
    // the later survives, and reading it once uses it up.
    EXPECT_FALSE(k.kout(v, 0));
    EXPECT_TRUE(k.kin(0.25f, 0));
    EXPECT_TRUE(k.kin(0.75f, 0));
    EXPECT_TRUE(k.kout(v, 0));
    EXPECT_EQ(v, 0.75f);
    EXPECT_FALSE(k.kout(v, 0));
    EXPECT_TRUE(k.kin(3.0f, controlPlugIn::MIDI_PORT));
    EXPECT_TRUE(k.kout(v, 8));
    EXPECT_EQ(v, 3.0f);
    // Nine outputs give ports 0 to 8, the last being MIDI_PORT, so port 9 is refused.
    EXPECT_FALSE(k.kin(1.0f, 9));
    say(k, "_DWN");
    EXPECT_EQ(k.kouts, 1u);
    for (int i = 0; i < 10; i++) say(k, "_UP");
    EXPECT_EQ(k.kouts, 9u);
}

TEST(HostPorts, EmbeddedNamesBuildTheHostPortsOncePerProcess) {
    TopEngine engine(true, ".");
    EXPECT_EQ(ask(engine, "_newobj=audioIn"), "ok:0");
    EXPECT_EQ(ask(engine, "_newobj=audioOut"), "ok:1");
    EXPECT_EQ(ask(engine, "_newobj=KPatchIn"), "ok:2");
    EXPECT_NE(dynamic_cast<audioPlugIn*>(engine.module(0)), nullptr);
    EXPECT_NE(dynamic_cast<audioPlugOut*>(engine.module(1)), nullptr);
    EXPECT_NE(dynamic_cast<controlPlugIn*>(engine.module(2)), nullptr);
    // In the engine a refusal comes back as a reply with a leading underscore instead of an
    // exception.
    EXPECT_EQ(ask(engine, "_newobj=audioIn"),
              "_you can only have one audioIn - select the existing audioIn and press PAGE_UP for more outputs. Also "
              "rename the Orv2VST.dll to for example Orv2VST8.dll (which makes 8 in&outputs).");
    EXPECT_EQ(ask(engine, "_newobj=audioOut"),
              "_you can only have one audioOut - select the existing audioOut and press PAGE_UP for more outputs. "
              "Also rename the Orv2VST.dll to for example Orv2VST8.dll (which makes 8 in&outputs).");
    EXPECT_EQ(ask(engine, "_newobj=KPatchIn"),
              "_you can only have one KPatchIn in your patch. Use it only in the main patch!!!!");
    // Deleting the object frees both its number and its place as the only audioIn, so the new one
    // is 0 again.
    EXPECT_EQ(ask(engine, "_delobj=0"), "ok");
    EXPECT_EQ(ask(engine, "_newobj=audioIn"), "ok:0");
}

// A host block through an embedded engine: input to output through the
// patch, and silence on every host output when the patch has no audioOut.
TEST(HostPorts, EmbeddedEngineCarriesTheHostSignal) {
    TopEngine engine(true, ".");
    engine.setbuffersize(FRAMES);
    ASSERT_EQ(ask(engine, "_newobj=audioIn"), "ok:0");
    ASSERT_EQ(ask(engine, "_newobj=audioOut"), "ok:1");
    // Only the right output gets a wire, so the left one must be filled with zeros although
    // nothing feeds it.
    ASSERT_EQ(ask(engine, "_newwire=0,30,1,11"), "ok");  // host left into the right output
    engine.startAudio();
    Blocks hostIn(2, FRAMES, true), hostOut(2, FRAMES, false);
    engine.aprocess(hostIn.in(), hostOut.out());
    for (unsigned f = 0; f < FRAMES; f++) {
        ASSERT_EQ(hostOut.data[0][f], 0.0f);
        ASSERT_EQ(hostOut.data[1][f], Blocks::sample(0, f));
    }
    ASSERT_EQ(ask(engine, "_delobj=1"), "ok");
    // A new NaN block is used because the old one still holds the samples of the first pass, which
    // would hide whether this pass wrote anything.
    Blocks again(2, FRAMES, false);
    engine.aprocess(hostIn.in(), again.out());
    for (unsigned c = 0; c < 2; c++)
        for (unsigned f = 0; f < FRAMES; f++) ASSERT_EQ(again.data[c][f], 0.0f);
    engine.stopAudio();
}
