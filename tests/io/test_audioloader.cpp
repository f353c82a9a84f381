// The sound-file loader against independent readers: Python's `wave`
// module for the built-in WAV reader, `sndfile-info` for libsndfile files
// and `mpg123` for MP3 files that `lame` made from a generated sine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "AudioLoader.h"
#include "URLcache.h"
#include "io/SoundFixtures.h"

using sound::TempFolder;
using sound::Wav;

namespace {

// Full scale for 16-bit samples in the built-in reader and the MP3 decoder: 32767 becomes 1.0.
// Files read by libsndfile are compared with a division by 32768 instead.
constexpr float S16 = 1.0f / 32767.0f;

// Plays a loader to its end in blocks of `block`: both channels, interleaved.
std::vector<float> playAll(audioLoader& l, unsigned block = 512) {
    // The loader must already have a file. The block size is set before the first aprocess and has
    // to match the two vectors, since the loader fills whole blocks.
    l.setbuffersize(block);
    std::vector<float> left(block), right(block), all;
    float* out[2] = {left.data(), right.data()};
    // The guard ends the loop if a loader never reports its end, so that such a fault fails a size
    // check instead of hanging the test run.
    for (int guard = 0; guard < 100000; guard++) {
        l.aprocess(nullptr, out);
        if (l.framesProduced <= 0) break;
        // Only framesProduced frames are kept. The last block is usually short and its rest is
        // silence, which does not belong to the file.
        for (int i = 0; i < l.framesProduced; i++) {
            all.push_back(left[i]);
            all.push_back(right[i]);
        }
    }
    return all;
}

// Returns the exception text of setFile, or an empty string when the file was opened. The name
// passed as who comes back as the prefix of the text, as in "table:: sample not found".
std::string thrown(audioLoader& l, const std::string& name, const char* who) {
    try {
        l.setFile(name.c_str(), who);
    } catch (const char* text) {
        return text;
    }
    return "";
}

struct WavCase {
    const char* what;
    int channels, bits;
    bool chunksBefore, chunkAfter;
    int extraFormatBytes;
};

const WavCase kWavCases[] = {
    {"16-bit mono", 1, 16, false, false, 0},
    {"16-bit stereo", 2, 16, false, false, 0},
    {"8-bit mono", 1, 8, false, false, 0},
    {"8-bit stereo with chunks around", 2, 8, true, true, 0},
    {"16-bit stereo, extra chunks and a longer fmt chunk", 2, 16, true, true, 22},
};

// The built-in reader (a folder without Libsnd) against Python's wave module.
TEST(AudioLoaderWav, FieldsAndSamplesMatchPythonsWaveModule) {
    TempFolder dir;
    for (const WavCase& c : kWavCases) {
        SCOPED_TRACE(c.what);
        Wav w;
        w.channels = c.channels;
        w.bits = c.bits;
        w.rate = 22050;
        w.chunksBefore = c.chunksBefore;
        w.chunkAfter = c.chunkAfter;
        w.extraFormatBytes = c.extraFormatBytes;
        // The format fields are set before sine, because samples holds one value per channel and
        // frame and so depends on them.
        w.sine(1001);
        std::string path = dir / "case.wav";
        ASSERT_TRUE(w.write(path));
        sound::WaveModule ref(path);
        ASSERT_TRUE(ref.ok);

        audioLoader l(dir.path.c_str());
        l.setFile(path.c_str(), "table");
        // The kind tells which reader has the file: 0 is the built-in WAV reader, 1 the MP3
        // decoder, 2 libsndfile, and -1 means that nothing is open.
        EXPECT_EQ(l.fileKind, 0);
        EXPECT_EQ(l.fileChannels, ref.channels);
        EXPECT_EQ(l.fileBits, ref.width * 8);
        EXPECT_EQ(l.fileRate, ref.rate);
        EXPECT_EQ(l.getSize(), (unsigned)ref.frames);
        // Blocks of 300 do not divide 1001 frames, so the last of the four blocks holds just 101
        // and the short end is covered for each format.
        std::vector<float> got = playAll(l, 300);
        ASSERT_EQ(got.size(), 2u * ref.frames);
        for (int f = 0; f < ref.frames; f++)
            for (int ch = 0; ch < 2; ch++) {
                // A mono file has one sample per frame, which must appear on both outputs; a
                // stereo file has its own for each channel.
                int s = ref.samples[(size_t)f * c.channels + (c.channels == 2 ? ch : 0)];
                // WAV stores 8-bit samples unsigned with silence at 128, so 0 gives -1.0, 128
                // gives 0.0 and 255 gives 0.9921875. 16-bit samples are signed and only need
                // scaling.
                float want = c.bits == 8 ? s / 128.0f - 1.0f : s * S16;
                ASSERT_FLOAT_EQ(got[2 * f + ch], want) << "frame " << f << " channel " << ch;
            }
        EXPECT_EQ(l.fileKind, -1);
    }
}

TEST(AudioLoaderWav, StereoHundredFramesInBlocksOf64) {
    TempFolder dir;
    Wav w;
    w.channels = 2;
    w.sine(100);
    ASSERT_TRUE(w.write(dir / "s.wav"));
    audioLoader l(dir.path.c_str());
    l.setbuffersize(64);
    l.setFile((dir / "s.wav").c_str(), "audioFromDisk");
    // Filled with 9, which no sample can reach, so the zeros expected behind the end of the file
    // must have been written by the loader.
    std::vector<float> left(64, 9.0f), right(64, 9.0f);
    float* out[2] = {left.data(), right.data()};
    l.aprocess(nullptr, out);
    EXPECT_EQ(l.framesProduced, 64);
    EXPECT_EQ(l.playPosition, 64u);
    // Frame 63 is the last of the first block; in the interleaved samples its left value is at 2 *
    // 63 = 126 and its right one at 127.
    EXPECT_FLOAT_EQ(left[63], w.samples[126] * S16);
    EXPECT_FLOAT_EQ(right[63], w.samples[127] * S16);
    l.aprocess(nullptr, out);
    // 100 - 64 leaves 36 frames. The last of them, left[35], is frame 99 of the file and so sample
    // 198.
    EXPECT_EQ(l.framesProduced, 36);
    EXPECT_FLOAT_EQ(left[35], w.samples[198] * S16);
    for (int i = 36; i < 64; i++) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
    // The loader closes the file in the same pass that plays the last frames, not in the next one.
    // A further call is allowed and gives a silent block with 0 frames.
    EXPECT_EQ(l.fileKind, -1);
    left.assign(64, 9.0f);
    l.aprocess(nullptr, out);
    EXPECT_EQ(l.framesProduced, 0);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[63], 0.0f);
}

