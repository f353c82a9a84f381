// The audio controller over scripted devices: what a stream asks for, the
// sample-rate rule, every refusal, and the callback that drives the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioObjects.h"
#include "TopEngine.h"
#include "io/ScriptedAudio.h"

namespace {

// Takes a plain function pointer, so only lambdas without captures fit. It catches only text
// thrown as a `const char*`; an exception of another type goes on to the test framework.
std::string thrown(void (*f)()) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "<nothing thrown>";
}

// "<nothing thrown>" says only that open() returned, not that a stream was opened; tests that care
// also look at the backend's counters or at audioDeviceIsOpen().
std::string openText() {
    return thrown([] { ASIOcenter.open(); });
}

}  // namespace

TEST(AudioController, ListsDevicesAndRefusesPortsBeyondTheList) {
    ScriptedDevices sd{scriptedDevice("mic", 2, 0), scriptedDevice("speakers", 0, 2)};
    EXPECT_EQ(ASIOcenter.numberofdevices(), 2);
    char name[256] = "x";
    ASIOcenter.devicename(1, name);
    EXPECT_STREQ(name, "speakers");
    // The buffer still holds "speakers" from the call before, so the empty string shows that
    // devicename() clears it for a port past the end.
    ASIOcenter.devicename(2, name);
    EXPECT_STREQ(name, "");
    // With two devices, 2 is the first port that does not exist.
    EXPECT_EQ(thrown([] { ASIOcenter.setport(2); }), "ASIO: this port does not exist.");
    ASIOcenter.setport(1);
    EXPECT_EQ(ASIOcenter.inputDevice, 1);
    EXPECT_EQ(ASIOcenter.outputDevice, 1);
}

TEST(AudioController, ANegativeDeviceCountIsNoDevice) {
    ScriptedDevices sd{scriptedDevice("speakers", 0, 2)};
    // The list still holds one device; only the reported count is negative, as when a backend
    // returns an error code in place of a count.
    sd.audio.countOverride = -9999;
    EXPECT_EQ(ASIOcenter.numberofdevices(), 0);
    // The lambda given to thrown() cannot capture, so it reaches the local object through this
    // static pointer.
    static audioOut* out;
    audioOut object;
    out = &object;
    EXPECT_EQ(thrown([] { out->setport(0); }),
              "audioOut:: the selected port does not exist on this system.");
}

TEST(AudioController, WithNeitherInNorOutNothingOpens) {
    ScriptedDevices sd{scriptedDevice("speakers", 0, 2)};
    EXPECT_FALSE(audioDeviceOpenCheck());
    EXPECT_FALSE(ASIOcenter.openCheck());
    // With no audio object, open() returns quietly without asking the backend for a stream; the
    // zero count below confirms it.
    EXPECT_EQ(openText(), "<nothing thrown>");
    EXPECT_EQ(sd.audio.opens, 0);
    EXPECT_FALSE(audioDeviceIsOpen());
}

TEST(AudioController, StreamAsksForTheChannelsTheObjectsWantLoweredToTheDevice) {
    struct Case {
        int inputs, extraInputs, outputs;  // audioIn outputs (0: no audioIn), audioOutExtra inputs, audioOut inputs (0: none)
        int deviceIns, deviceOuts;
        int wantIn, wantOut;
    };
    // The outputs of audioOut and audioOutExtra are added before the device's limit applies: 2 + 4
    // gives 6 on an 8-output device, but 4 on a 4-output one.
    const Case cases[] = {
        {8, 0, 2, 2, 2, 2, 2},  // 8 channels asked of a 2-input device
        {2, 4, 2, 2, 8, 2, 6},  // audioOut's 2 and audioOutExtra's 4
        {2, 4, 2, 2, 4, 2, 4},  // lowered to what the device has
        {0, 0, 4, 0, 2, 0, 2},
        {2, 0, 0, 2, 0, 2, 0},  // input only
    };
    for (const Case& c : cases) {
        ScriptedDevices sd{scriptedDevice("card", c.deviceIns, c.deviceOuts)};
        // A count of zero leaves the object out altogether, so that direction must not be opened.
        // The objects are declared after `sd` and so are destroyed before the scripted backend is
        // taken away.
        std::unique_ptr<audioIn> in(c.inputs ? new audioIn() : nullptr);
        std::unique_ptr<audioOut> out(c.outputs ? new audioOut() : nullptr);
        std::unique_ptr<audioOutExtra> extra(c.extraInputs ? new audioOutExtra() : nullptr);
        // The outputs of audioIn are what it hands to the patch, so their number sets how many
        // device inputs are requested.
        if (in) in->aouts = (unsigned)c.inputs;
        if (out) out->ains = (unsigned)c.outputs;
        if (extra) extra->ains = (unsigned)c.extraInputs;
        ASSERT_EQ(openText(), "<nothing thrown>");
        const AudioStreamRequest& r = sd.audio.request;
        EXPECT_EQ(r.inputChannels, c.wantIn) << c.inputs << "/" << c.outputs;
        EXPECT_EQ(r.outputChannels, c.wantOut) << c.inputs << "/" << c.outputs;
        // A direction without an object is requested as device -1.
        EXPECT_EQ(r.inputDevice, c.inputs ? 0 : -1);
        EXPECT_EQ(r.outputDevice, c.outputs ? 0 : -1);
        EXPECT_EQ(ASIOcenter.inputChannels.load(), c.wantIn);
        EXPECT_EQ(ASIOcenter.outputChannels.load(), c.wantOut);
        // For an object that was not made, the expected value itself stands in, so the check
        // passes without touching a null pointer.
        EXPECT_EQ(in ? in->isOpen.load() : 1, 1);
        EXPECT_EQ(out ? out->isOpen.load() : 1, 1);
        ASIOcenter.close();
        // `sd` is new for each case, so the counters start at zero and must be exactly one after a
        // single close.
        EXPECT_EQ(sd.audio.stops, 1);
        EXPECT_EQ(sd.audio.closes, 1);
        EXPECT_EQ(in ? in->isOpen.load() : 0, 0);
        EXPECT_EQ(out ? out->isOpen.load() : 0, 0);
    }
}

