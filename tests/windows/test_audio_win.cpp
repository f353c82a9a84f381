// The Windows audioOut and audioIn over the scripted sound path (MME and
// DirectSound devices) and scripted controller devices (ASIO): the port
// numbering, the buffer counts, the 16-bit conversions, the waits for the
// device and the hand-over to the controller's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioObjects.h"
#include "AudioWin.h"
#include "Factory.h"
#include "PcmScripted.h"
#include "TopEngine.h"
#include "io/ScriptedAudio.h"
#include "win_test_support.h"

namespace {

// Each check builds win::audioOut or win::audioIn on the fixture's scripted devices, drives it
// block by block and compares what the device received or recorded. Output goes in through play
// and is collected with OrvScriptedPcmTakePlayed, which hands over the samples played since the
// last call, so the checks gather the pieces until enough have come. The WinAudio checks look at
// ports, counts and texts without opening a device; those of WinAudioThread open devices that run
// in real time, so they measure waits. The objects register themselves in the shared ASIOcenter,
// and the last checks run them inside a TopEngine through its text commands.
const pcm::Direction PLAYBACK = pcm::Direction::Playback;
const pcm::Direction CAPTURE = pcm::Direction::Capture;
// As 16-bit stereo this is 2048 bytes, and at 44100 Hz it lasts about 11.6 ms; the time limits and
// ring sizes below follow from these two numbers.
const unsigned FRAMES = 512;  // one device buffer

// conversate writes its answer over the command in the same buffer, so it gets a writable copy. A
// false result counts as an empty reply.
std::string reply(Baseclass& o, const std::string& command) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    return o.conversate(buffer) ? buffer : "";
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One block of FRAMES frames for audioOut's two inputs.
struct Block {
    std::vector<float> left, right;
    // Each channel holds one constant value, so a single sample is enough to tell which block a
    // device buffer came from.
    Block(float l = 0, float r = 0) : left(FRAMES, l), right(FRAMES, r) {}
};

// Plays one block; its thrown text, if any.
std::string play(win::audioOut& o, const Block& b) {
    const float* in[2] = {b.left.data(), b.right.data()};
    return thrown([&] { o.aprocess(in, nullptr); });
}

// The samples are interleaved: left at even places, right at odd ones. So frame f is found at 2 *
// f and 2 * f + 1.
std::vector<int16_t> samplesOf(const std::vector<unsigned char>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Sound-path devices: two playback devices (two MME outputs and three
// DirectSound entries) and one capture device; `asio` controller devices.
class WinAudio : public ::testing::Test {
protected:
    void SetUp() override { devices({"speakers", "headphones"}, {"microphone"}); }
    void TearDown() override {
        // The list of DirectSound devices is shared between objects, so it is read again after the
        // backend is switched off; otherwise the next check would start with this one's devices.
        OrvPcmUse("none");
        win::readDirectSoundDevices();
    }
    void devices(const std::vector<std::string>& playback, const std::vector<std::string>& capture,
                 const char* backend = "scripted") {
        // The order matters: choose the backend, give it its devices, then read the DirectSound
        // list, which is a snapshot and would otherwise still show the former devices.
        OrvPcmUse(backend);
        OrvScriptedPcmDevices(playback, capture);
        win::readDirectSoundDevices();
    }
    void asio(std::initializer_list<AudioDeviceInfo> list) {
        // The old controller is destroyed first. A single reset with the new object would
        // construct the new one while the old still exists and run the old destructor last.
        controller.reset();
        controller.reset(new ScriptedDevices(list));
    }
    // Keeps an OS value of Windows_NT in the surrounding environment from turning the default
    // output into DirectSound; the check for NT sets its own value.
    EnvSetting os{"OS", nullptr};
    std::unique_ptr<ScriptedDevices> controller{new ScriptedDevices()};
};

class WinAudioThread : public WinAudio {};

// audioOut or audioIn on a port, with the engine's block.
template <class Device>
std::unique_ptr<Device> deviceOn(unsigned port) {
    // setbuf(0) has to follow setport, because it takes the default count of the kind the port
    // selected: 20 for an MME output, 9 for DirectSound, 10 for an MME input. setport alone keeps
    // the former count.
    std::unique_ptr<Device> d(new Device());
    d->setbuffersize(FRAMES);
    d->setport(port);
    d->setbuf(0);
    return d;
}
std::unique_ptr<win::audioOut> outputOn(unsigned port) { return deviceOn<win::audioOut>(port); }
std::unique_ptr<win::audioIn> inputOn(unsigned port) { return deviceOn<win::audioIn>(port); }

// upsamp 0 into the left input of audioOut 1.
void upsampIntoAudioOut(TopEngine& e) {
    // A failing ASSERT leaves only this helper, not the check that called it. The ids matter to
    // the callers: they address upsamp as 0 and audioOut as 1.
    ASSERT_EQ(ask(e, "_newobj=upsamp"), "ok:0");
    ASSERT_EQ(ask(e, "_newobj=audioOut"), "ok:1");
    ASSERT_EQ(ask(e, "_newwire=0,30,1,10"), "ok");
}

}  // namespace

// Port 0 is the default, then come two MME ports, two DirectSound ports and the ASIO driver, six
// in all. The DirectSound list has three entries, but its entry 0 gets no port, so port 3 is entry
// 1 and port 4 is entry 2.
TEST_F(WinAudio, TwoMmeOutputsThreeDirectSoundEntriesAndOneAsioDriverGivePortsZeroToFive) {
    asio({scriptedDevice("ASIO Scripted", 2, 2)});
    win::audioOut out;
    ASSERT_EQ(win::directSoundDevices().count, 3);
    EXPECT_EQ(out.numberofdevices(), 6);
    struct Port {
        unsigned n;
        const char* name;
        int kind, device;
    };
    const Port ports[] = {
        {1, "speakers", win::MME, 0},          {2, "headphones", win::MME, 1},
        {3, "DS: speakers", win::DIRECTSOUND, 1}, {4, "DS: headphones", win::DIRECTSOUND, 2},
        {5, "ASIO Scripted", win::ASIO, 0},
    };
    EXPECT_EQ(reply(out, "getname 0"), "Default device");
    for (const Port& p : ports) {
        EXPECT_EQ(reply(out, "getname " + std::to_string(p.n)), p.name);
        reply(out, "setport " + std::to_string(p.n));
        EXPECT_EQ(out.kind, p.kind) << p.n;
        EXPECT_EQ(out.settings.device, p.device) << p.n;
        EXPECT_EQ(out.port, p.n);
    }
    EXPECT_EQ(reply(out, "getname 6"), "");
    EXPECT_EQ(reply(out, "getname -1"), "");
    EXPECT_EQ(thrown([&] { reply(out, "setport 6"); }), "audioOut:: the selected port does not exist on this system.");
    EXPECT_EQ(thrown([&] { reply(out, "setport -1"); }), "audioOut:: the selected port does not exist on this system.");
    // A refused port changes nothing: the object stays on port 5, the last one that was accepted.
    EXPECT_EQ(out.kind, win::ASIO);
    EXPECT_EQ(out.port, 5u);

    // audioIn: the MME inputs, then the ASIO drivers; no DirectSound.
    win::audioIn in;
    EXPECT_EQ(in.numberofdevices(), 3);
    EXPECT_EQ(reply(in, "getname 1"), "microphone");
    EXPECT_EQ(reply(in, "getname 2"), "ASIO Scripted");
    reply(in, "setport 1");
    EXPECT_EQ(in.kind, win::MME);
    EXPECT_EQ(in.settings.device, 0);
    EXPECT_EQ(thrown([&] { reply(in, "setport 3"); }), "audioIn:: the selected port does not exist on this system.");
    EXPECT_EQ(in.kind, win::MME);
}

TEST_F(WinAudio, AnAsioDriverWhoseNameDoesNotSayItIsNamedSo) {
    asio({scriptedDevice("Scripted Card", 2, 2)});
    win::audioOut out;
    win::audioIn in;
    EXPECT_EQ(reply(out, "getname 5"), "ASIO: Scripted Card");
    EXPECT_EQ(reply(in, "getname 2"), "ASIO: Scripted Card");
}

// Without devices the DirectSound list is empty, without even its entry 0, so the driver moves up
// to port 1 and two ports remain, the default and the driver.
TEST_F(WinAudio, WithoutDirectSoundDevicesTheAsioPortsFollowTheLastMmePort) {
    asio({scriptedDevice("ASIO Scripted", 2, 2)});
    devices({}, {}, "none");
    ASSERT_EQ(win::directSoundDevices().count, 0);
    win::audioOut out;
    EXPECT_EQ(out.numberofdevices(), 2);
    EXPECT_EQ(reply(out, "getname 1"), "ASIO Scripted");
    reply(out, "setport 1");
    EXPECT_EQ(out.kind, win::ASIO);
    EXPECT_EQ(out.settings.device, 0);
    win::audioIn in;
    EXPECT_EQ(in.numberofdevices(), 2);
}

// The default is chosen while an object is constructed, so the first pair lives in a block of its
// own and the second is built after the drivers exist.
TEST_F(WinAudio, PortZeroIsTheFirstAsioDriverWithNoBuffersWhenThereIsOne) {
    {
        win::audioOut out;
        win::audioIn in;
        EXPECT_EQ(out.kind, win::MME);
        EXPECT_EQ(out.settings.device, -1);  // the wave mapper
        EXPECT_EQ(out.settings.buffers, 20);
        EXPECT_EQ(in.kind, win::MME);
        EXPECT_EQ(in.settings.device, -1);
        EXPECT_EQ(in.settings.buffers, 10);
    }
    asio({scriptedDevice("ASIO Scripted", 2, 2), scriptedDevice("ASIO Other", 2, 2)});
    win::audioOut out;
    win::audioIn in;
    for (int kind : {out.kind, in.kind}) EXPECT_EQ(kind, win::ASIO);
    for (int device : {out.settings.device, in.settings.device}) EXPECT_EQ(device, 0);
    for (int buffers : {out.settings.buffers, in.settings.buffers}) EXPECT_EQ(buffers, 0);
}

// Only the exact value Windows_NT counts; "Windows" and an empty value leave the output on MME.
TEST_F(WinAudio, OnNtTheMultimediaOutputGivesWayToTheDefaultDirectSoundDevice) {
    for (const char* os : {"Linux", "Windows", ""}) {
        EnvSetting other("OS", os);
        win::audioOut out;
        EXPECT_FALSE(out.isNT) << os;
        EXPECT_EQ(out.kind, win::MME) << os;
    }
    EnvSetting nt("OS", "Windows_NT");
    win::audioOut out;
    EXPECT_TRUE(out.isNT);
    EXPECT_EQ(out.kind, win::DIRECTSOUND);
    EXPECT_EQ(out.settings.device, -1);
    EXPECT_EQ(out.settings.buffers, 9);
    EXPECT_EQ(out.bufferCountCopy, 9u);
    // A count of 12 is set first to show that the refused MME port also puts the count back to
    // DirectSound's 9. Port 2 is kept as the selected number although the default DirectSound
    // device is what will play.
    out.setbuf(12);
    EXPECT_EQ(thrown([&] { reply(out, "setport 2"); }),
              "audioOut:: warning: you have selected a multimedia output port, which is disabled in Windows NT based "
              "systems in Orv - select a DirectSound (DS:) or ASIO (ASIO) driver instead.");
    EXPECT_EQ(out.kind, win::DIRECTSOUND);
    EXPECT_EQ(out.settings.device, -1);
    EXPECT_EQ(out.settings.buffers, 9);
    EXPECT_EQ(out.port, 2u);
    EXPECT_EQ(thrown([&] { reply(out, "setport 4"); }), "");
    EXPECT_EQ(out.settings.device, 2);
}

// Zero takes the default of the kind and a negative number adds its size to that default: -3 gives
// 9 + 3 = 12 on DirectSound, 20 + 3 = 23 on MME and 0 + 3 = 3 on ASIO. The result is then held to
// 40 at most, so -99 on MME, which would be 119, gives 40. The lower limit of two does not apply
// to ASIO, where 0 and 1 stand.
TEST_F(WinAudio, SetbufTakesTheKindsDefaultAndHoldsTheCountWithinTwoToForty) {
    asio({scriptedDevice("ASIO Scripted", 2, 2)});
    struct Case {
        unsigned port;
        const char* command;
        int buffers;
    };
    const Case outCases[] = {
        {3, "setbuf 0", 9},   {3, "setbuf 50", 40}, {3, "setbuf -3", 12}, {3, "setbuf 1", 2},
        {1, "setbuf 0", 20},  {1, "setbuf -3", 23}, {1, "setbuf -99", 40}, {1, "setbuf 7", 7},
        {5, "setbuf 0", 0},   {5, "setbuf 1", 1},   {5, "setbuf -3", 3},  {5, "setbuf 999999999999", 40},
    };
    win::audioOut out;
    for (const Case& c : outCases) {
        out.setport(c.port);
        reply(out, c.command);
        EXPECT_EQ(out.settings.buffers, c.buffers) << c.port << " " << c.command;
        EXPECT_EQ(out.bufferCountCopy, (unsigned)c.buffers) << c.port << " " << c.command;
    }
    const Case inCases[] = {{1, "setbuf 0", 10}, {1, "setbuf -3", 13}, {1, "setbuf 41", 40}, {2, "setbuf 0", 0}};
    win::audioIn in;
    for (const Case& c : inCases) {
        in.setport(c.port);
        reply(in, c.command);
        EXPECT_EQ(in.settings.buffers, c.buffers) << c.port << " " << c.command;
    }
}

TEST_F(WinAudio, TheFactoryBuildsOneOfEachAndRegistersItWithTheController) {
    char folder[] = ".";
    struct Case {
        const char* name;
        const char* refusal;
        bool source;
    };
    const Case cases[] = {
        {"audioOut", "you can only have one audioOut - select the existing object and press PAGE_UP to get more inputs.",
         false},
        {"audioIn",
         "you can only have one audioIn - doubleclick on the existing audioIn to select an ASIO driver and select this "
         "object and press PAGE_UP to get more outputs.",
         true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> first(giveobject(c.name, folder));
        ASSERT_TRUE(first) << c.name;
        EXPECT_NE(dynamic_cast<BaseclassDevice*>(first.get()), nullptr) << c.name;
        EXPECT_EQ(first->isA_Osc(), c.source) << c.name;
        StreamDevice* registered = c.source ? ASIOcenter.audioInObject : ASIOcenter.audioOutObject;
        // The registered pointer has another base type, whose part of the object may lie at
        // another address. dynamic_cast to void* gives the start of the whole object, which can be
        // compared.
        EXPECT_EQ(dynamic_cast<void*>(registered), (void*)first.get()) << c.name;
        EXPECT_EQ(thrown([&] { giveobject(c.name, folder); }), c.refusal);
        // Destroying the object must also take it out of ASIOcenter. Otherwise the pointer there
        // would dangle and the second giveobject below would be refused.
        first.reset();
        EXPECT_EQ(c.source ? ASIOcenter.audioInObject : ASIOcenter.audioOutObject, nullptr) << c.name;
        std::unique_ptr<Baseclass> again(giveobject(c.name, folder));
        EXPECT_TRUE(again) << c.name;
    }
}

TEST_F(WinAudio, PortsHelpAndTooltipsAreTheSharedForms) {
    win::audioOut out;
    win::audioIn in;
    EXPECT_EQ(out.ains, 2u);
    EXPECT_EQ(in.aouts, 2u);
    for (int i = 0; i < 4; i++) reply(out, "_UP");
    EXPECT_EQ(out.ains, 8u);
    // One step up and two down: the second _DWN finds only the stereo pair left, which stays.
    reply(in, "_UP");
    reply(in, "_DWN");
    reply(in, "_DWN");
    EXPECT_EQ(in.aouts, 2u);
    char mine[2048], shared[2048];
    out.helptext(mine);
    audioDevices::outHelp(shared);
    EXPECT_STREQ(mine, shared);
    in.helptext(mine);
    audioDevices::inHelp(shared);
    EXPECT_STREQ(mine, shared);
    out.tooltips(mine, PORT_AIN, 1);
    EXPECT_STREQ(mine, "right input");
    in.tooltips(mine, PORT_AOUT, 3);
    EXPECT_STREQ(mine, "output nr. 3");
}

TEST(WinAudioConversion, FullScaleClipsToPlusOrMinus32767AndTheRestTruncatesTowardZero) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {1.5f, 32767},   {-1.5f, -32767}, {0.5f, 16383},  {-0.5f, -16383},     {1.0f, 32767},
        {-1.0f, -32767}, {0.0f, 0},       {1e-6f, 0},     {-3.0518509e-05f, -1}, {std::nanf(""), 0},
        {std::numeric_limits<float>::infinity(), 32767},  {-std::numeric_limits<float>::infinity(), -32767},
    };
    for (const auto& c : cases) EXPECT_EQ(win::toSample(c.in), c.out) << c.in;
}

TEST_F(WinAudioThread, AnMmeOutputPlaysItsInputsAs16BitStereo) {
    std::unique_ptr<win::audioOut> out = outputOn(1);
    out->open();
    ASSERT_TRUE(out->isOpen);
    const OrvScriptedPcmState device = OrvScriptedPcmDevice(PLAYBACK, 0);
    EXPECT_TRUE(device.open);
    EXPECT_EQ(device.format.rate, 44100u);
    EXPECT_EQ(device.format.channels, 2u);
    EXPECT_EQ(device.format.bits, 16u);
    Block b;
    // Six values, so that both clipping directions, truncation and NaN reach the device. The right
    // channel carries them negated, which would show swapped channels.
    const float values[] = {1.5f, -1.5f, 0.5f, -0.5f, std::nanf(""), 0.25f};
    for (unsigned f = 0; f < FRAMES; f++) {
        b.left[f] = values[f % 6];
        b.right[f] = -values[f % 6];
    }
    EXPECT_EQ(play(*out, b), "");
    EXPECT_EQ(play(*out, Block(0.75f, -0.75f)), "");
    std::vector<int16_t> s;
    ASSERT_TRUE(eventually([&] {
        std::vector<int16_t> more = samplesOf(OrvScriptedPcmTakePlayed(0));
        s.insert(s.end(), more.begin(), more.end());
        return s.size() >= 4 * FRAMES;
    }));
    // Two blocks of 512 stereo frames are 2048 samples. The wait above accepts more, so the exact
    // count is checked here.
    ASSERT_EQ(s.size(), 4 * FRAMES);
    for (unsigned f = 0; f < FRAMES; f++) {
        ASSERT_EQ(s[2 * f], win::toSample(values[f % 6])) << f;
        ASSERT_EQ(s[2 * f + 1], win::toSample(-values[f % 6])) << f;
    }
    // The second block begins after the 1024 samples of the first; 0.75 * 32767 = 24575.25 is cut
    // to 24575.
    EXPECT_EQ(s[2 * FRAMES], 24575);
    EXPECT_EQ(s[2 * FRAMES + 1], -24575);
    out->close();
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
}

// Six blocks of 100 frames are 600 frames: 512 fill one device buffer and the other 88 wait in the
// object for more, so they must not appear. The ramp rises by about 16 sample steps per frame, so
// a lost or doubled frame would show at once.
TEST_F(WinAudioThread, BlocksOfAnyLengthFillWholeDeviceBuffers) {
    std::unique_ptr<win::audioOut> out = outputOn(2);
    out->setbuffersize(100);  // 5.12 blocks per device buffer
    out->open();
    std::vector<float> ramp(100);
    const float* in[2] = {ramp.data(), ramp.data()};
    for (int block = 0; block < 6; block++) {
        for (unsigned f = 0; f < 100; f++) ramp[f] = (float)(block * 100 + f) / 2048.0f;
        out->aprocess(in, nullptr);
    }
    std::vector<int16_t> s;
    ASSERT_TRUE(eventually([&] {
        std::vector<int16_t> more = samplesOf(OrvScriptedPcmTakePlayed(1));
        s.insert(s.end(), more.begin(), more.end());
        return s.size() >= 2 * FRAMES;
    }));
    ASSERT_EQ(s.size(), 2 * FRAMES) << "only the one whole device buffer";
    for (unsigned f = 0; f < FRAMES; f++) ASSERT_EQ(s[2 * f], win::toSample((float)f / 2048.0f)) << f;
}

TEST_F(WinAudioThread, AHeldDeviceBufferIsNeverWrittenIntoAndAStalledDeviceIsWaitedForAboutASecond) {
    std::unique_ptr<win::audioOut> out = outputOn(1);
    out->open();
    ASSERT_EQ(out->headers.count, 20u);
    // While held, the device gives no buffer back, so each of the twenty can be filled only once.
    OrvScriptedPcmHold(true);
    // The first twenty buffers were free; each block goes into one.
    auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 20; k++) ASSERT_EQ(play(*out, Block(k / 64.0f, 0)), "") << k;
    EXPECT_LT(secondsSince(start), 0.5);
    // The device holds them all: one wait of about a second, the block is
    // dropped and the wait is reported once.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(play(*out, Block(0.9f, 0)), "audioOut:: the sound device takes no more sound; blocks are dropped until "
                                          "it takes them again.");
    const double first = secondsSince(start);
    EXPECT_GT(first, 0.9);
    EXPECT_LT(first, 1.5);
    // Until the device takes buffers again, each block waits one buffer's
    // duration at most, and the engine goes on.
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; k++) EXPECT_EQ(play(*out, Block(0.8f, 0)), "");
    // One buffer lasts about 11.6 ms, so five waits come to about 58 ms; the limits of 50 and 150
    // ms leave room for the scheduler.
    EXPECT_LT(secondsSince(start), 5 * 0.03);
    EXPECT_GT(secondsSince(start), 5 * 0.010);

    OrvScriptedPcmHold(false);
    std::vector<int16_t> s;
    ASSERT_TRUE(eventually([&] {
        std::vector<int16_t> more = samplesOf(OrvScriptedPcmTakePlayed(0));
        s.insert(s.end(), more.begin(), more.end());
        return s.size() >= 20 * 2 * FRAMES;
    }));
    // The twenty buffers filled while the device was held play in order. A block of 0.9 or 0.8
    // written into a held buffer would replace one of the k / 64 values compared below.
    ASSERT_EQ(s.size(), 20 * 2 * FRAMES) << "the dropped blocks were never queued";
    for (int k = 0; k < 20; k++) ASSERT_EQ(s[(size_t)k * 2 * FRAMES], win::toSample(k / 64.0f)) << k;
    // Blocks flow again, and a later stall is reported again.
    EXPECT_EQ(play(*out, Block(0.7f, 0)), "");
    ASSERT_TRUE(eventually([&] { return !OrvScriptedPcmTakePlayed(0).empty(); }));
    out->close();
}