TEST(AudioLoaderWav, EightBitMonoBytesOnBothOutputs) {
    TempFolder dir;
    Wav w;
    w.bits = 8;
    w.samples = {0, 128, 255};
    ASSERT_TRUE(w.write(dir / "b.wav"));
    audioLoader l(dir.path.c_str());
    l.setFile((dir / "b.wav").c_str(), "table");
    // The scale is 1 / 128. It and the three expected values are exact in binary, so the vectors
    // can be compared for equality.
    EXPECT_FLOAT_EQ(l.sampleScale, 0.0078125f);
    std::vector<float> got = playAll(l, 8);
    EXPECT_EQ(got, (std::vector<float>{-1.0f, -1.0f, 0.0f, 0.0f, 127.0f / 128, 127.0f / 128}));
}

// The data chunk's size bounds what plays: not the bytes of a chunk after
// it, and not more than the file holds.
TEST(AudioLoaderWav, PlaysOnlyTheDataChunk) {
    TempFolder dir;
    Wav w;
    w.sine(10);
    w.chunkAfter = true;
    ASSERT_TRUE(w.write(dir / "after.wav"));
    audioLoader l(dir.path.c_str());
    l.setFile((dir / "after.wav").c_str(), "table");
    // The size counts frames while playAll returns two values for each, hence 10 and 20.
    EXPECT_EQ(l.getSize(), 10u);
    EXPECT_EQ(playAll(l).size(), 20u);

    w.chunkAfter = false;
    w.declaredDataBytes = 1000;  // the file ends after 20 bytes of samples
    ASSERT_TRUE(w.write(dir / "cut.wav"));
    // The same loader opens a second file after playing the first to its end. The header promises
    // 1000 bytes, but 20 bytes of 16-bit mono give 10 frames, and that is what getSize must
    // report.
    l.setFile((dir / "cut.wav").c_str(), "table");
    EXPECT_EQ(l.getSize(), 10u);
    EXPECT_EQ(playAll(l).size(), 20u);
}