TEST(AudioController, StreamTakesRateBlockAndBuffersFromAudioOut) {
    ScriptedDevices sd{scriptedDevice("card", 2, 2)};
    audioIn in;
    audioOut out;
    in.setbuffersize(256);
    out.setbuffersize(256);
    in.setsamplerate(48000);
    out.setsamplerate(48000);
    // Block size and rate have to agree between the two objects or open() refuses, but the buffer
    // counts may differ. The unequal 2 and 4 show which object the stream takes its count from.
    in.numberOfBuffers = 2;
    out.numberOfBuffers = 4;
    ASSERT_EQ(openText(), "<nothing thrown>");
    EXPECT_EQ(sd.audio.request.sampleRate, 48000.0);
    EXPECT_EQ(sd.audio.request.framesPerBuffer, 256u);
    EXPECT_EQ(sd.audio.request.numberOfBuffers, 4u);
    EXPECT_EQ(openText(), "<nothing thrown>");  // already open: nothing more
    EXPECT_EQ(sd.audio.opens, 1);
}

TEST(AudioController, SampleRateRule) {
    struct Case {
        std::initializer_list<double> rates;
        bool anyRate;
        unsigned rate;
        bool accepted;
    };
    // The number of entries decides how a list is read. Two are the ends of a range, so 46000
    // passes between 44100 and 48000; with three entries the rate must match one exactly, so 47000
    // is refused although it lies between two of them.
    const Case cases[] = {
        {{}, true, 12345, true},                  // a continuous range
        {{8000, 96000}, false, 44100, true},      // two entries: a range
        {{8000, 96000}, false, 96000, true},
        {{8000, 96000}, false, 7999, false},
        {{44100, 48000}, false, 46000, true},
        {{44100, 48000, 96000}, false, 22050, false},
        {{44100, 48000, 96000}, false, 48000, true},
        {{44100, 48000, 96000}, false, 47000, false},
        {{22050}, false, 22050, true},
        {{}, false, 44100, false},                // an empty list takes none
    };
    for (const Case& c : cases) {
        // An empty list with `anyRate` true is marked by a rate count of -1, a continuous range;
        // with false that mark is not set and the device offers no rate.
        ScriptedDevices sd{scriptedDevice("card", 0, 2, c.rates, c.anyRate)};
        audioOut out;
        out.setsamplerate(c.rate);
        EXPECT_EQ(openText(), c.accepted ? "<nothing thrown>"
                                         : "audio:: the selected samplerate is not supported by your hardware. Please "
                                           "select a valid samplerate in the 'Options' menu.")
            << c.rate;
        // Closes the stream of an accepted rate before the next case puts in another backend.
        ASIOcenter.close();
    }
}