TEST_F(WinAudioThread, CloseLetsGoOfAStalledDevice) {
    std::unique_ptr<win::audioOut> out = outputOn(1);
    out->open();
    OrvScriptedPcmHold(true);
    // Twenty blocks fill the buffers and the last one runs into the long wait, whose text does not
    // matter here. The device is still held when close is called, so close cannot count on getting
    // the buffers back.
    for (int k = 0; k < 21; k++) play(*out, Block(0.1f, 0));
    const auto start = std::chrono::steady_clock::now();
    out->close();
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
    OrvScriptedPcmHold(false);
}

TEST_F(WinAudioThread, AnOutputNobodyPlaysToForHalfASecondIsLetGoAndOpensAgainWhenPlayedTo) {
    std::unique_ptr<win::audioOut> out = outputOn(1);
    out->open();
    // conversate with a null text asks whether the output is still in use. It answers false and
    // closes the device when nothing has been played, or when the last block is too long ago.
    EXPECT_FALSE(out->conversate(nullptr)) << "nothing played yet";
    EXPECT_FALSE(out->isOpen);
    EXPECT_EQ(play(*out, Block(0.1f, 0)), "");  // opens itself
    EXPECT_TRUE(out->isOpen);
    EXPECT_TRUE(out->conversate(nullptr));
    // Moving lastWriteTime back replaces real waiting. An age of 500 ms keeps the device open; 502
    // ms closes it.
    out->lastWriteTime = timeGetTime() - 500;
    EXPECT_TRUE(out->conversate(nullptr));
    out->lastWriteTime = timeGetTime() - 502;
    EXPECT_FALSE(out->conversate(nullptr));
    EXPECT_FALSE(out->isOpen);
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
    // One open was the explicit one, the other was made by play on the closed device.
    EXPECT_EQ(OrvScriptedPcmDevice(PLAYBACK, 0).opens, 2u);
}