TEST(AudioLoaderWav, MoreThanTwoChannelsPlayTheFirstTwo) {
    TempFolder dir;
    Wav w;
    w.channels = 4;
    w.sine(50);
    ASSERT_TRUE(w.write(dir / "quad.wav"));
    // The folder given to the loader decides which reader is available: the temporary one has no
    // libraries and leaves the built-in reader, the other one has libsndfile.
    for (std::string folder : {dir.path, sound::binDir()}) {
        SCOPED_TRACE(folder);
        audioLoader l(folder.c_str());
        l.setFile((dir / "quad.wav").c_str(), "table");
        EXPECT_EQ(l.fileKind, folder == dir.path ? 0 : 2);
        // fileChannels keeps the file's own count even though only two channels are played, so
        // frame f still starts at sample 4 * f.
        EXPECT_EQ(l.fileChannels, 4);
        std::vector<float> got = playAll(l, 16);
        ASSERT_EQ(got.size(), 100u);
        for (int f = 0; f < 50; f++) {
            // The tolerance covers both readers: scaling by 1 / 32767 or by 1 / 32768 differs by
            // about 0.00003 at full scale.
            ASSERT_NEAR(got[2 * f], w.samples[4 * f] * S16, 1e-4) << f;
            ASSERT_NEAR(got[2 * f + 1], w.samples[4 * f + 1] * S16, 1e-4) << f;
        }
    }
}

struct Refusal {
    const char* what;
    Wav wav;
};

TEST(AudioLoaderWav, RefusesWhatItCannotRead) {
    TempFolder dir;
    std::vector<Refusal> cases(4);
    cases[0].what = "no data chunk";
    cases[0].wav.noData = true;
    cases[1].what = "24 bits";
    cases[1].wav.bits = 24;
    cases[2].what = "not PCM";
    cases[2].wav.formatTag = 3;
    cases[3].what = "no channels";
    cases[3].wav.channels = 0;
    for (Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        c.wav.sine(20);
        std::string path = dir / "bad.wav";
        ASSERT_TRUE(c.wav.write(path));
        audioLoader l(dir.path.c_str());
        // Whatever the reason, the caller gets the same text with the path, also for a file that
        // does not exist. The loader must stay closed after it.
        EXPECT_EQ(thrown(l, path, "table"), "table:: sample not found or invalid - " + path);
        EXPECT_EQ(l.fileKind, -1);
    }
    audioLoader l(dir.path.c_str());
    EXPECT_EQ(thrown(l, dir / "missing.wav", "audioFromDisk"),
              "audioFromDisk:: sample not found or invalid - " + dir / "missing.wav");
}