TEST(AudioController, RefusalTexts) {
    struct Case {
        const char* what;
        void (*arrange)(ScriptedAudio&, audioIn&, audioOut&);
        const char* text;
    };
    // Each entry spoils one thing in a pair of objects that would otherwise open, so the text can
    // be put down to that change alone.
    const Case cases[] = {
        {"rates differ", [](ScriptedAudio&, audioIn& i, audioOut&) { i.setsamplerate(48000); },
         "Warning (ASIO): audioIn and audioOut do not have the same samplerate."},
        {"blocks differ", [](ScriptedAudio&, audioIn& i, audioOut&) { i.setbuffersize(128); },
         "Warning (ASIO): audioIn and audioOut do not have the same buffersize."},
        {"audioIn port", [](ScriptedAudio&, audioIn& i, audioOut&) { i.port = 3; },
         "audioIn:: error: the audioIn object has selected a port which does not exist."},
        {"no inputs", [](ScriptedAudio&, audioIn& i, audioOut&) { i.port = 1; },
         "audioIn:: the selected device does not have any audio inputs at all. Doubleclick on audioIn and select an "
         "other device."},
        {"audioOut port", [](ScriptedAudio&, audioIn&, audioOut& o) { o.port = 2; },
         "audioOut:: error: the audioOut object has selected a port which does not exist."},
        {"no outputs", [](ScriptedAudio&, audioIn&, audioOut& o) { o.port = 0; },
         "audioOut:: the selected device does not have any audio outputs at all. Doubleclick on audioOut and select "
         "an other device."},
        {"driver rate", [](ScriptedAudio& a, audioIn&, audioOut&) { a.openResult = ScriptedAudio::BAD_RATE; },
         "audio:: your hardware is capable of this samplerate, but you have to select it first in the options panel "
         "of your hardware."},
        {"open fails", [](ScriptedAudio& a, audioIn&, audioOut&) { a.openResult = ScriptedAudio::FAILED; },
         "audio:: an error occured while initialising the audio: scripted failure"},
        {"start fails", [](ScriptedAudio& a, audioIn&, audioOut&) { a.startResult = ScriptedAudio::FAILED; },
         "audio:: an error occured while initialising the audio: scripted failure"},
    };
    for (const Case& c : cases) {
        // Device 0 has inputs only, device 1 outputs only.
        ScriptedDevices sd{scriptedDevice("mic", 2, 0), scriptedDevice("speakers", 0, 2)};
        audioIn in;
        audioOut out;
        in.port = 0;
        out.port = 1;
        // Runs after the valid ports are set, so a case can override them: "no inputs" moves
        // audioIn to port 1, the device with outputs only, while port 3 lies beyond the list.
        c.arrange(sd.audio, in, out);
        EXPECT_EQ(openText(), c.text) << c.what;
        EXPECT_FALSE(audioDeviceIsOpen()) << c.what;
        EXPECT_EQ(in.isOpen.load() + out.isOpen.load(), 0) << c.what;
        // A refusal before or in openStream leaves both counts at 0; when only the start fails,
        // the stream was already open and both must be 1.
        EXPECT_EQ(sd.audio.opens, sd.audio.closes) << c.what;  // a stream opened and then refused is closed
    }
}

TEST(AudioController, CallbackWithoutAnEngineWritesSilence) {
    ScriptedDevices sd{scriptedDevice("card", 0, 2)};
    audioOut out;
    ASSERT_EQ(openText(), "<nothing thrown>");
    // The engine pointer is shared by the whole process, so it is taken out for the callback and
    // put back at the end of the test.
    AudioDeviceClient* engine = ASIOcenter.callbackEngine.exchange(nullptr);
    float buffer[64 * 2];
    // NaN equals nothing, not even itself, so a sample the callback left unwritten fails the
    // comparison with 0.
    for (float& f : buffer) f = NAN;
    // pump() returns -1 when no callback was handed over, so 0 also shows that the controller's
    // own callback ran.
    EXPECT_EQ(sd.audio.pump(nullptr, buffer, 64), 0);
    for (float f : buffer) ASSERT_EQ(f, 0.0f);
    ASIOcenter.callbackEngine = engine;
}