// An open device has to be closed and opened again to change its format. The output pauses at
// least 50 ms for this, the input at least 300 ms.
TEST_F(WinAudioThread, ANewRateReopensAnOpenDeviceAfterAPause) {
    std::unique_ptr<win::audioOut> out = outputOn(1);
    out->open();
    auto start = std::chrono::steady_clock::now();
    out->setsamplerate(22050);
    EXPECT_GE(secondsSince(start), 0.05);
    EXPECT_EQ(OrvScriptedPcmDevice(PLAYBACK, 0).opens, 2u);
    EXPECT_EQ(OrvScriptedPcmDevice(PLAYBACK, 0).format.rate, 22050u);
    EXPECT_EQ(out->waveFormat.nSamplesPerSec, 22050u);
    // 22050 frames of two 16-bit channels, 4 bytes each, make 88200 bytes per second; this field
    // has to follow the rate.
    EXPECT_EQ(out->waveFormat.nAvgBytesPerSec, 88200u);
    std::unique_ptr<win::audioIn> in = inputOn(1);
    in->open();
    start = std::chrono::steady_clock::now();
    in->setsamplerate(48000);
    EXPECT_GE(secondsSince(start), 0.3);
    EXPECT_EQ(OrvScriptedPcmDevice(CAPTURE, 0).opens, 2u);
    EXPECT_EQ(OrvScriptedPcmDevice(CAPTURE, 0).format.rate, 48000u);
    // A closed device only keeps the rate.
    out->close();
    out->setsamplerate(44100);
    EXPECT_EQ(OrvScriptedPcmDevice(PLAYBACK, 0).opens, 2u);
}

