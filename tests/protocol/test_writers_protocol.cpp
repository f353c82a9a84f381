// The disk writers through the engine program: a table saved on a trigger,
// a score recorded from "_kon" values, and a sine recorded by audioToDisk
// while the engine plays into an ALSA file device, and values beyond full
// scale recorded through libsndfile. Files are read back with Python's
// `wave` module and libsndfile's own programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "io/SoundFixtures.h"
#include "protocol/engine_driver.h"
#include "protocol/recording_home.h"

using sound::TempFolder;
using sound::WaveModule;

namespace {

// Gives the float's 32 bits as a signed decimal number, the form in which values are sent to the
// engine: 1.0f becomes "1065353216" and -1.0f "-1082130432". memcpy copies the bits without
// converting the value.
std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

// Builds the command that sends a value to a control input, in the order object, value, port:
// kon(1, 2.0f, 1) is "_kon=1,1073741824,1".
std::string kon(int object, float value, int port) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port);
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string textOf(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sends `command` until it is answered with `reply` (values wired on the
// control thread arrive within a few ticks).
bool sendUntil(EngineDriver& engine, const std::string& command, const std::string& reply, std::string& last) {
    // The command goes out at least once, and `last` keeps the latest answer for the failure
    // message. Since it is repeated, it must be one that may run several times.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        last = engine.send(command);
        if (last == reply) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A missing file gives -1, which is below any size a caller waits for.
long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

}  // namespace

TEST(WritersProtocol, TableSavedAsWavAndCsvAndAScoreFromValues) {
    TempFolder dir;
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    const char* patch[][2] = {
        {"_newobj=table", "ok:0"},
        {"0,conv=data -1 0.5 -2 1 0", ""},
        {"_newobj=tableToDisk", "ok:1"},
        {"_newwire=0,40,1,20", "ok"},
        {"_newobj=scoreToDisk", "ok:2"},
    };
    // The numbers in the later commands rest on this order: table 0, tableToDisk 1, scoreToDisk 2.
    for (auto& step : patch) ASSERT_EQ(engine.send(step[0]), step[1]) << step[0];

    std::string wav = dir / "table.wav", csv = dir / "table.csv";
    EXPECT_EQ(engine.send("1,conv=" + wav), "");
    std::string last;
    // Repeated because the table reaches object 1 over the wire only after a few control ticks;
    // until then the trigger is not answered "ok".
    ASSERT_TRUE(sendUntil(engine, kon(1, 2.0f, 1), "ok", last)) << last;  // WAV, then CSV is selected
    // Samples are clipped and then scaled by 32767 with the fraction dropped: 0.5 gives 16383.5
    // and so 16383, and -2 is clipped to -1 and gives -32767.
    EXPECT_EQ(WaveModule(wav).samples, (std::vector<int>{16383, -32767, 32767, 0}));
    EXPECT_EQ(engine.send("1,conv=" + csv), "");
    // The trigger first writes the file in the format chosen earlier and only then looks at the
    // new choice. So 5.0 is refused, yet the CSV is complete, with -2 left unclipped.
    EXPECT_EQ(engine.send(kon(1, 5.0f, 1)), "_tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
    EXPECT_EQ(textOf(csv), "0,0.500000\n1,-2.000000\n2,1.000000\n3,0.000000\n");
    // The path operator binds before the plus, so the whole path is built before it is appended to
    // the command. The folder "no" does not exist, which makes the next trigger fail.
    EXPECT_EQ(engine.send("1,conv=" + dir / "no/folder.wav"), "");
    EXPECT_EQ(engine.send(kon(1, 0.0f, 1)), "_tableToDisk: 2st controlinput:: could not create a new file.");

    // A score: "tip" names input 0, one more input, then values and the switch.
    std::string song = dir / "song";
    // "_UP" adds an input and moves the switch along: port 0 is now "pitch", port 1 the new input
    // and port 2 the switch.
    for (std::string c : {"2,conv=" + song, std::string("2,conv=tip 0 pitch"), std::string("2,conv=_UP")})
        EXPECT_EQ(engine.send(c), "");
    EXPECT_EQ(engine.send(kon(2, 1.0f, 2)), "ok");
    EXPECT_EQ(engine.send(kon(2, 440.0f, 0)), "ok");
    EXPECT_EQ(engine.send(kon(2, 0.25f, 1)), "ok");
    // Switching off writes the end line, so the score is read only after this.
    EXPECT_EQ(engine.send(kon(2, 0.0f, 2)), "ok");
    std::string score = textOf(song + ".sasl");
    EXPECT_NE(score.find("\ninstance : 0 " + song + " -1 // p1 p2 p3 ...\n"), std::string::npos) << score;
    // The times depend on when the commands arrived, so they are matched only as numbers. The
    // second input was given no name and appears as "arg1".
    EXPECT_TRUE(std::regex_search(score, std::regex("\n[0-9.e+-]+  instance control pitch 440\n"
                                                    "[0-9.e+-]+  instance control arg1 0.25\n\n\n[0-9.e+-]+  end\n\n$")))
        << score;

    // Refusals through the protocol.
    EXPECT_EQ(engine.send("2,conv=" + dir / "missing/x"), "");
    // The folder is missing, and this shows only when recording is switched on; setting the name
    // was accepted.
    EXPECT_EQ(engine.send(kon(2, 1.0f, 2)), "_scoreToDisk:: can't make your output file.");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(WritersProtocol, AudioToDiskRecordsThePlayingSine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the ALSA file device over null is too large a buffer for the address sanitizer";
#endif
    // Declared before the engine, so that it is destroyed after it and the engine never outlives
    // its audio setup.
    RecordingHome home(44100, 2);
    ASSERT_TRUE(home.ready());
    TempFolder dir;
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    std::string take = dir / "take.wav";
    // The table gives the oscillator its waveform, and upsamp feeds 1000 into its audio input as
    // the frequency. Audio outputs count from 30 and audio inputs from 10. "_UP" has to come
    // before the wire to input 11, because it adds that second channel. On the recorder, port 1
    // takes the file format and port 2 the bits per sample.
    const std::string patch[][2] = {
        {"_newobj=table", "ok:0"},
        {"0,conv=harm 4096 0.5", ""},
        {"_newobj=upsamp", "ok:1"},
        {"_newobj=oscil", "ok:2"},
        {"_newobj=audioOut", "ok:3"},
        {"_newobj=audioToDisk", "ok:4"},
        {"4,conv=_UP", ""},
        {"4,conv=" + take, ""},
        {"_newwire=0,40,2,20", "ok"},
        {"_newwire=1,30,2,10", "ok"},
        {"_newwire=2,30,3,10", "ok"},
        {"_newwire=2,30,4,10", "ok"},
        {"_newwire=2,30,4,11", "ok"},
        {kon(1, 1000.0f, 0), "ok"},
        {kon(4, 2.0f, 1), "ok"},
        {kon(4, 16.0f, 2), "ok"},
        {"_open", "ok"},
    };
    for (auto& step : patch) ASSERT_EQ(engine.send(step[0]), step[1]) << step[0];
    // Wait for sound at the device, then record a little over half a second.
    ASSERT_TRUE(home.waitFor(44100));
    ASSERT_EQ(engine.send(kon(4, 1.0f, 0)), "ok");
    // 44100 * 4 * 6 / 10 is 105840 bytes, or 26460 frames of two 16-bit samples: 0.6 seconds,
    // enough for the 22050 frames checked below.
    ASSERT_TRUE(home.waitFor(home.size() + 44100 * 4 * 6 / 10));
    // Sent while the recording runs, since only then is the change of channels refused.
    EXPECT_EQ(engine.send("4,conv=_DWN"),
              "_audioToDisk:: it is not possible to change the number of in- and outputs because the audio is running.");
    EXPECT_EQ(engine.send(kon(4, 0.0f, 0)), "ok");
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");
    // A value other than 0 at port 0 picks a file by number. Only one name was given, so 7 has
    // none.
    EXPECT_EQ(engine.send(kon(4, 7.0f, 0)), "_audioToDisk:: that file number does not have a name.");
    engine.send("(exit)", 0);
    EXPECT_EQ(engine.waitExit(), 0);

    WaveModule w(take);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 44100);
    // Must end the test on failure, because the loop below reads the first 22050 frames without
    // any further check.
    ASSERT_GE(w.frames, 44100 / 2);
    // The same 1 kHz sine at half scale on both channels.
    int peak = 0, rising = 0;
    for (int f = 1; f < 44100 / 2; f++) {
        int left = w.samples[2 * f];
        ASSERT_EQ(left, w.samples[2 * f + 1]) << f;
        peak = std::max(peak, std::abs(left));
        // Counts steps from below zero to zero or above, one for each period. 1000 Hz over half a
        // second gives 500; the margin of 2 covers periods cut at the edges.
        if (w.samples[2 * (f - 1)] < 0 && left >= 0) rising++;
    }
    EXPECT_NEAR(peak / 32767.0, 0.5, 0.01);
    EXPECT_NEAR(rising, 500, 2);
}

TEST(WritersProtocol, LibsndRecordingsClipBeyondFullScaleInEveryFormatAndWidth) {
    NullAudioHome home;
    ASSERT_TRUE(home.ready());
    TempFolder dir;
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=audioOut"), "ok:0");

    // A recorder per format, width and value, each fed by a constant source
    // of its own (no slew: every sample is the value), all recording at once.
    struct Format {
        int choice;
        const char* extension;
        long major;  // libsndfile's
    } formats[] = {{2, "wav", 0x010000}, {3, "aiff", 0x020000}};
    struct Take {
        std::string file;
        long format;
        int bits;
        float value;
        int recorder;
    };
    std::vector<Take> takes;
    for (const Format& f : formats)
        for (int bits : {16, 24, 32})
            for (float value : {1.5f, -1.5f, 1.0f, -1.0f, 0.5f}) {
                // Object 0 is audioOut, and each take uses two numbers: the first has source 1 and
                // recorder 2, the thirtieth 59 and 60. The count grows only when the take is
                // stored at the end of the loop.
                const int source = 1 + 2 * (int)takes.size(), recorder = source + 1;
                // The format joins the file type and the bytes per sample: WAV at 24 bits is
                // 0x010000 | 3, so 0x010003.
                Take t{dir / (std::to_string(takes.size()) + "." + f.extension), f.major | bits / 8, bits, value,
                       recorder};  // PCM subformats 2, 3, 4
                // Port 1 of the source is set to 0 before the value arrives, so that the value is
                // reached at once and no ramp gets into the file. The recorder gets its name,
                // wire, format and width before port 0 starts it.
                const std::string steps[][2] = {
                    {"_newobj=upsamp", "ok:" + std::to_string(source)},
                    {kon(source, 0.0f, 1), "ok"},
                    {kon(source, value, 0), "ok"},
                    {"_newobj=audioToDisk", "ok:" + std::to_string(recorder)},
                    {std::to_string(recorder) + ",conv=" + t.file, ""},
                    {"_newwire=" + std::to_string(source) + ",30," + std::to_string(recorder) + ",10", "ok"},
                    {kon(recorder, (float)f.choice, 1), "ok"},
                    {kon(recorder, (float)bits, 2), "ok"},
                    {kon(recorder, 1.0f, 0), "ok"},
                };
                for (auto& step : steps) ASSERT_EQ(engine.send(step[0]), step[1]) << step[0];
                takes.push_back(t);
            }
    // Audio starts only after all thirty recorders are switched on.
    ASSERT_EQ(engine.send("_open"), "ok");
    auto everyFileHolds = [&](long bytes) {
        for (const Take& t : takes)
            if (fileSize(t.file) < bytes) return false;
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // 16384 bytes hold about 4096 samples at 32 bits and more at the smaller widths, so the 2048
    // required below are covered even with the file header.
    while (!everyFileHolds(16384) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(everyFileHolds(16384));
    // Each recorder is stopped before the audio is closed; its file is read only after the engine
    // has exited.
    for (const Take& t : takes) ASSERT_EQ(engine.send(kon(t.recorder, 0.0f, 0)), "ok");
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("_geterror"), "");
    engine.send("(exit)", 0);
    EXPECT_EQ(engine.waitExit(), 0);

    // Read back: each sample lies within one step of its width from the
    // value clipped to full scale.
    for (const Take& t : takes) {
        SCOPED_TRACE(t.file);
        EXPECT_EQ(sound::sndfileInfo(t.file, "Format"), t.format);
        std::vector<int32_t> samples = sound::sndfileSamples32(t.file);
        ASSERT_GE(samples.size(), 2048u);
        const double expected = std::max(-1.0, std::min(1.0, (double)t.value));
        // One step is 2 to the power 1 - bits, 1/32768 at 16 bits. The largest 16-bit sample,
        // 32767/32768, is exactly one step from 1.0 and still passes. A value of 1.5 that wrapped
        // round instead of being clipped would come out near -0.5 and fail.
        const double step = std::ldexp(1.0, 1 - t.bits);
        auto off = std::find_if(samples.begin(), samples.end(), [&](int32_t s) {
            return std::fabs(std::ldexp((double)s, -31) - expected) > step;
        });
        // The message is built only when the check fails, so `off` is never read when it stands at
        // the end.
        EXPECT_TRUE(off == samples.end()) << t.value << " was recorded as " << std::ldexp((double)*off, -31)
                                          << " at sample " << (off - samples.begin());
    }
}