// A patch through a real engine: the callback runs the engine's pass and
// the device buffer carries what reached audioOut, silence elsewhere.
TEST(AudioController, CallbackDrivesTheEnginePass) {
    ScriptedDevices sd{scriptedDevice("card", 0, 4)};
    TopEngine engine(false, ".");
    ASSERT_EQ(ask(engine, "_setbuffersize 64"), "");
    ASSERT_EQ(ask(engine, "_newobj=upsamp"), "ok:0");
    ASSERT_EQ(ask(engine, "_newobj=audioOut"), "ok:1");
    ASSERT_EQ(ask(engine, "1,conv=_UP"), "");  // 4 inputs, input 1 left unwired
    ASSERT_EQ(ask(engine, "_newwire=0,30,1,10"), "ok");
    // The value travels as the integer that has the same bits as the float: 0.25f is sent as
    // 1048576000.
    ASSERT_EQ(ask(engine, "_kon=0," + bits(0.25f) + ",0"), "ok");
    ASSERT_EQ(ask(engine, "_open"), "ok");
    // "_open" answers "ok" even when the stream is refused, so the error list has to be read to
    // know that it worked.
    EXPECT_EQ(ask(engine, "_geterror"), "");
    ASSERT_TRUE(audioDeviceIsOpen());
    EXPECT_EQ(sd.audio.request.outputChannels, 4);
    EXPECT_EQ(sd.audio.request.framesPerBuffer, 64u);

    float buffer[128 * 4];
    // The patch's value need not be in the first buffer, so buffers are pumped until it arrives or
    // five seconds pass. Refilling with NaN each time keeps samples of an earlier pump from
    // satisfying the condition.
    bool arrived = eventually([&] {
        for (float& f : buffer) f = NAN;
        sd.audio.pump(nullptr, buffer, 128);  // two blocks of 64
        // Samples are interleaved over 4 channels, so these are channel 0 of the first and of the
        // last frame; the last one lies in the second block.
        return buffer[0] == 0.25f && buffer[127 * 4] == 0.25f;
    });
    ASSERT_TRUE(arrived);
    // Checks the buffer of the last pump in full: the wired input carries the value, and the other
    // three channels must have been overwritten with zeros.
    for (int f = 0; f < 128; f++) {
        ASSERT_EQ(buffer[f * 4 + 0], 0.25f) << f;
        ASSERT_EQ(buffer[f * 4 + 1], 0.0f) << f;
        ASSERT_EQ(buffer[f * 4 + 2], 0.0f) << f;
        ASSERT_EQ(buffer[f * 4 + 3], 0.0f) << f;
    }
    EXPECT_EQ(ask(engine, "_close"), "ok");
    EXPECT_FALSE(audioDeviceIsOpen());
    EXPECT_EQ(sd.audio.closes, 1);
}

TEST(AudioController, OpenFailureGoesToTheErrorListWithAudioOutsNumber) {
    ScriptedDevices sd{scriptedDevice("mic", 2, 0)};
    TopEngine engine(false, ".");
    // Takes number 0, so the audioOut below gets 1 and the ",1" at the end of the error cannot be
    // mistaken for a default of zero.
    ASSERT_EQ(ask(engine, "_newobj=upsamp"), "ok:0");
    // No device with outputs: the object is kept on port 0.
    ASSERT_EQ(ask(engine, "_newobj=audioOut"), "ok:1");
    // The cast is unchecked and relies on the reply "ok:1" just above, which says that module 1 is
    // the audioOut.
    EXPECT_EQ(static_cast<audioOut*>(engine.module(1))->port, 0u);
    EXPECT_EQ(ask(engine, "_open"), "ok");
    EXPECT_EQ(ask(engine, "_geterror"),
              "audioOut:: the selected device does not have any audio outputs at all. Doubleclick on audioOut and "
              "select an other device.,1");
    EXPECT_FALSE(audioDeviceIsOpen());
}

// A refused stream is queued once, owned by the audioOut object, or by
// audioIn when there is no audioOut, whichever was made first.
TEST(AudioController, AFailedOpenBelongsToAudioOutElseAudioIn) {
    struct Case {
        std::vector<const char*> devices;  // made after "upsamp" (0) and "upsamp" (1)
        const char* error;
    };
    const char* refusal = "audio:: an error occured while initialising the audio: scripted failure";
    // Two objects come first, so numbering here starts at 2. With audioIn made before audioOut the
    // owner is 3, and in the opposite order 2: audioOut is named both times.
    const Case cases[] = {
        {{"audioOut"}, ",2"},
        {{"audioIn"}, ",2"},
        {{"audioIn", "audioOut"}, ",3"},
        {{"audioOut", "audioIn"}, ",2"},
        {{}, nullptr},  // nothing to open, nothing reported
    };
    for (const Case& c : cases) {
        ScriptedDevices sd{scriptedDevice("card", 2, 2)};
        // Set before "_open", because openStream then returns the failure without handing back a
        // stream.
        sd.audio.openResult = ScriptedAudio::FAILED;
        TopEngine engine(false, ".");
        ASSERT_EQ(ask(engine, "_newobj=upsamp"), "ok:0");
        ASSERT_EQ(ask(engine, "_newobj=upsamp"), "ok:1");
        // Only the start of the reply is compared, since the object's number depends on its place
        // in the list.
        for (const char* d : c.devices) ASSERT_EQ(ask(engine, std::string("_newobj=") + d).substr(0, 3), "ok:");
        EXPECT_EQ(ask(engine, "_open"), "ok");
        EXPECT_EQ(ask(engine, "_geterror"), c.error ? refusal + std::string(c.error) : "") << c.devices.size();
        // Reading an error removes it, so an empty second reply shows that the refusal was queued
        // just once.
        EXPECT_EQ(ask(engine, "_geterror"), "");
        EXPECT_FALSE(audioDeviceIsOpen());
    }
}

