// The WAV writer, tableToDisk and audioToDisk, driven through their object
// calls; every file written is read back with Python's `wave` module or
// `sndfile-info`, not with our own reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "Writers.h"
#include "io/SoundFixtures.h"
#include "objects/ObjectFixture.h"

using sound::TempFolder;
using sound::WaveModule;

namespace {

// Reads four bytes with the lowest first: 80 BB 00 00 gives 0xBB80, or 48000. The top byte is
// widened before the shift because a value of 128 or more would not fit a signed int. Nothing
// checks the range, so the caller must know the size.
uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint16_t le16At(const std::vector<uint8_t>& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

// A missing file reads as an empty string.
std::string textOf(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A recorder whose program folder has no Libsnd: the own WAV writer.
struct OwnRecorder {
    // The folder comes first because the recorder's constructor takes its path. Members are
    // destroyed in reverse order, so the recorder can still finish a file before the folder goes.
    TempFolder dir;
    audioToDisk rec{dir.path.c_str()};
};

// One block of `frames` frames per channel into the recorder.
void feed(audioToDisk& rec, std::vector<std::vector<float>> channels) {
    // The length of the first channel sets the block size, so both channels must be equally long.
    // A mono block leaves the second pointer null, and the null output list reflects that the
    // recorder produces no sound.
    rec.setbuffersize((unsigned)channels[0].size());
    const float* in[2] = {channels[0].data(), channels.size() > 1 ? channels[1].data() : nullptr};
    rec.aprocess(in, nullptr);
}

// The file name list as the editor fills it.
void name(Baseclass& b, const std::string& text) { sendWord(&b, text.c_str()); }

}  // namespace

TEST(AudioSaver, ThreeStereoFramesAt48kHzGiveTheExactHeaderAndData) {
    OwnRecorder r;
    std::string file = r.dir / "three.wav";
    sendWord(&r.rec, "_UP");
    // The rate has to be known before the start, since it belongs to the file being written.
    r.rec.setsamplerate(48000);
    name(r.rec, file);
    // A positive value on input 0 is the number of the file to start, counted from 1; 0.0 stops
    // and completes the header. That is why the file is read only after the stop.
    r.rec.kin(1.0f, 0);
    // 0.5 * 32767 is 16383.5 and is cut to 16383, and 0.25 gives 8191. The values 2.0 and -3.0 lie
    // outside the range and end at 32767 and -32767.
    feed(r.rec, {{0.5f, -0.5f, 1.0f}, {0.25f, 2.0f, -3.0f}});
    r.rec.kin(0.0f, 0);

    std::vector<uint8_t> b = sound::readFile(file);
    // Three frames of two 16-bit samples take 12 bytes behind a 44-byte header.
    ASSERT_EQ(b.size(), 44u + 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is 36 plus the data.
    EXPECT_EQ(le32At(b, 4), 36u + 12u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32At(b, 16), 16u);
    EXPECT_EQ(le16At(b, 20), 1u);
    EXPECT_EQ(le16At(b, 22), 2u);
    EXPECT_EQ(le32At(b, 24), 48000u);
    // Bytes per second: 48000 frames of 4 bytes each. The next field is those 4 bytes per frame.
    EXPECT_EQ(le32At(b, 28), 192000u);
    EXPECT_EQ(le16At(b, 32), 4u);
    EXPECT_EQ(le16At(b, 34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32At(b, 40), 12u);

    WaveModule w(file);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.width, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.frames, 3);
    // Left then right; clipped to -1 .. 1, scaled by 32767, truncated.
    EXPECT_EQ(w.samples, (std::vector<int>{16383, 8191, -16383, 32767, 32767, -32767}));
}

TEST(AudioSaver, ARecordingStartedAndStoppedAtOnceIsAnEmptyValidFile) {
    OwnRecorder r;
    std::string file = r.dir / "empty.wav";
    name(r.rec, file);
    r.rec.kin(1.0f, 0);
    r.rec.kin(0.0f, 0);
    std::vector<uint8_t> b = sound::readFile(file);
    // The header alone must form a valid file, with a data size of 0. Since neither rate nor
    // channels were set, the file also shows the defaults of 44100 and mono.
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(le32At(b, 40), 0u);
    EXPECT_EQ(le32At(b, 4), 36u);
    WaveModule w(file);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.frames, 0);
}

TEST(AudioSaver, OddSamplesBecomeBoundedIntegers) {
    OwnRecorder r;
    std::string file = r.dir / "odd.wav";
    name(r.rec, file);
    r.rec.kin(1.0f, 0);
    float inf = std::numeric_limits<float>::infinity();
    // NaN compares false with any bound, so a plain clamp could let it through to an integer
    // conversion that has no defined result; it has to come out as 0. -0.99999 * 32767 is about
    // -32766.7 and is cut toward zero to -32766.
    feed(r.rec, {{std::nanf(""), inf, -inf, -1.0f, 1e-9f, -0.99999f}});
    r.rec.kin(0.0f, 0);
    WaveModule w(file);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.samples, (std::vector<int>{0, 32767, -32767, -32767, 0, -32766}));
}

TEST(AudioSaver, BlocksOfAnySizeAreWrittenWhole) {
    OwnRecorder r;
    std::string file = r.dir / "long.wav";
    sendWord(&r.rec, "_UP");
    name(r.rec, file);
    r.rec.kin(1.0f, 0);
    std::vector<float> left(1000), right(1000);
    for (int i = 0; i < 1000; i++) {
        left[i] = (float)i / 1000.0f;
        // The right channel is the left one negated, so swapped channels would show.
        right[i] = -(float)i / 1000.0f;
    }
    for (int block = 0; block < 3; block++) feed(r.rec, {left, right});
    r.rec.kin(0.0f, 0);
    WaveModule w(file);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames, 3000);
    // The same block is fed three times, so frame f holds value f % 1000. Frames 999 and 1000 lie
    // on either side of a block border, and 2999 is the last one; a lost or doubled part would
    // shift them.
    for (int f : {0, 255, 256, 999, 1000, 2999}) {
        EXPECT_EQ(w.samples[2 * f], (int)(left[f % 1000] * 32767.0f)) << f;
        EXPECT_EQ(w.samples[2 * f + 1], (int)(right[f % 1000] * 32767.0f)) << f;
    }
}