TEST_F(WinAudioThread, AFailingDeviceGivesTheWaveErrorText) {
    std::unique_ptr<win::audioOut> out = outputOn(1);
    std::unique_ptr<win::audioIn> in = inputOn(1);
    OrvScriptedPcmFail(true);
    char text[256];
    // The expected text comes from the wave function itself, so the check does not depend on its
    // wording. audioOut puts its name before the text; audioIn passes it on bare.
    waveOutGetErrorTextA(MMSYSERR_NODRIVER, text, sizeof text);
    EXPECT_EQ(thrown([&] { out->open(); }), std::string("audioOut:: ") + text);
    EXPECT_EQ(thrown([&] { in->open(); }), text);
    EXPECT_FALSE(out->isOpen);
    EXPECT_FALSE(in->isOpen);
    // The lazy open of a pass swallows the text and drops the block.
    EXPECT_EQ(play(*out, Block(0.1f, 0)), "");
    OrvScriptedPcmFail(false);
}

TEST_F(WinAudioThread, ADirectSoundDeviceAt48000HzStaysSilentAndItsOpenWarns) {
    std::unique_ptr<win::audioOut> out = outputOn(3);
    out->setsamplerate(48000);
    // The blocks are dropped without a text, so a running engine would not collect an error for
    // each block. Only the explicit open below gives the warning.
    for (int k = 0; k < 3; k++) EXPECT_EQ(play(*out, Block(0.5f, 0.5f)), "");
    EXPECT_FALSE(out->isOpen);
    EXPECT_EQ(OrvScriptedPcmDevice(PLAYBACK, 0).opens, 0u);
    EXPECT_EQ(thrown([&] { out->open(); }),
              "audioOut:: warning: you have selected a DirectSound device; currently only 44100 kHz is supported for "
              "DirectSound.");
}

