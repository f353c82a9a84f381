// The Windows form's sound-file loader: Ogg Vorbis files (written here by
// libsndfile, decoded for reference by vorbisfile), their comment tags, and
// the MP3 frame index that grows while the file plays (files from `lame`).
#include <dlfcn.h>
#include <gtest/gtest.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AudioLoaderWin.h"
#include "FilePlayers.h"
#include "Tables.h"
#include "TagReaders.h"
#include "io/SoundFixtures.h"

using sound::TempFolder;
using sound::Wav;

namespace {

constexpr float S16 = 1.0f / 32767.0f;

// Writes an Ogg Vorbis file of a sine per channel through the program
// folder's Libsnd, with ARTIST and DATE comments.
bool writeOgg(const std::string& path, int channels, int frames, int rate = 44100) {
    // Passed by pointer to libsndfile, so the order and width of the fields must match its
    // SF_INFO.
    struct Info {
        int64_t frames;
        int samplerate, channels, format, sections, seekable;
    } info = {0, rate, channels, 0x200000 | 0x0060, 0, 0};  // OGG, VORBIS
    // The library is opened at run time and its functions are looked up by name, so a missing
    // library or function makes writeOgg return false instead of breaking the link.
    void* lib = dlopen((sound::binDir() + "/Libsnd").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto open = (void* (*)(const char*, int, Info*))dlsym(lib, "sf_open");
    auto setString = (int (*)(void*, int, const char*))dlsym(lib, "sf_set_string");
    auto write = (int64_t(*)(void*, const float*, int64_t))dlsym(lib, "sf_writef_float");
    auto close = (int (*)(void*))dlsym(lib, "sf_close");
    bool ok = false;
    if (open && setString && write && close) {
        if (void* f = open(path.c_str(), 0x20, &info)) {  // SFM_WRITE
            // The comments are set before the first samples because a Vorbis stream carries its
            // comment header ahead of the audio.
            setString(f, 0x04, "Some Artist");        // SF_STR_ARTIST
            setString(f, 0x06, "2004");               // SF_STR_DATE
            std::vector<float> s((size_t)frames * channels);
            // The second channel has twice the frequency of the first, so swapped or merged
            // channels show up in the comparison.
            for (int i = 0; i < frames; i++)
                for (int c = 0; c < channels; c++) s[(size_t)i * channels + c] = 0.5f * (float)std::sin(0.01 * (c + 1) * i);
            ok = write(f, s.data(), frames) == frames;
            // close stands on the left of && so that it runs even after a short write; otherwise
            // the file would stay open when the library is unloaded.
            ok = close(f) == 0 && ok;
        }
    }
    dlclose(lib);
    return ok;
}

// What vorbisfile itself decodes: 16-bit samples, interleaved.
std::vector<int16_t> vorbisSamples(const std::string& path, int& channels) {
    std::vector<int16_t> all;
    OggVorbis_File vf;
    // A file that does not open gives an empty vector and leaves channels untouched.
    if (ov_fopen(path.c_str(), &vf) != 0) return all;
    channels = ov_info(&vf, -1)->channels;
    char buf[4096];
    int section;
    // ov_read counts bytes, not samples, and may return less than a full buffer. The arguments ask
    // for little-endian, 2-byte, signed samples; 0 at the end or a negative error code stops the
    // loop.
    for (long n; (n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &section)) > 0;) {
        size_t at = all.size();
        all.resize(at + n / 2);
        memcpy(&all[at], buf, (size_t)n);
    }
    ov_clear(&vf);
    return all;
}

// Plays a loader to its end: both channels, interleaved.
std::vector<float> playAll(audioLoader& l, unsigned block = 512) {
    l.setbuffersize(block);
    std::vector<float> left(block), right(block), all;
    float* out[2] = {left.data(), right.data()};
    // The guard ends the loop for a loader that never reports its end, so such a fault shows as a
    // wrong sample count rather than a hanging test.
    for (int guard = 0; guard < 100000; guard++) {
        l.aprocess(nullptr, out);
        if (l.framesProduced <= 0) break;
        // The last block may be shorter than the buffer, so the copy goes by framesProduced and
        // leaves out what lies behind it.
        for (int i = 0; i < l.framesProduced; i++) {
            all.push_back(left[i]);
            all.push_back(right[i]);
        }
    }
    return all;
}

template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

std::string tagOf(const std::string& file, const char* tag) {
    // getTag takes writable buffers and can change the tag name in place, so literals and c_str()
    // are copied first.
    char t[2048], f[2048], out[2048];
    snprintf(t, sizeof t, "%s", tag);
    snprintf(f, sizeof f, "%s", file.c_str());
    getTag(f, t, out);
    return out;
}

// An MP3 file of a generated sine, mono, without lame's info frame: about
// `frames` frames of 1152 samples.
std::string mp3File(const TempFolder& dir, const char* name, int frames) {
    std::string path = dir / name;
    // The sine is two frames shorter than asked for, because the encoder adds delay and padding of
    // its own: 20 frames means 18 * 1152 = 20736 samples. The result is an empty string when the
    // file could not be made, which callers must check.
    return sound::makeMp3(path, dir, frames * 1152 - 2304, 1, "-t -m m") ? path : "";
}

// The index of the whole file, as the one-pass constructor builds it.
struct WholeIndex {
    // Owned here and deleted in the destructor; it stays null when the file does not open, and
    // frames() then gives 0.
    audioLoaderMP3Header* index = nullptr;
    long bytes = 0;
    explicit WholeIndex(const std::string& path) {
        if (FILE* f = fopen(path.c_str(), "rb")) {
            index = new audioLoaderMP3Header(f);
            fseek(f, 0, SEEK_END);
            bytes = ftell(f);
            fclose(f);
        }
    }
    ~WholeIndex() { delete index; }
    unsigned frames() const { return index ? index->frames.count : 0; }
    // Index steps until complete: one per frame, and one more for the
    // invalid header when the last frame does not end the file.
    unsigned steps() const {
        const audioLoaderMP3Header::Frame* last = index->frames.data[frames() - 1];
        return frames() + (last->offset + frameBytes(last) < (unsigned long)bytes ? 1 : 0);
    }
    // A frame reaches to the offset of the next one, and the last one to the end of the file. The
    // pointer must come from this index, since the search has no other stop.
    unsigned long frameBytes(const audioLoaderMP3Header::Frame* f) const {
        unsigned k = 0;
        while (index->frames.data[k] != f) k++;
        return k + 1 < frames() ? index->frames.data[k + 1]->offset - f->offset : (unsigned long)bytes - f->offset;
    }
};

TEST(OggLoader, MonoAndStereoFilesPlayWhatVorbisfileDecodes) {
    TempFolder dir;
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::string path = dir / "sine.ogg";
        ASSERT_TRUE(writeOgg(path, channels, 30000));
        int refChannels = 0;
        std::vector<int16_t> ref = vorbisSamples(path, refChannels);
        ASSERT_EQ(refChannels, channels);

        audioLoader l(sound::binDir().c_str());
        l.setFile(path.c_str(), "audioFromDisk");
        EXPECT_EQ(l.fileKind, 3);
        EXPECT_EQ(l.fileChannels, 2);  // never less than 2
        EXPECT_EQ(l.oggChannels, channels);
        EXPECT_EQ(l.fileRate, 44100);
        EXPECT_EQ(l.fileBits, 16);
        EXPECT_EQ(l.fileLength, 30000u);
        EXPECT_EQ(l.getSize(), 30000u);
        // 30000 frames fill exactly 60 blocks of 500, so the end shows up as one further call that
        // produces nothing.
        std::vector<float> got = playAll(l, 500);
        ASSERT_EQ(got.size(), 2u * 30000);
        ASSERT_EQ(ref.size(), 30000u * channels);
        for (size_t f = 0; f < 30000; f++) {
            ASSERT_EQ(got[2 * f], ref[f * channels] * 3.051851e-5f) << f;
            // For a mono file channels - 1 is 0, so the right output is compared with the same
            // sample as the left; for stereo it is the second one. Equality is exact because the
            // factor is the loader's own.
            ASSERT_EQ(got[2 * f + 1], ref[f * channels + channels - 1] * 3.051851e-5f) << f;
        }
        // The end closes the file; a closed loader gives silence and no frames.
        EXPECT_EQ(l.fileKind, -1);
        EXPECT_EQ(l.oggFile, nullptr);
    }
}