// Files of libsndfile against sndfile-info: AIFF converted from a generated
// WAV, and a 24-bit WAV that the built-in reader refuses.
TEST(AudioLoaderSndfile, AiffAnd24BitFilesMatchSndfileInfo) {
    TempFolder dir;
    Wav w;
    w.channels = 2;
    w.rate = 48000;
    w.sine(3000);
    ASSERT_TRUE(w.write(dir / "src.wav"));
    // The / of TempFolder binds tighter than +, so each path is joined before the command is put
    // together. The single quotes keep a path with spaces in one piece.
    ASSERT_EQ(TempFolder::run("sndfile-convert '" + dir / "src.wav" + "' '" + dir / "a.aiff" + "'"), 0);
    Wav deep = w;
    deep.bits = 24;
    // The sine is made anew for 24 bits, but the loop below compares both files with the 16-bit
    // samples of w. The same wave at a finer resolution stays within the tolerance.
    deep.sine(3000);
    ASSERT_TRUE(deep.write(dir / "deep.wav"));

    for (const char* name : {"a.aiff", "deep.wav"}) {
        SCOPED_TRACE(name);
        std::string path = dir / name;
        audioLoader l(sound::binDir().c_str());
        l.setFile(path.c_str(), "table");
        EXPECT_EQ(l.fileKind, 2);
        EXPECT_EQ(l.fileRate, sound::sndfileInfo(path, "Sample Rate"));
        EXPECT_EQ(l.fileChannels, sound::sndfileInfo(path, "Channels"));
        EXPECT_EQ((long)l.getSize(), sound::sndfileInfo(path, "Frames"));
        std::vector<float> got = playAll(l, 1000);
        ASSERT_EQ(got.size(), 6000u);
        for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], w.samples[i] / 32768.0f, 1e-4) << i;
    }
    // The same file in a folder without libsndfile falls to the built-in reader, which has no
    // 24-bit support.
    audioLoader builtIn(dir.path.c_str());
    EXPECT_EQ(thrown(builtIn, dir / "deep.wav", "table"), "table:: sample not found or invalid - " + dir / "deep.wav");
}

TEST(AudioLoaderSndfile, SeeksAndKeepsThePositionWhenASeekFails) {
    TempFolder dir;
    Wav w;
    w.sine(44100);
    ASSERT_TRUE(w.write(dir / "one.wav"));
    audioLoader l(sound::binDir().c_str());
    // A block of four frames makes the position easy to follow: 22050 after the seek, 22054 after
    // one pass.
    l.setbuffersize(4);
    l.setFile((dir / "one.wav").c_str(), "table");
    l.timeSetSec(0.5f);
    EXPECT_EQ(l.playPosition, 22050u);
    std::vector<float> left(4), right(4);
    float* out[2] = {left.data(), right.data()};
    l.aprocess(nullptr, out);
    EXPECT_NEAR(left[0], w.samples[22050] / 32768.0f, 1e-4);
    EXPECT_EQ(l.playPosition, 22054u);
    // The file is one second long. Here a seek past the end is ignored without an exception,
    // whereas the MP3 path throws for it.
    l.timeSetSec(5.0f);  // beyond the end
    EXPECT_EQ(l.playPosition, 22054u);
    // The argument is a fraction of the length, not a percentage: 0.25 of 44100 frames is 11025.
    l.timeSetPerc(0.25f);
    EXPECT_EQ(l.playPosition, 11025u);
}

// ---- MP3 ----

std::string mp3Fixture(const TempFolder& dir, const char* name, int channels, const std::string& options = "-t") {
    std::string path = dir / name;
    // Three seconds of sine at 44100 Hz. An empty path means the encoder failed, so callers check
    // it before they open anything. The option -t keeps lame from writing its info frame, which
    // would add a frame to the start.
    return sound::makeMp3(path, dir, 44100 * 3, channels, options) ? path : "";
}

TEST(AudioLoaderMp3, SamplesMatchMpg123AndTheLengthTheFrameIndex) {
    TempFolder dir;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::string path = mp3Fixture(dir, channels == 1 ? "mono.mp3" : "stereo.mp3", channels, channels == 1 ? "-t -m m" : "-t");
        ASSERT_FALSE(path.empty());
        std::vector<int16_t> ref = sound::mpg123Samples(path);
        ASSERT_FALSE(ref.empty());
        audioLoader l(sound::binDir().c_str());
        l.setFile(path.c_str(), "table");
        EXPECT_EQ(l.fileKind, 1);
        EXPECT_EQ(l.fileRate, 44100);
        EXPECT_EQ(l.fileBits, 16);
        // fileLength stays 0 for MP3 files; the length comes from the frame index through getSize.
        EXPECT_EQ(l.fileLength, 0u);
        unsigned frames = (unsigned)ref.size() / channels;
        // The length is where the last frame starts.
        EXPECT_EQ(l.getSize(), frames - 1152);
        EXPECT_EQ(l.mp3State.fr.stereo, channels);
        EXPECT_EQ(l.fileChannels, channels);
        std::vector<float> got = playAll(l, 512);
        // Playing gives all decoded frames, 1152 more than getSize reports, because the last frame
        // is played as well.
        ASSERT_EQ(got.size(), 2u * frames);
        for (unsigned f = 0; f < frames; f++) {
            ASSERT_NEAR(got[2 * f], ref[f * channels] * S16, 1.5 * S16) << f;
            // For mono, channels - 1 is 0, so the right output is compared with the same sample as
            // the left. The tolerance of one and a half 16-bit steps allows for different rounding
            // in the two decoders.
            ASSERT_NEAR(got[2 * f + 1], ref[f * channels + channels - 1] * S16, 1.5 * S16) << f;
        }
    }
}