// A ring of three buffers holds about 35 ms. A block written too late would let old sound play
// again, one written too early would cover sound not yet played, and the comparison at the end
// finds both.
TEST_F(WinAudioThread, DirectSoundPlaysEveryBlockOnceInOrderAtTheDevicesPace) {
    std::unique_ptr<win::audioOut> out = outputOn(4);  // DirectSound entry 2: headphones
    out->setbuf(3);  // a ring of three buffers, which a wait too long overruns
    out->open();
    ASSERT_TRUE(out->isOpen);
    ASSERT_EQ(out->ringBytes, 3u * 2048u);
    const int blocks = 40;
    const auto start = std::chrono::steady_clock::now();
    // The values start at 1/64, not 0, so that the first block can be told from the silence before
    // it, and no two blocks are alike.
    for (int k = 0; k < blocks; k++) ASSERT_EQ(play(*out, Block((k + 1) / 64.0f, 0)), "") << k;
    // Each block waits for room in the ring: the blocks take their time, no more.
    const double seconds = secondsSince(start), blockSeconds = FRAMES / 44100.0;
    // Forty blocks last about 464 ms. Up to three may still lie in the ring after the last call,
    // so at least 37 blocks of time, about 430 ms, must have passed.
    EXPECT_GT(seconds, (blocks - 3) * blockSeconds);
    EXPECT_LT(seconds, (blocks + 4) * blockSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the ring plays out
    out->close();
    // Port 4 is DirectSound entry 2, the headphones, which are playback device 1 of the sound
    // path.
    const std::vector<int16_t> s = samplesOf(OrvScriptedPcmTakePlayed(1));
    // Silence first (the ring as it was opened), then each block once.
    size_t i = 0;
    while (i < s.size() && s[i] == 0) i += 2;
    EXPECT_GE(i / 2, 2u * FRAMES);
    for (int k = 0; k < blocks; k++) {
        ASSERT_LE(i + 2 * FRAMES, s.size()) << "block " << k << " did not play";
        for (unsigned f = 0; f < FRAMES; f++, i += 2) ASSERT_EQ(s[i], win::toSample((k + 1) / 64.0f)) << k << " " << f;
    }
}

TEST_F(WinAudioThread, ADirectSoundDeviceThatStopsTakingIsWaitedForAboutASecond) {
    std::unique_ptr<win::audioOut> out = outputOn(3);
    out->open();
    OrvScriptedPcmHold(true);
    auto start = std::chrono::steady_clock::now();
    std::string text;
    // How many blocks the ring takes before it counts as stalled is not fixed, so blocks are
    // played until the text comes, forty at most.
    for (int k = 0; k < 40 && text.empty(); k++) text = play(*out, Block(0.1f, 0));
    EXPECT_EQ(text, "audioOut:: the sound device takes no more sound; blocks are dropped until it takes them again.");
    EXPECT_LT(secondsSince(start), 2.0);
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; k++) EXPECT_EQ(play(*out, Block(0.1f, 0)), "");
    EXPECT_LT(secondsSince(start), 5 * 0.03);
    OrvScriptedPcmHold(false);
    out->close();
}