TEST(OggLoader, TimeAndPercentageSeeksMoveThePlayPosition) {
    TempFolder dir;
    std::string path = dir / "seek.ogg";
    // The file lasts exactly one second, so 0.5 seconds is frame 22050 and the fraction 0.25
    // further down is frame 11025.
    ASSERT_TRUE(writeOgg(path, 2, 44100));
    int channels = 0;
    std::vector<int16_t> ref = vorbisSamples(path, channels);
    audioLoader l(sound::binDir().c_str());
    l.setFile(path.c_str(), "audioFromDisk");
    l.setbuffersize(256);
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    l.aprocess(nullptr, out);  // something decoded and buffered before the seek

    l.timeSetSec(0.5f);
    EXPECT_EQ(l.playPosition, 22050u);
    l.aprocess(nullptr, out);
    for (int i = 0; i < 256; i++) ASSERT_EQ(left[i], ref[2 * (22050 + i)] * 3.051851e-5f) << i;
    EXPECT_EQ(l.playPosition, 22050u + 256);

    l.timeSetPerc(0.25f);
    EXPECT_EQ(l.playPosition, 11025u);
    l.aprocess(nullptr, out);
    // The first seek was checked on the left output, this one on the right, so that both channels
    // are seen to land on the right frame.
    for (int i = 0; i < 256; i++) ASSERT_EQ(right[i], ref[2 * (11025 + i) + 1] * 3.051851e-5f) << i;
}