TEST(AudioToDisk, DeletingTheObjectFinishesTheRecording) {
    TempFolder dir;
    std::string file = dir / "kept.wav";
    {
        // The recorder is destroyed at the end of this block without a stop, so its destructor has
        // to complete the header and close the file before it is read.
        audioToDisk rec(dir.path.c_str());
        name(rec, file);
        rec.kin(1.0f, 0);
        feed(rec, {{0.5f, 0.5f}});
    }
    WaveModule w(file);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frames, 2);
}

TEST(AudioToDisk, FileNamesAndTheirNumbers) {
    OwnRecorder r;
    // The list starts with one built-in name, and `defaultName` marks it as replaceable.
    EXPECT_EQ(r.rec.fileCount, 1);
    EXPECT_STREQ(r.rec.fileNames[0], "../noname.aiff");
    EXPECT_EQ(r.rec.defaultName, 1);

    // The first name replaces the default, the next one is number 2.
    name(r.rec, r.dir / "one.wav");
    name(r.rec, r.dir / "two.wav");
    EXPECT_EQ(r.rec.fileCount, 2);
    EXPECT_EQ(r.rec.fileNames[0], r.dir / "one.wav");
    r.rec.kin(2.0f, 0);
    // The number is cut to a whole one, so 1.9 means file 1.
    r.rec.kin(1.9f, 0);  // a new start finishes the file before
    r.rec.kin(0.0f, 0);
    EXPECT_TRUE(WaveModule(r.dir / "two.wav").ok);
    EXPECT_TRUE(WaveModule(r.dir / "one.wav").ok);

    // With two names, 3 is past the end. 0.5 would cut to 0 but is refused and not taken as a
    // stop. NaN fits no number and is refused too.
    for (float n : {3.0f, -1.0f, 0.5f, std::nanf("")})
        EXPECT_EQ(thrown([&] { r.rec.kin(n, 0); }), "audioToDisk:: that file number does not have a name.") << n;

    name(r.rec, "reset");
    // "reset" is a command and not a file name. It also drops the default, so file 1 does not
    // exist until a new name comes in.
    EXPECT_EQ(r.rec.fileCount, 0);
    EXPECT_EQ(r.rec.defaultName, 0);
    EXPECT_EQ(thrown([&] { r.rec.kin(1.0f, 0); }), "audioToDisk:: that file number does not have a name.");

    // The list holds 200 names; the refusal speaks of 128.
    for (int i = 0; i < 200; i++) name(r.rec, "n" + std::to_string(i));
    EXPECT_EQ(r.rec.fileCount, 200);
    EXPECT_EQ(thrown([&] { name(r.rec, "one more"); }), "audioToDisk: can't handle more than 128 files.");
    // The refused name leaves the list as it was.
    EXPECT_EQ(r.rec.fileCount, 200);
}