TEST_F(WinAudioThread, ABufferCountLeftAtAsiosZeroIsHeldToTwoWhenAnotherKindOpens) {
    asio({scriptedDevice("ASIO Scripted", 2, 2)});
    // Built without outputOn, whose setbuf(0) would hide the case: here the count of 0 taken from
    // the ASIO default must survive setport and be raised to two only by open.
    std::unique_ptr<win::audioOut> out(new win::audioOut());
    out->setbuffersize(FRAMES);
    ASSERT_EQ(out->settings.buffers, 0);  // port 0: the ASIO driver's own count
    out->setport(1);
    out->open();
    EXPECT_EQ(out->headers.count, 2u);
    EXPECT_EQ(play(*out, Block(0.5f, 0)), "");
    out->close();
    // Going back to port 0 first repeats the change from ASIO, this time to DirectSound, where the
    // count sets the size of the ring.
    out->setport(0);
    out->setport(3);
    out->open();
    EXPECT_EQ(out->ringBytes, 2u * 2048u);
    EXPECT_EQ(play(*out, Block(0.5f, 0)), "");
    out->close();
    std::unique_ptr<win::audioIn> in(new win::audioIn());
    in->setbuffersize(FRAMES);
    in->setport(1);
    in->open();
    EXPECT_EQ(in->headers.count, 2u);
}

TEST_F(WinAudioThread, ALostDirectSoundDeviceSkipsBlocksAtTheirPaceUntilItIsRestored) {
    std::unique_ptr<win::audioOut> out = outputOn(3);
    out->open();
    for (int k = 0; k < 3; k++) ASSERT_EQ(play(*out, Block(0.1f, 0)), "");
    OrvScriptedPcmFail(true);
    ASSERT_TRUE(eventually([&] {
        // The failure shows only when the buffer is asked for its status, so the check waits until
        // it reports itself lost before timing the skipped blocks.
        DWORD status = 0;
        return out->secondary->GetStatus(&status) == DS_OK && (status & DSBSTATUS_BUFFERLOST);
    }));
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; k++) EXPECT_EQ(play(*out, Block(0.2f, 0)), "");
    // Without this wait an engine paced only by its output would run through its blocks as fast as
    // it can while the device is lost.
    EXPECT_GT(secondsSince(start), 5 * 0.010) << "a skipped block takes its time";
    EXPECT_LT(secondsSince(start), 5 * 0.03);
    // What was played so far is thrown away, so the search below sees only sound from after the
    // device came back.
    OrvScriptedPcmTakePlayed(0);
    OrvScriptedPcmFail(false);
    for (int k = 0; k < 30; k++) ASSERT_EQ(play(*out, Block(0.3f, 0)), "");
    const std::vector<int16_t> s = samplesOf(OrvScriptedPcmTakePlayed(0));
    EXPECT_NE(std::find(s.begin(), s.end(), win::toSample(0.3f)), s.end()) << "restored and playing";
    out->close();
}