// With lame's info frame the first frame decodes as silence, so sample n
// of the output is still sample n of the frame index.
TEST(AudioLoaderMp3, TheInfoFrameCountsAsAFrame) {
    TempFolder dir;
    std::string plain = mp3Fixture(dir, "plain.mp3", 1, "-t -m m");
    std::string info = mp3Fixture(dir, "info.mp3", 1, "-m m");
    ASSERT_FALSE(plain.empty() || info.empty());
    audioLoader a(sound::binDir().c_str()), b(sound::binDir().c_str());
    a.setFile(plain.c_str(), "table");
    b.setFile(info.c_str(), "table");
    EXPECT_EQ(b.getSize(), a.getSize() + 1152);
    std::vector<float> pa = playAll(a), pb = playAll(b);
    // One extra frame of 1152 samples on two outputs gives 2 * 1152 more values, which is also the
    // shift used when the two results are compared.
    ASSERT_EQ(pb.size(), pa.size() + 2 * 1152);
    for (size_t i = 0; i < 2 * 1152; i++) ASSERT_EQ(pb[i], 0.0f) << i;
    for (size_t i = 0; i < pa.size(); i++) ASSERT_NEAR(pb[i + 2 * 1152], pa[i], 4 * S16) << i;
}

TEST(AudioLoaderMp3, SeekGoesToTheFirstFrameAfterTheWholeSeconds) {
    TempFolder dir;
    std::string path = mp3Fixture(dir, "seek.mp3", 2);
    ASSERT_FALSE(path.empty());
    std::vector<int16_t> ref = sound::mpg123Samples(path);
    audioLoader l(sound::binDir().c_str());
    l.setFile(path.c_str(), "audioFromDisk");
    l.timeSetSec(2.7f);
    // 2.7 is cut to 2 whole seconds. 88200 / 1152 gives 76 in integer division, and the frame
    // after it, 77, starts at 88704, a little past two seconds.
    unsigned start = (2 * 44100 / 1152 + 1) * 1152;
    EXPECT_EQ(l.playPosition, start);
    // A block of 4096 spans more than three MP3 frames, so the comparison also covers the joins
    // between frames after the seek.
    l.setbuffersize(4096);
    std::vector<float> left(4096), right(4096);
    float* out[2] = {left.data(), right.data()};
    l.aprocess(nullptr, out);
    ASSERT_EQ(l.framesProduced, 4096);
    // The frames before the target were decoded first, so the target frame
    // plays whole, as mpg123 decodes it from the start.
    double err = 0;
    for (unsigned i = 0; i < 4096; i++) err = std::max(err, (double)std::fabs(left[i] - ref[2 * (start + i)] * S16));
    EXPECT_LT(err, 2.0 * S16);
    EXPECT_EQ(l.playPosition, start + 4096);

    // A plain try block is used because thrown only wraps setFile. The failed seek must leave both
    // the open file and the position as they were.
    try {
        l.timeSetSec(3600.0f);
        ADD_FAILURE() << "no throw";
    } catch (const char* text) {
        EXPECT_STREQ(text, "audioFromDisk:: 5th input: the time you request is bigger than the audiofile.");
    }
    EXPECT_EQ(l.fileKind, 1);
    EXPECT_EQ(l.playPosition, start + 4096);

    l.timeSetPerc(0.5f);
    // The same rule as for seconds: half of about three seconds is cut to 1 whole second, 44100 /
    // 1152 gives 38, and frame 39 starts at 44928.
    unsigned half = (unsigned)(l.getSize() * 0.5f) / 44100;
    EXPECT_EQ(l.playPosition, (half * 44100 / 1152 + 1) * 1152);
}