TEST(AudioToDisk, FormatAndBitDepthInputs) {
    OwnRecorder r;
    // Port 1 takes the format and port 2 the bit depth; an empty text means that nothing was
    // thrown. Fractions are cut, so 2.5 is format 2 and 24.7 is 24 bits. The upper bound of the
    // format is checked before that, so 3.5 is refused although it would cut to 3.
    struct Case {
        unsigned port;
        float value;
        const char* error;
    } cases[] = {
        {1, 1.0f, ""},  {1, 2.5f, ""},  {1, 3.0f, ""},
        {1, 0.9f, "audioToDisk: this save-format does not exist."},
        {1, 3.5f, "audioToDisk: this save-format does not exist."},
        {1, 4.0f, "audioToDisk: this save-format does not exist."},
        {1, std::nanf(""), "audioToDisk: this save-format does not exist."},
        {2, 16.0f, ""}, {2, 24.7f, ""}, {2, 32.0f, ""}, {2, 8.0f, "This bitdepth is not supported."},
        {2, std::nanf(""), "This bitdepth is not supported."},
    };
    for (const Case& c : cases) EXPECT_EQ(thrown([&] { r.rec.kin(c.value, c.port); }), c.error) << c.value;
    // The refused values came after 3.0 and 32.0 and changed nothing. The depth code is the number
    // of bytes per sample, 4 for 32 bits and 3 for 24.
    EXPECT_EQ(r.rec.formatChoice, 3);
    EXPECT_EQ(r.rec.bitDepthCode, 4);
    r.rec.kin(24.0f, 2);
    EXPECT_EQ(r.rec.bitDepthCode, 3);
}

TEST(AudioToDisk, ChannelsChangeOnlyWhileStopped) {
    OwnRecorder r;
    char tip[2048];
    r.rec.tooltips(tip, PORT_AIN, 0);
    EXPECT_STREQ(tip, "mono input");
    name(r.rec, r.dir / "a.wav");
    r.rec.kin(1.0f, 0);
    const char* running =
        "audioToDisk:: it is not possible to change the number of in- and outputs because the audio is running.";
    // While a recording runs, the change is refused before anything is touched, so the open file
    // keeps the channel count it was started with.
    EXPECT_EQ(thrown([&] { sendWord(&r.rec, "_UP"); }), running);
    EXPECT_EQ(thrown([&] { sendWord(&r.rec, "_other"); }), running);
    EXPECT_EQ(r.rec.ains, 1u);
    r.rec.kin(0.0f, 0);
    sendWord(&r.rec, "_UP");
    EXPECT_EQ(r.rec.ains, 2u);
    EXPECT_EQ(r.rec.recChannels, 2);
    // Two channels are the most, so a further "_UP" changes nothing and raises no error.
    sendWord(&r.rec, "_UP");
    EXPECT_EQ(r.rec.ains, 2u);
    r.rec.tooltips(tip, PORT_AIN, 0);
    EXPECT_STREQ(tip, "left input");
    r.rec.tooltips(tip, PORT_AIN, 1);
    EXPECT_STREQ(tip, "right input");
    sendWord(&r.rec, "_DWN");
    EXPECT_EQ(r.rec.ains, 1u);
    EXPECT_EQ(r.rec.recChannels, 1);
}