TEST_F(WinAudioThread, AnMmeInputOutputsWhatTheDeviceRecordedScaledBy1Over32767) {
    // Forty buffers of a known signal, more than the device has buffers.
    std::vector<int16_t> captured(40 * 2 * FRAMES);
    // 7919 is odd, so the products modulo 65536 repeat only after 65536 steps; the 40960 samples
    // are therefore all different before the first two are set, and a buffer that is skipped or
    // repeated shows.
    for (size_t i = 0; i < captured.size(); i++) captured[i] = (int16_t)((i * 7919) % 65536 - 32768);
    captured[0] = 32767;
    captured[1] = -32768;
    // The signal is handed over before the device opens, so the first recorded buffer already
    // begins with it.
    OrvScriptedPcmCapture(0, captured.data(), captured.size() * 2);
    std::unique_ptr<win::audioIn> in = inputOn(1);
    in->open();
    ASSERT_TRUE(in->isOpen);
    // Forty buffers through ten headers means that each header must go back to the device after it
    // is read, or the input would run dry.
    ASSERT_EQ(in->headers.count, 10u);
    EXPECT_TRUE(in->conversate(nullptr));
    EXPECT_EQ(in->scale, 1.0f / 32767.0f);
    reply(*in, "_UP");
    std::vector<float> l(FRAMES), r(FRAMES), extra(FRAMES, 9.0f);
    for (unsigned k = 0; k < 40; k++) {
        float* out[9] = {l.data(), r.data(), extra.data(), extra.data()};
        in->aprocess(nullptr, out);
        for (unsigned f = 0; f < FRAMES; f++) {
            const size_t i = (k * FRAMES + f) * 2;
            // The input is scaled but not clipped: the -32768 in captured[1] comes out slightly
            // below -1.
            ASSERT_EQ(l[f], captured[i] * in->scale) << k << " " << f;
            ASSERT_EQ(r[f], captured[i + 1] * in->scale) << k << " " << f;
        }
        // The device records only stereo, so the outputs added by _UP are filled with silence and
        // do not keep the 9.0 they held.
        ASSERT_EQ(extra[0], 0.0f);
    }
    in->close();
    EXPECT_FALSE(in->conversate(nullptr));
    EXPECT_FALSE(OrvScriptedPcmDevice(CAPTURE, 0).open);
}

TEST_F(WinAudioThread, ACaptured32767IsOneAndAClosedInputIsSilent) {
    std::unique_ptr<win::audioIn> in = inputOn(1);
    std::vector<float> l(FRAMES, 5.0f), r(FRAMES, 5.0f);
    float* out[9] = {l.data(), r.data()};
    // The input is not open yet: this pass must clear the buffers, since the 5.0 in them would
    // otherwise be heard.
    in->aprocess(nullptr, out);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_EQ(r[FRAMES - 1], 0.0f);
    const int16_t full[2] = {32767, -32767};
    OrvScriptedPcmCapture(0, full, sizeof full);
    in->open();
    in->aprocess(nullptr, out);
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(r[0], -1.0f);
    // Only one stereo frame was captured, so silence follows from the second frame on.
    EXPECT_EQ(l[1], 0.0f);
}

TEST_F(WinAudioThread, AnInputThatGivesNothingIsWaitedForAboutASecondThenIsSilent) {
    std::unique_ptr<win::audioIn> in = inputOn(1);
    // Held before the open, so the device never delivers a first buffer and the whole wait is
    // measured.
    OrvScriptedPcmHold(true);
    in->open();
    std::vector<float> l(FRAMES, 5.0f), r(FRAMES, 5.0f);
    float* out[9] = {l.data(), r.data()};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(thrown([&] { in->aprocess(nullptr, out); }),
              "audioIn:: the sound device gives no more sound; the input is silent until it gives sound again.");
    EXPECT_GT(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 1.5);
    EXPECT_EQ(l[0], 0.0f);
    start = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; k++) EXPECT_EQ(thrown([&] { in->aprocess(nullptr, out); }), "");
    EXPECT_LT(secondsSince(start), 5 * 0.03);
    OrvScriptedPcmHold(false);
    const int16_t known[2] = {16384, -16384};
    OrvScriptedPcmCapture(0, known, sizeof known);
    // Buffers recorded before the known frame may still come first and are silent, so passes are
    // run until a sample differs from zero.
    ASSERT_TRUE(eventually([&] {
        in->aprocess(nullptr, out);
        return l[0] != 0.0f;
    }));
    EXPECT_EQ(l[0], 16384 * in->scale);
    in->close();
}