TEST(OggLoader, ANameEndingInOggThatIsNoOggStreamFallsThrough) {
    TempFolder dir;
    Wav w;
    w.sine(100);
    std::string path = dir / "really.wav.ogg";
    ASSERT_TRUE(w.write(path));
    // The second loader gets a folder without Libsnd, so it has to read the WAV data with its own
    // reader. The kinds differ accordingly: 2 through the library, 0 built in.
    audioLoader withSndfile(sound::binDir().c_str()), builtIn(dir.path.c_str());
    withSndfile.setFile(path.c_str(), "table");
    EXPECT_EQ(withSndfile.fileKind, 2);
    builtIn.setFile(path.c_str(), "table");
    EXPECT_EQ(builtIn.fileKind, 0);
    EXPECT_EQ(builtIn.getSize(), 100u);

    std::string missing = dir / "missing.ogg";
    EXPECT_EQ(thrown([&] { builtIn.setFile(missing.c_str(), "table"); }), "table:: sample not found or invalid - " + missing);
}

// Ogg Vorbis comes first in this form's order whatever the name: before
// the MP3 kind of names ending in '3' and before libsndfile, which reads
// Ogg Vorbis as well.
TEST(OggLoader, IsTriedFirstForEveryName) {
    TempFolder dir;
    for (const char* name : {"sound.ogg", "sound.wav", "take3", "song.mp3"}) {
        SCOPED_TRACE(name);
        std::string path = dir / name;
        ASSERT_TRUE(writeOgg(path, 1, 1000));
        audioLoader l(sound::binDir().c_str());
        l.setFile(path.c_str(), "table");
        EXPECT_EQ(l.fileKind, 3);
        EXPECT_EQ(l.getSize(), 1000u);
    }
}