TEST(AudioLoaderMp3, TwoLoadersDecodeTheirOwnStreams) {
    TempFolder dir;
    std::string path = mp3Fixture(dir, "two.mp3", 2);
    ASSERT_FALSE(path.empty());
    audioLoader single(sound::binDir().c_str());
    single.setFile(path.c_str(), "table");
    std::vector<float> want = playAll(single, 700);

    // The two loaders take turns with different block sizes, so their decoders are in different
    // places of the stream at any moment. State shared between them would make at least one differ
    // from the loader that ran alone.
    audioLoader a(sound::binDir().c_str()), b(sound::binDir().c_str());
    a.setFile(path.c_str(), "table");
    b.setFile(path.c_str(), "table");
    a.setbuffersize(700);
    b.setbuffersize(300);
    std::vector<float> la(700), ra(700), lb(300), rb(300), ga, gb;
    float* oa[2] = {la.data(), ra.data()};
    float* ob[2] = {lb.data(), rb.data()};
    // The loop runs until both have closed their files. The one that ends first is still called,
    // but reports 0 frames and adds nothing.
    for (int guard = 0; guard < 10000 && (a.fileKind >= 0 || b.fileKind >= 0); guard++) {
        a.aprocess(nullptr, oa);
        for (int i = 0; i < a.framesProduced; i++) ga.insert(ga.end(), {la[i], ra[i]});
        b.aprocess(nullptr, ob);
        for (int i = 0; i < b.framesProduced; i++) gb.insert(gb.end(), {lb[i], rb[i]});
    }
    EXPECT_EQ(ga, want);
    EXPECT_EQ(gb, want);
}

// A 1000-byte ID3v2 tag and junk before the first frame.
TEST(AudioLoaderMp3, OpensAtTheFirstFrameAfterTagAndJunk) {
    TempFolder dir;
    std::string plain = mp3Fixture(dir, "plain.mp3", 2);
    ASSERT_FALSE(plain.empty());
    // The tag stores its size in bytes of 7 bits: 7 * 128 + 94 = 990. With the 10 bytes of the tag
    // header that makes 1000.
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x07, 0x5E};  // 990 bytes follow
    bytes.resize(1000, 0);
    // The values run from 1 to 253, so no junk byte is 0xFF and none can pass for the start of a
    // frame.
    for (int i = 0; i < 37; i++) bytes.push_back((uint8_t)(i * 7 + 1));
    std::vector<uint8_t> body = sound::readFile(plain);
    bytes.insert(bytes.end(), body.begin(), body.end());
    std::string tagged = dir / "tagged.mp3";
    ASSERT_TRUE(Wav::writeFile(tagged, bytes));

    audioLoader a(sound::binDir().c_str()), b(sound::binDir().c_str());
    a.setFile(plain.c_str(), "table");
    b.setFile(tagged.c_str(), "table");
    EXPECT_EQ(b.fileKind, 1);
    EXPECT_EQ(b.fileLength, 0u);
    EXPECT_EQ(b.getSize(), a.getSize());
    EXPECT_GT(b.getSize(), 0u);
    // 1000 bytes of tag and 37 of junk put the first frame at offset 1037. Neither may count
    // toward the length or change a decoded sample.
    EXPECT_EQ(b.mp3Index->frames.data[0]->offset, 1037u);
    EXPECT_EQ(playAll(b), playAll(a));
}