TEST_F(WinAudio, TheControllerRunsOnlyObjectsThatBothChoseAsio) {
    asio({scriptedDevice("ASIO Scripted", 2, 2)});
    win::audioOut out;
    win::audioIn in;
    const std::string outOnly =
        "Warning: ASIO can only be used when as well audioIn as audioOut have selected ASIO. Doubleclick on audioIn "
        "to select an ASIO driver.";
    const std::string inOnly =
        "Warning: ASIO can only be started when as well audioIn as audioOut have selected ASIO. Doubleclick on "
        "audioOut to select an ASIO driver.";
    struct Case {
        unsigned outPort, inPort;
        std::string result;  // "true", "false" or the refusal
    };
    // Port 5 of audioOut and port 2 of audioIn are the ASIO driver. Two MME ports give false,
    // which leaves the sound to the objects themselves; a mixed pair is refused, with a text that
    // names the object still to be changed.
    const Case cases[] = {{1, 1, "false"}, {5, 1, outOnly}, {1, 2, inOnly}, {5, 2, "true"}};
    for (const Case& c : cases) {
        out.setport(c.outPort);
        in.setport(c.inPort);
        std::string result;
        const std::string text = thrown([&] { result = ASIOcenter.openCheck() ? "true" : "false"; });
        EXPECT_EQ(text.empty() ? result : text, c.result) << c.outPort << " " << c.inPort;
    }
    // Stands for a patch without audioIn: the choice of audioOut then decides alone, and ASIO is
    // no longer refused.
    ASIOcenter.audioInObject = nullptr;  // audioOut alone
    out.setport(1);
    EXPECT_FALSE(ASIOcenter.openCheck());
    out.setport(5);
    EXPECT_TRUE(ASIOcenter.openCheck());
    // Registers the input again, as it was before, while both objects still exist.
    ASIOcenter.audioInObject = &in;
}

TEST_F(WinAudioThread, TheOpenCommandPlaysAsioThroughTheControllersStreamAndTheRestOnTheOwnAudioThread) {
    asio({scriptedDevice("ASIO Scripted", 2, 2)});
    TopEngine e(false, ".");
    upsampIntoAudioOut(e);
    ASSERT_EQ(ask(e, "_kon=0," + bits(0.25f) + ",0"), "ok");
    EXPECT_EQ(ask(e, "_open"), "ok");  // port 0: the ASIO driver
    // With ASIO the device's stream calls for the blocks. An audio thread of the engine beside it
    // would run the same patch twice, so none may be running.
    EXPECT_FALSE(e.running);
    EXPECT_TRUE(audioDeviceIsOpen());
    win::audioOut* out = dynamic_cast<win::audioOut*>(e.module(1));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->isOpen);
    EXPECT_EQ(controller->audio.request.outputChannels, 2);
    EXPECT_EQ(controller->audio.request.inputChannels, 0);
    // The 7.0 cannot come from the patch, so it shows whether pump wrote the buffer.
    std::vector<float> device(2 * 512, 7.0f);
    EXPECT_TRUE(eventually([&] {
        controller->audio.pump(nullptr, device.data(), 512);
        // The last left sample of the block; the right one after it is 0, because only the left
        // input is wired.
        return device[2 * 511] == 0.25f;
    }));
    EXPECT_EQ(device[2 * 511 + 1], 0.0f);
    EXPECT_EQ(ask(e, "_close"), "ok");
    EXPECT_FALSE(out->isOpen);
    EXPECT_FALSE(audioDeviceIsOpen());

    // On MME the engine's own audio thread runs the passes, paced by the object.
    ASSERT_EQ(ask(e, "1,conv=setport 1"), "");
    EXPECT_EQ(ask(e, "_open"), "ok");
    EXPECT_TRUE(e.running);
    EXPECT_FALSE(audioDeviceIsOpen());
    EXPECT_TRUE(out->isOpen);
    std::vector<int16_t> s;
    ASSERT_TRUE(eventually([&] {
        std::vector<int16_t> more = samplesOf(OrvScriptedPcmTakePlayed(0));
        s.insert(s.end(), more.begin(), more.end());
        // Looks at the last whole frame played: 0.25 on the left, which is sample 8191, and
        // silence on the right.
        return s.size() >= 2 && s[s.size() - 2] == win::toSample(0.25f) && s.back() == 0;
    }));
    EXPECT_EQ(ask(e, "_close"), "ok");
    EXPECT_FALSE(e.running);
    EXPECT_FALSE(out->isOpen);
    EXPECT_FALSE(OrvScriptedPcmDevice(PLAYBACK, 0).open);
    EXPECT_EQ(ask(e, "_geterror"), "");
}

TEST_F(WinAudioThread, AStalledDeviceCostsTheEngineOneWaitAndOneErrorAndItGoesOn) {
    TopEngine e(false, ".");
    upsampIntoAudioOut(e);
    ASSERT_EQ(ask(e, "1,conv=setport 1"), "");
    EXPECT_EQ(ask(e, "_open"), "ok");
    ASSERT_TRUE(eventually([&] { return !OrvScriptedPcmTakePlayed(0).empty(); }));
    OrvScriptedPcmHold(true);
    const std::string stalled =
        "audioOut:: the sound device takes no more sound; blocks are dropped until it takes them again.,1";
    std::string error;
    // A text read by _geterror leaves the queue, so it is kept in error here. The ",1" at its end
    // is the id of the audioOut.
    ASSERT_TRUE(eventually([&] { return !(error = ask(e, "_geterror")).empty(); }));
    EXPECT_EQ(error, stalled);
    // Commands that pause the engine still pass.
    for (int k = 0; k < 3; k++) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(e, "_newobj=oscil"), "ok:" + std::to_string(3 + k));
        // The device is still held. If each block waited the full second again, a command that
        // needs the engine paused would have to sit out such a wait and miss this limit.
        EXPECT_LT(secondsSince(start), 0.5);
    }
    EXPECT_EQ(ask(e, "_geterror"), "") << "reported once";
    OrvScriptedPcmHold(false);
    // Sound flows again without a new _open, so the stall has not ended the audio thread.
    ASSERT_TRUE(eventually([&] { return !OrvScriptedPcmTakePlayed(0).empty(); }));
    EXPECT_EQ(ask(e, "_close"), "ok");
}