TEST(AudioToDisk, WithoutLibsndAnyFormatIsA16BitWav) {
    OwnRecorder r;
    EXPECT_EQ(r.rec.sndModule, nullptr);
    std::string file = r.dir / "take.aiff";
    name(r.rec, file);
    // Format 3 and 24 bits are accepted, but without the library the recorder falls back to its
    // own writer, kind 2, which gives 16-bit WAV even under an .aiff name.
    r.rec.kin(3.0f, 1);
    r.rec.kin(24.0f, 2);
    r.rec.kin(1.0f, 0);
    feed(r.rec, {{0.25f}});
    r.rec.kin(0.0f, 0);
    EXPECT_EQ(r.rec.writerKind, 2);
    WaveModule w(file);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.width, 2);
    EXPECT_EQ(w.samples, std::vector<int>{8191});
}

TEST(AudioToDisk, Libsnd24BitAiffAndStereoWav) {
    audioToDisk rec(sound::binDir().c_str());
    ASSERT_NE(rec.sndModule, nullptr) << "Libsnd in " << sound::binDir();
    TempFolder dir;
    std::string aiff = dir / "take.aiff", wav = dir / "take.wav";
    name(rec, aiff);
    name(rec, wav);
    rec.setsamplerate(22050);

    // Settings come before the start: format 3 is AIFF here, then the depth, then file 1.
    rec.kin(3.0f, 1);
    rec.kin(24.0f, 2);
    rec.kin(1.0f, 0);
    EXPECT_EQ(rec.writerKind, 3);
    feed(rec, {{0.5f, -0.25f, 0.0f, 0.125f}});
    rec.kin(0.0f, 0);
    std::string info = sound::capture("sndfile-info '" + aiff + "'");
    EXPECT_NE(info.find("AIFF"), std::string::npos) << info;
    EXPECT_EQ(sound::sndfileInfo(aiff, "Sample Rate"), 22050);
    EXPECT_EQ(sound::sndfileInfo(aiff, "Frames"), 4);
    EXPECT_EQ(sound::sndfileInfo(aiff, "Channels"), 1);
    // Prints the sample width and the four samples, each put together from three big-endian bytes.
    // At 24 bits, 0.5 is half of 8388608, or 4194304, and -0.25 is -2097152. The warning filter
    // keeps Python's notice about the old aifc module out of the captured text.
    std::string aifc = sound::capture(
        "python3 -W ignore -c 'import aifc,sys\nf=aifc.open(sys.argv[1]); d=f.readframes(4)\n"
        "print(f.getsampwidth(), *[int.from_bytes(d[i:i+3],\"big\",signed=True) for i in range(0,len(d),3)])' '" +
        aiff + "'");
    EXPECT_EQ(aifc, "3 4194304 -2097152 0 1048576\n");

    // Two channels, interleaved, as 16-bit WAV.
    sendWord(&rec, "_UP");
    // The recorder is reused for a second file with another format, depth and channel count, which
    // works because the first recording was stopped.
    rec.kin(2.0f, 1);
    rec.kin(16.0f, 2);
    rec.kin(2.0f, 0);
    std::vector<float> left(600, 0.5f), right(600, -0.5f);
    // The last left sample differs, so a file that lost its end would be noticed.
    left[599] = 0.25f;
    feed(rec, {left, right});
    rec.kin(0.0f, 0);
    WaveModule w(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 22050);
    ASSERT_EQ(w.frames, 600);
    // The library gives 16384 for 0.5 where the recorder's own writer gives 16383, so expected
    // values cannot be shared between the two.
    EXPECT_EQ(w.samples[0], 16384);
    EXPECT_EQ(w.samples[1], -16384);
    EXPECT_EQ(w.samples[2 * 599], 8192);
}

TEST(AudioToDisk, LibsndNativeIsAiffAndAFailedOpenStaysStopped) {
    audioToDisk rec(sound::binDir().c_str());
    ASSERT_NE(rec.sndModule, nullptr);
    TempFolder dir;
    name(rec, dir / "native");
    name(rec, dir / "no/such/folder.wav");
    // No format was chosen, so this start uses the recorder's default one, and the name has no
    // extension that could suggest it.
    rec.kin(1.0f, 0);
    feed(rec, {{0.5f}});
    rec.kin(0.0f, 0);
    EXPECT_NE(sound::capture("sndfile-info '" + dir / "native" + "'").find("AIFF"), std::string::npos);
    EXPECT_EQ(thrown([&] { rec.kin(2.0f, 0); }), "audioToDisk: 1st controlinput:: can't make your output file.");
    // A failed open must leave the recorder stopped, or later blocks would go to a file that does
    // not exist.
    EXPECT_EQ(rec.stopped, 1);
}