TEST(AudioLoaderMp3, NamesEndingInThree) {
    TempFolder dir;
    std::string mp3 = mp3Fixture(dir, "x.mp3", 1, "-t -m m");
    ASSERT_FALSE(mp3.empty());
    // No decoder in the folder.
    audioLoader without(dir.path.c_str());
    EXPECT_EQ(thrown(without, mp3, "audioFromDisk"),
              "audioFromDisk:: \"mpglib\" library not found to decode file - " + mp3);
    // A WAV file named "...3": the MP3 attempt refuses it, the built-in reader opens it.
    Wav w;
    w.sine(500);
    // The name ends in 3 like an MP3 file, which is what makes the loader try the decoder first.
    // The contents decide in the end, so the kind is 0.
    std::string three = dir / "take3";
    ASSERT_TRUE(w.write(three));
    audioLoader with(sound::binDir().c_str());
    with.setFile(three.c_str(), "table");
    EXPECT_EQ(with.fileKind, 0);
    EXPECT_EQ(with.getSize(), 500u);
    // A later loader of a folder with the decoder makes MP3 available again.
    with.setFile(mp3.c_str(), "table");
    EXPECT_EQ(with.fileKind, 1);
}

TEST(AudioLoaderMp3, LayerOneFrameLengthFollowsTheStandard) {
    // One header object is loaded again and again, so each set of checks also shows that nothing
    // of the previous header remains.
    audioLoaderMP3Header h;
    // MPEG-1 Layer I, 32 kbit/s, 32000 Hz, padding: (12 * 32000 / 32000 + 1) * 4.
    const char layer1Padded[4] = {(char)0xFF, (char)0xFE, (char)0x1A, (char)0x00};
    h.loadHeader(layer1Padded);
    ASSERT_TRUE(h.isValidHeader());
    EXPECT_EQ(h.getLayer(), 1);
    EXPECT_EQ(h.getBitrate(), 32);
    EXPECT_EQ(h.getFrequency(), 32000);
    EXPECT_EQ(h.getSamplesPerFrame(), 384);
    EXPECT_EQ(h.getFrameBytes(), 52);
    // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 144 * 128000 / 44100 = 417, padded 418.
    const char layer3[4] = {(char)0xFF, (char)0xFB, (char)0x92, (char)0x40};
    h.loadHeader(layer3);
    // The quotient 417.96 is cut to 417 before the padding byte is added; rounding it would give
    // 419.
    EXPECT_EQ(h.getFrameBytes(), 418);
    char mode[32];
    h.getMode(mode);
    EXPECT_STREQ(mode, "Joint Stereo");
    EXPECT_FLOAT_EQ(h.getVersion(), 1.0f);
    // MPEG-2 Layer III at 22050 Hz, 64 kbit/s: 576 samples, 72 * 64000 / 22050 = 208.
    const char mpeg2[4] = {(char)0xFF, (char)0xF3, (char)0x80, (char)0xC4};
    h.loadHeader(mpeg2);
    EXPECT_EQ(h.getSamplesPerFrame(), 576);
    EXPECT_EQ(h.getFrameBytes(), 208);
    // Reserved fields: no table is read.
    for (uint32_t bad : {0xFFEB9040u, 0xFFF99040u, 0xFFFBF040u, 0xFFFB0040u, 0xFFFB9C40u, 0xFFFB9042u}) {
        // The bytes go in from the most significant one down, as they lie in a file: 0xFFEB9040
        // becomes FF, EB, 90, 40. After each, the getters must return 0 instead of values from the
        // valid headers above.
        char b[4] = {(char)(bad >> 24), (char)(bad >> 16), (char)(bad >> 8), (char)bad};
        h.loadHeader(b);
        EXPECT_FALSE(h.isValidHeader()) << std::hex << bad;
        EXPECT_EQ(h.getBitrate(), 0);
        EXPECT_EQ(h.getFrequency(), 0);
        EXPECT_EQ(h.getFrameBytes(), 0);
    }
}