TEST(AudioController, WithoutAnyDeviceAudioOutIsKeptAndOpenReportsIt) {
    ScriptedDevices sd{};
    TopEngine engine(false, ".");
    ASSERT_EQ(ask(engine, "_newobj=audioOut"), "ok:0");
    EXPECT_EQ(ask(engine, "_open"), "ok");
    // With an empty list even port 0 does not exist, so this text differs from the one for a
    // device without outputs. The ending ",0" is the object's number.
    EXPECT_EQ(ask(engine, "_geterror"), "audioOut:: error: the audioOut object has selected a port which does not exist.,0");
}

TEST(AudioController, DeletingTheOlderAudioOutExtraKeepsTheNewer) {
    ScriptedDevices sd{scriptedDevice("card", 0, 8)};
    TopEngine engine(false, ".");
    ASSERT_EQ(ask(engine, "_newobj=audioOutExtra"), "ok:0");
    ASSERT_EQ(ask(engine, "_newobj=audioOutExtra"), "ok:1");
    // Kept as an AudioEnd pointer because that is what audioDeviceExtraOutput() is compared with;
    // after the second deletion it must no longer be used.
    AudioEnd* newer = dynamic_cast<AudioEnd*>(engine.module(1));
    // The controller keeps one audioOutExtra at a time, and the one made last takes the place.
    EXPECT_EQ(ASIOcenter.audioOutExtraObject.load(), engine.module(1));
    EXPECT_EQ(audioDeviceExtraOutput(), newer);
    // Deleting the object that was already replaced must not clear the registration of its
    // successor; only deleting the registered one, further down, sets both pointers to null.
    ASSERT_EQ(ask(engine, "_delobj=0"), "ok");
    EXPECT_EQ(ASIOcenter.audioOutExtraObject.load(), engine.module(1));
    EXPECT_EQ(audioDeviceExtraOutput(), newer);
    ASSERT_EQ(ask(engine, "_delobj=1"), "ok");
    EXPECT_EQ(ASIOcenter.audioOutExtraObject.load(), nullptr);
    EXPECT_EQ(audioDeviceExtraOutput(), nullptr);
}

// A device thread calls back while the command thread holds the engine
// paused; stopping the stream must still return.
TEST(AudioControllerThreads, StoppingWhileTheEngineIsPausedNeverBlocks) {
    ScriptedDevices sd{scriptedDevice("card", 2, 2)};
    // Has to be set before "_open", since startStream reads it to decide whether to launch the
    // device thread.
    sd.audio.threaded = true;
    sd.audio.threadFrames = 64;
    TopEngine engine(false, ".");
    ASSERT_EQ(ask(engine, "_setbuffersize 64"), "");
    ASSERT_EQ(ask(engine, "_newobj=audioIn"), "ok:0");
    ASSERT_EQ(ask(engine, "_newobj=audioOut"), "ok:1");
    ASSERT_EQ(ask(engine, "_newwire=0,30,1,10"), "ok");
    ASSERT_EQ(ask(engine, "_open"), "ok");
    // Waits until the device thread is really calling back, so that the pause meets a running
    // stream.
    ASSERT_TRUE(eventually([&] { return sd.audio.callbacks.load() > 20; }));
    engine.pauseThreads();
    long before = sd.audio.callbacks.load();
    ASSERT_TRUE(eventually([&] { return sd.audio.callbacks.load() > before + 20; }));  // held off, never blocked
    // Closing stops the stream, which joins the device thread, so it can return only if the
    // callback does not wait for the paused engine. It runs on another thread so that a hang shows
    // up as a timeout here.
    auto closing = std::async(std::launch::async, [] { audioDeviceClose(); });
    // A failed expectation lets the test go on, so the engine is still resumed, which gives a
    // stuck close the chance to finish before wait() and the future's destructor block on it.
    EXPECT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    engine.resumeThreads();
    closing.wait();
    EXPECT_FALSE(audioDeviceIsOpen());
    // The device is closed already, and the command must still answer "ok".
    EXPECT_EQ(ask(engine, "_close"), "ok");
}