// Names the writers must refuse or handle with care.
TEST(OutputFiles, SymlinksFifosAndEmptyNamesAreRefused) {
    TempFolder dir;
    std::string target = dir / "precious.txt";
    { std::ofstream(target) << "keep me"; }
    std::string link = dir / "link.wav";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string fifo = dir / "fifo.wav";
    // Opening a pipe for writing normally waits until someone reads it, so without a refusal the
    // test would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& bad : {link, fifo, std::string(""), dir / "missing/x.wav", std::string(3000, 'a')})
        EXPECT_EQ(orv::createOutputFile(bad.c_str(), O_WRONLY), -1) << bad.substr(0, 40);
    // The link's target must not even be emptied, which opening it with truncation would have
    // done.
    EXPECT_EQ(textOf(target), "keep me");

    // Both writers refuse the link, with or without libsndfile.
    audioToDisk own(dir.path.c_str()), snd(sound::binDir().c_str());
    ASSERT_NE(snd.sndModule, nullptr);
    name(own, link);
    name(snd, link);
    // The two writers are told apart by their messages: the recorder's own one speaks of a .wav
    // file.
    EXPECT_EQ(thrown([&] { own.kin(1.0f, 0); }), "audioToDisk: 1st controlinput:: can't make your .wav output file.");
    EXPECT_EQ(thrown([&] { snd.kin(1.0f, 0); }), "audioToDisk: 1st controlinput:: can't make your output file.");
    EXPECT_EQ(textOf(target), "keep me");
    struct stat st;
    // The link itself must still be there, so the writers neither followed nor replaced it.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A longer regular file at the name is replaced, not partly overwritten.
    std::string old = dir / "old.wav";
    { std::ofstream(old) << std::string(5000, 'x'); }
    name(own, old);
    own.kin(2.0f, 0);
    own.kin(0.0f, 0);
    // Only the bare header of an empty recording is left of the 5000 bytes.
    EXPECT_EQ(sound::readFile(old).size(), 44u);
}

TEST(TableToDisk, WavXmlAndCsvOfAFourValueTable) {
    TempFolder dir;
    // The second argument is the table's sample rate; 0 makes the writer fall back to 44100.
    TestTable t({0.5f, -2.0f, 1.0f, 0.0f}, 0);
    tableToDisk w;
    EXPECT_STREQ(w.fileName, "tablenoname.wav");
    EXPECT_EQ(w.kins, 3u);
    // Input 0 takes the table's handle, input 1 saves, and input 2 selects the type: 0 for WAV, 1
    // for XML, 2 for CSV.
    w.kin(t.handle, 0);

    std::string wav = dir / "t.wav";
    sendWord(&w, wav.c_str());
    w.kin(0.0f, 1);
    WaveModule m(wav);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.channels, 1);
    EXPECT_EQ(m.rate, 44100);  // the table has no rate of its own
    // WAV samples are clipped and cut, so -2.0 becomes -32767, while the CSV and XML texts below
    // keep -2.000000.
    EXPECT_EQ(m.samples, (std::vector<int>{16383, -32767, 32767, 0}));

    std::string csv = dir / "t.csv";
    sendWord(&w, csv.c_str());
    // The type has to be selected before the trigger, because a save uses the current type and
    // only then takes over the trigger's value. Triggering with the same 2.0 leaves CSV selected.
    w.kin(2.0f, 2);
    w.kin(2.0f, 1);
    EXPECT_EQ(textOf(csv), "0,0.500000\n1,-2.000000\n2,1.000000\n3,0.000000\n");

    std::string xml = dir / "t.xml";
    sendWord(&w, xml.c_str());
    w.kin(1.0f, 2);
    w.kin(1.0f, 1);
    EXPECT_EQ(textOf(xml), "<value>0.500000</value>\n<value>-2.000000</value>\n<value>1.000000</value>\n"
                           "<value>0.000000</value>\n");
}