TEST(OggTags, CommentsLengthAndOtherNames) {
    TempFolder dir;
    std::string path = dir / "tags.ogg";
    ASSERT_TRUE(writeOgg(path, 1, 5000));
    // Comment names match in either case, but META_LENGTH is recognised in capitals alone: in
    // small letters it is looked up as an ordinary comment and, like ALBUM, not found.
    struct Case {
        const char* tag;
        const char* answer;
    } cases[] = {
        {"year", "2004"},   {"DATE", "2004"},          {"date", "2004"}, {"ARTIST", "Some Artist"},
        {"artist", "Some Artist"}, {"META_LENGTH", "5000"}, {"ALBUM", ""}, {"meta_length", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tagOf(path, c.tag), c.answer) << c.tag;

    // "year" becomes "Date" in the caller's buffer.
    char tag[8] = "year", file[2048], out[2048];
    snprintf(file, sizeof file, "%s", path.c_str());
    getTagOgg(file, tag, out);
    EXPECT_STREQ(tag, "Date");

    // Other names and files: empty.
    std::string wav = dir / "tags.wav";
    Wav().sine(10).write(wav);
    EXPECT_EQ(tagOf(wav, "ARTIST"), "");
    // The name passes as Ogg but the content is WAV, so the open has to fail quietly and leave an
    // empty answer.
    std::string fake = dir / "fake.ogg";
    Wav().sine(10).write(fake);
    EXPECT_EQ(tagOf(fake, "ARTIST"), "");
    EXPECT_EQ(tagOf(dir / "none.ogg", "META_LENGTH"), "");
}

// ---- MP3 ----

TEST(Mp3Index, GrowsStepByStepToTheWholeFileIndex) {
    TempFolder dir;
    std::string path = mp3File(dir, "grow.mp3", 1400);
    ASSERT_FALSE(path.empty());
    audioLoader l(sound::binDir().c_str());
    l.setFile(path.c_str(), "audioFromDisk");
    ASSERT_EQ(l.fileKind, 1);
    EXPECT_EQ(l.fileRate, 44100);
    // The length is unknown until the index is complete. Until then getSize and both kinds of seek
    // throw the wait text rather than work with a partial length.
    EXPECT_EQ(l.fileLength, 0u);
    ASSERT_NE(l.mp3Index, nullptr);
    EXPECT_EQ(l.mp3Index->frames.count, 0u);  // nothing indexed at the open
    EXPECT_EQ(thrown([&] { l.getSize(); }), loaderWin::WAIT_TEXT);
    EXPECT_EQ(thrown([&] { l.timeSetSec(1.0f); }), loaderWin::WAIT_TEXT);
    EXPECT_EQ(thrown([&] { l.timeSetPerc(0.5f); }), loaderWin::WAIT_TEXT);

    // The room for every frame was made at the open: indexing allocates nothing.
    unsigned capacity = l.mp3Index->frames.capacity;
    ASSERT_GE(l.mp3Index->poolSize, 1400u);
    long before = ftell(l.stream);
    // A call adds up to 500 frames, so about 1400 frames take three calls: 500, 1000, then the
    // rest. The bounds on n below make sure that the third call is both needed and enough.
    l.beforePlayerCall();
    EXPECT_EQ(l.mp3Index->frames.count, 500u);
    EXPECT_EQ(ftell(l.stream), before);  // playback is not disturbed
    l.beforePlayerCall();
    l.beforePlayerCall();
    ASSERT_TRUE(l.mp3Index->complete());
    EXPECT_EQ(l.mp3Index->frames.capacity, capacity);
    EXPECT_EQ(l.mp3Index->poolUsed, l.mp3Index->frames.count);

    // The same frames as an index of the whole file, each with its count.
    WholeIndex whole(path);
    unsigned n = whole.frames();
    ASSERT_GT(n, 1000u);
    ASSERT_LE(n, 1500u);
    ASSERT_EQ(l.mp3Index->frames.count, n);
    for (unsigned k = 0; k < n; k++) {
        ASSERT_EQ(l.mp3Index->frames.data[k]->offset, whole.index->frames.data[k]->offset) << k;
        ASSERT_EQ(l.mp3Index->frames.data[k]->firstSample, whole.index->frames.data[k]->firstSample) << k;
        ASSERT_EQ(l.mp3Index->frames.data[k]->count, 1152u) << k;
    }
    // The length is the end of the last frame, not stored.
    EXPECT_EQ(l.getSize(), n * 1152);
    EXPECT_EQ(l.fileLength, 0u);
    // The target lies 0.01 seconds, about 441 samples, behind the end. The refused seek must leave
    // the file open.
    EXPECT_EQ(thrown([&] { l.timeSetSec(n * 1152.0f / 44100 + 0.01f); }), loaderWin::SCROLL_TEXT);
    EXPECT_EQ(l.fileKind, 1);
}

TEST(Mp3Index, ATimeSeekInsideAFramePlaysFromThatSample) {
    TempFolder dir;
    std::string path = mp3File(dir, "seek.mp3", 200);
    ASSERT_FALSE(path.empty());
    std::vector<int16_t> ref = sound::mpg123Samples(path);
    audioLoader l(sound::binDir().c_str());
    l.setFile(path.c_str(), "audioFromDisk");
    // Completes the index at once, without which the seeks below would throw the wait text.
    l.beforeLength();
    // The order makes the position jump forwards, back into the first frame and forwards again, so
    // decoder state left from one seek would spoil the next.
    for (float seconds : {2.0f, 0.01f, 3.3f}) {
        SCOPED_TRACE(seconds);
        unsigned target = (unsigned)(int)(seconds * 44100);
        // A target on a frame boundary would not test skipping inside a frame. 2.0 seconds is
        // sample 88200, which is 648 samples into frame 76.
        ASSERT_NE(target % 1152, 0u);
        l.timeSetSec(seconds);
        EXPECT_EQ(l.playPosition, target);
        l.setbuffersize(2048);
        std::vector<float> left(2048), right(2048);
        float* out[2] = {left.data(), right.data()};
        l.aprocess(nullptr, out);
        ASSERT_EQ(l.framesProduced, 2048);
        double err = 0;
        // The file is mono, so the reference is indexed by sample alone. The tolerance of two
        // 16-bit steps allows for rounding differences between the decoders.
        for (unsigned i = 0; i < 2048; i++) err = std::max(err, (double)std::fabs(left[i] - ref[target + i] * S16));
        EXPECT_LT(err, 2.0 * S16);
        EXPECT_EQ(l.playPosition, target + 2048);
    }
    // A percentage of the indexed length.
    unsigned length = l.getSize();
    l.timeSetPerc(0.5f);
    // The expected position goes through seconds in single precision and back, so it can differ
    // slightly from half the length.
    EXPECT_EQ(l.playPosition, (unsigned)((double)(float)((double)length * 0.5f / 44100) * 44100));
}

TEST(Mp3Index, TheFirstHeaderMustLieWithin2048BytesAfterTheTag) {
    TempFolder dir;
    std::string plain = mp3File(dir, "plain.mp3", 20);
    ASSERT_FALSE(plain.empty());
    std::vector<uint8_t> body = sound::readFile(plain);
    for (int junk : {1000, 3000}) {
        SCOPED_TRACE(junk);
        std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};  // an empty tag
        // The tag header is 10 bytes with a size of zero, so the search starts at byte 10. The
        // zeros after it cannot be taken for a frame header, which begins with set bits. 1000 and
        // 3000 lie on either side of the limit.
        bytes.resize(10 + junk, 0);
        bytes.insert(bytes.end(), body.begin(), body.end());
        std::string path = dir / "tagged.mp3";
        ASSERT_TRUE(Wav::writeFile(path, bytes));
        audioLoader l(sound::binDir().c_str());
        std::string text = thrown([&] { l.setFile(path.c_str(), "audioFromDisk"); });
        if (junk < 2048) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(l.fileKind, 1);
            EXPECT_EQ(l.mp3Index->scanPos, 10 + junk);
        } else {
            EXPECT_EQ(text, "audioFromDisk:: sample not found or invalid - " + path);
        }
    }
}