// Serves one body to every request on a loopback port until it is destroyed.
class OneFileServer {
public:
    // Stays 0 when the socket could not be set up, so a test can check it before building an
    // address.
    int port = 0;
    explicit OneFileServer(std::vector<uint8_t> body) : body(std::move(body)) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address names no port, so the system picks a free one and getsockname reads it back.
        // On failure the constructor returns without a worker, which the destructor allows for.
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0 || listen(fd, 4) != 0)
            return;
        port = ntohs(a.sin_port);
        worker = std::thread([this] {
            while (!stopping) {
                pollfd p = {fd, POLLIN, 0};
                // The short wait lets the loop look at stopping about every 20 ms; a blocking
                // accept would keep the destructor waiting in join.
                if (poll(&p, 1, 20) != 1) continue;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                // The whole request head first: it may come in several pieces.
                std::string request;
                char piece[2048];
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // Closing a connection while request bytes are still unread can reset it and cost
                // the client part of the answer, so the blank line that ends the head is awaited,
                // for five seconds at most.
                while (request.find("\n\n") == std::string::npos && request.find("\r\n\r\n") == std::string::npos &&
                       std::chrono::steady_clock::now() < until) {
                    pollfd q = {c, POLLIN, 0};
                    if (poll(&q, 1, 20) != 1) continue;
                    ssize_t n = recv(c, piece, sizeof piece, 0);
                    if (n <= 0) break;
                    request.append(piece, (size_t)n);
                }
                // this->body is needed: plain body would name the constructor's parameter, which
                // has been moved from and is not captured. MSG_NOSIGNAL below keeps a client that
                // has hung up from ending the test process with SIGPIPE.
                std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(this->body.size()) + "\r\n\r\n";
                ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
                ::send(c, this->body.data(), this->body.size(), MSG_NOSIGNAL);
                close(c);
            }
        });
    }
    ~OneFileServer() {
        // The order matters: the flag lets the worker leave its loop, join waits until it has, and
        // only then may the socket it polls be closed.
        stopping = true;
        if (worker.joinable()) worker.join();
        close(fd);
    }

private:
    std::vector<uint8_t> body;
    int fd;
    // Atomic because the destroying thread writes it while the worker reads it.
    std::atomic<bool> stopping{false};
    std::thread worker;
};

TEST(AudioLoaderWeb, AWebAddressPlaysOnceTheCacheHasIt) {
    Wav w;
    w.sine(300);
    OneFileServer server(w.bytes());
    ASSERT_GT(server.port, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/tone.wav";
    TempFolder dir;  // the built-in reader
    audioLoader l(dir.path.c_str());
    // For a web address setFile does not wait. The first call starts the download and throws a
    // text that says so, and the loader stays closed.
    EXPECT_EQ(thrown(l, url, "audioFromDisk"), "Orv started downloading " + url + ".");
    EXPECT_EQ(l.fileKind, -1);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Asks again until the text changes. An empty one means the file was opened from the cache;
    // any other ends the loop too and is shown by the assertion that follows.
    do text = thrown(l, url, "audioFromDisk");
    while (text == "Orv is still downloading " + url + "." && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(text, "");
    EXPECT_EQ(l.fileKind, 0);
    EXPECT_EQ(l.getSize(), 300u);
    // Value 20 of the interleaved result is the left output of frame 10, which in a mono file is
    // sample 10.
    EXPECT_FLOAT_EQ(playAll(l)[20], w.samples[10] * S16);
    urlcacher.clean();
}

TEST(AudioLoader, ClosedLoaderWritesSilence) {
    audioLoader l(".");
    l.setbuffersize(8);
    // Filled with 1.0 so that silence must actually be written even though no file was ever set.
    std::vector<float> left(8, 1.0f), right(8, 1.0f);
    float* out[2] = {left.data(), right.data()};
    l.aprocess(nullptr, out);
    EXPECT_EQ(l.framesProduced, 0);
    EXPECT_EQ(left, std::vector<float>(8, 0.0f));
    EXPECT_EQ(right, std::vector<float>(8, 0.0f));
    EXPECT_EQ(l.getSize(), 0u);
    // Without a file both seeks are ignored: they neither throw nor move the position.
    l.timeSetSec(1.0f);
    l.timeSetPerc(0.5f);
    EXPECT_EQ(l.playPosition, 0u);
}

}  // namespace