TEST(TableToDisk, TheTriggerValueSelectsTheNextType) {
    TempFolder dir;
    TestTable t({0.25f}, 8000);
    tableToDisk w;
    w.kin(t.handle, 0);
    std::string file = dir / "x";
    sendWord(&w, file.c_str());

    // Saves as WAV (the current type), then XML is selected.
    w.kin(1.0f, 1);
    WaveModule m(file);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.rate, 8000);
    EXPECT_EQ(w.saveType, 1);

    // Saves as XML, then refuses 5 as a type.
    EXPECT_EQ(thrown([&] { w.kin(5.0f, 1); }), "tableToDisk:: 2nd input: you cannot enter a value higher than 2.0");
    // The error came after the save, so the file holds XML although the call threw. The type stays
    // at 1.
    EXPECT_EQ(textOf(file), "<value>0.250000</value>\n");
    EXPECT_EQ(w.saveType, 1);
    EXPECT_EQ(thrown([&] { w.kin(-0.5f, 2); }), "tableToDisk:: 2nd input: you cannot enter a value lower than 0.0");
    // Values between the bounds are cut to whole ones, so 1.9 selects type 1.
    w.kin(1.9f, 2);
    EXPECT_EQ(w.saveType, 1);
}

TEST(TableToDisk, TableInputRefusalsAndASecondTable) {
    TempFolder dir;
    TestTable a({0.5f}), b({-0.5f, 0.5f});
    tableToDisk w;
    std::string file = dir / "t.csv";
    sendWord(&w, file.c_str());
    w.kin(2.0f, 2);

    EXPECT_EQ(thrown([&] { w.kin(0.0f, 1); }), "tableToDisk:: 2nd input: no table given.");
    EXPECT_EQ(thrown([&] { w.kin(12345.0f, 0); }),
              "tableToDisk:: 1st input: this signal is not a table. Please remove this input-wire.");
    EXPECT_EQ(thrown([&] { w.kin(a.handle, 0); }), "");
    EXPECT_EQ(thrown([&] { w.kin(a.handle, 0); }), "");  // the same table again is no second one
    EXPECT_NE(thrown([&] { w.kin(b.handle, 0); }), "");  // a warning, and b is used
    // The two rows prove that b replaced a despite the warning, since a has a single value.
    w.kin(2.0f, 1);
    EXPECT_EQ(textOf(file), "0,-0.500000\n1,0.500000\n");

    // 0.0 forgets the table.
    w.kin(0.0f, 0);
    EXPECT_EQ(thrown([&] { w.kin(2.0f, 1); }), "tableToDisk:: 2nd input: no table given.");

    // A file that cannot be made.
    w.kin(a.handle, 0);
    // The text goes to the object directly, and an empty name is accepted at that point; the error
    // comes only when a save tries to create the file.
    for (const char* bad : {"", "/no/such/folder/t.wav"}) {
        char text[2048];
        snprintf(text, sizeof text, "%s", bad);
        w.conversate(text);
        EXPECT_EQ(thrown([&] { w.kin(0.0f, 1); }), "tableToDisk: 2st controlinput:: could not create a new file.")
            << bad;
    }
    // "_UP" and "_DWN" keep the name.
    sendWord(&w, "name.wav");
    sendWord(&w, "_UP");
    sendWord(&w, "_DWN");
    EXPECT_STREQ(w.fileName, "name.wav");
}

TEST(TableToDisk, ATableRemovedAfterWiringIsNoLongerWritten) {
    TempFolder dir;
    tableToDisk w;
    sendWord(&w, (dir / "gone.wav").c_str());
    {
        // The table ends with this block while the writer keeps its handle. The save must
        // therefore look the handle up again and answer as if no table had been wired, or it would
        // read freed memory.
        TestTable t({0.5f});
        w.kin(t.handle, 0);
    }
    EXPECT_EQ(thrown([&] { w.kin(0.0f, 1); }), "tableToDisk:: 2nd input: no table given.");
}