TEST(Mp3Index, TheSampleGeneratorCompletesTheIndex) {
    TempFolder dir;
    std::string path = mp3File(dir, "table.mp3", 600);
    ASSERT_FALSE(path.empty());
    table_storage t;
    audioLoaderReadTable(&t, path.c_str(), 0, -1, 0, sound::binDir().c_str());
    // The size is right only if the generator finished the index before asking for the length; one
    // step of 500 frames would fall short of the 600 or so here.
    EXPECT_EQ(t.size, (int)WholeIndex(path).frames() * 1152);
    EXPECT_EQ(t.samplerate, 44100);
    delete[] t.data;
}

// audioFromDisk's calls grow its loader's index 500 frames at a time.
TEST(Mp3Index, ThePlayerIndexesWhileItPlays) {
    TempFolder dir;
    std::string path = mp3File(dir, "long.mp3", 10000);
    ASSERT_FALSE(path.empty());
    audioFromDisk player(nullptr, 1);
    player.setbuffersize(512);
    char text[2048];
    snprintf(text, sizeof text, "%s", path.c_str());
    WholeIndex whole(path);
    // Rounds up, since a last partial step still takes a call: 9501 to 10000 steps need 20 calls.
    unsigned calls = (whole.steps() + 499) / 500;
    ASSERT_GE(calls, 20u);
    player.conversate(text);
    player.kin(1.0f, 0);  // opens: nothing indexed yet
    audioLoader* l = player.player->loader;
    ASSERT_EQ(l->fileKind, 1);
    EXPECT_EQ(l->mp3Index->frames.count, 0u);
    // Each call indexes 500 frames first; until the index is complete
    // lengths and seeks wait, playing does not.
    EXPECT_EQ(thrown([&] { player.kin(5.0f, 4); }), loaderWin::WAIT_TEXT);
    EXPECT_EQ(thrown([&] { player.kin(50.0f, 3); }), loaderWin::WAIT_TEXT);
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};
    // Runs calls - 4 times, which with the two seeks makes calls - 2. For 20 calls that is 16
    // blocks, 9000 indexed frames and position 16 * 512 = 8192.
    for (unsigned c = 2; c + 2 < calls; c++) player.aprocess(nullptr, out);
    EXPECT_EQ(l->mp3Index->frames.count, 500u * (calls - 2));
    EXPECT_EQ(l->playPosition, 512u * (calls - 4));
    snprintf(text, sizeof text, "_getSizeNow");
    EXPECT_EQ(thrown([&] { player.conversate(text); }), loaderWin::WAIT_TEXT);
    // conversate reads its question from the buffer it answers in, so the question is written anew
    // before the second try.
    snprintf(text, sizeof text, "_getSizeNow");
    ASSERT_TRUE(player.conversate(text));  // the last call completes the index
    EXPECT_EQ(atoi(text), (int)whole.frames() * 1152);
    EXPECT_EQ(thrown([&] { player.kin(5.0f, 4); }), "");
    EXPECT_EQ(l->playPosition, 5u * 44100);
}

TEST(WinFilePlayer, PlaysAMonoOggFileOnBothOutputsAndAnswersItsLength) {
    TempFolder dir;
    std::string path = dir / "mono.ogg";
    ASSERT_TRUE(writeOgg(path, 1, 3000));
    audioFromDisk player(nullptr, 1);
    player.setbuffersize(1024);
    char text[2048];
    snprintf(text, sizeof text, "%s", path.c_str());
    player.conversate(text);
    player.kin(1.0f, 0);
    snprintf(text, sizeof text, "_getSizeNow");
    ASSERT_TRUE(player.conversate(text));
    EXPECT_STREQ(text, "3000");
    snprintf(text, sizeof text, "_getTag META_LENGTH %s", path.c_str());
    ASSERT_TRUE(player.conversate(text));
    EXPECT_STREQ(text, "3000");
    std::vector<float> left(1024), right(1024);
    float* out[2] = {left.data(), right.data()};
    int frames = 0;
    // 3000 frames come as 1024, 1024 and 952, and the fourth block produces none, which ends the
    // playing. The outputs are compared over the full block, so the part behind the last frame
    // must match too.
    for (int block = 0; block < 4; block++) {
        player.aprocess(nullptr, out);
        frames += player.player->framesProduced;
        for (int i = 0; i < 1024; i++) ASSERT_EQ(left[i], right[i]) << block << " " << i;
    }
    EXPECT_EQ(frames, 3000);
    snprintf(text, sizeof text, "_isPlaying");
    player.conversate(text);
    EXPECT_STREQ(text, "false");
}

TEST(WinFilePlayer, GivesNoHelpText) {
    audioFromDisk player(nullptr, 1);
    char out[4096] = "";
    player.helptext(out);
    EXPECT_STREQ(out, "");
}

}  // namespace
