// Truncated and corrupted WAV and MP3 files: every one is either refused
// with the loader's text or plays to a clean end, within bounds. Meant to
// run under the address sanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AudioLoader.h"
#include "Tables.h"
#include "TagReaders.h"
#include "io/SoundFixtures.h"

using sound::TempFolder;
using sound::Wav;

namespace {

// Opens, measures, seeks and plays one file; failures name the variant.
void exercise(const std::string& folder, const std::string& path, const std::string& variant) {
    // The folder given to the loader is what separates the two WAV runs: the same bytes are opened
    // once with the temporary folder and once with binDir().
    audioLoader l(folder.c_str());
    try {
        l.setFile(path.c_str(), "table");
    } catch (const char* text) {
        // rfind(prefix, 0) can match at position 0 only, so this is a starts-with test; the rest
        // of the text varies with the file.
        ASSERT_EQ(std::string(text).rfind("table:: sample not found or invalid - ", 0), 0u) << variant << ": " << text;
        ASSERT_EQ(l.fileKind, -1) << variant;
        return;
    }
    const unsigned block = 256;
    l.setbuffersize(block);
    // Size and kind are taken before playing, because fileKind is back at -1 once the end is
    // reached.
    unsigned size = l.getSize();
    int kind = l.fileKind;
    bool builtIn = kind != 2;  // libsndfile may read a mangled file as floats of any value
    try {
        // Seeks to the middle and then back to the start, so the loop below counts a whole play.
        // If the first seek throws, the second is skipped, and the bound on the total still
        // applies.
        l.timeSetPerc(0.5f);
        l.timeSetSec(0.0f);
    } catch (const char* text) {
        ASSERT_STREQ(text, "audioFromDisk:: 5th input: the time you request is bigger than the audiofile.") << variant;
    }
    std::vector<float> left(block), right(block);
    float* out[2] = {left.data(), right.data()};
    long long total = 0;
    // The guard allows 20000 blocks of 256, which is 5120000 frames. A loader that never reports
    // an end leaves the loop and fails the fileKind check below instead of hanging the run.
    for (int guard = 0; guard < 20000; guard++) {
        l.aprocess(nullptr, out);
        ASSERT_GE(l.framesProduced, 0) << variant;
        ASSERT_LE(l.framesProduced, (int)block) << variant;
        // Checks the whole block and not just framesProduced, so the tail after a short block must
        // be in range too. The <= form also fails on NaN.
        for (unsigned i = 0; builtIn && i < block; i++) {
            ASSERT_TRUE(std::fabs(left[i]) <= 1.0001f && std::fabs(right[i]) <= 1.0001f) << variant << " at " << i;
        }
        total += l.framesProduced;
        if (l.framesProduced == 0) break;
    }
    ASSERT_EQ(l.fileKind, -1) << variant << ": did not end";
    // The total is held against the reported size for kind 0 alone; the other kinds only have to
    // end.
    if (kind == 0) {
        ASSERT_LE(total, (long long)size) << variant;
    }
}

// Name and path are copied into writable arrays ended by a zero. out starts uninitialised, so
// getTag has to end its text even when it finds no tag, or strlen would run past the array.
void exerciseTags(const std::string& path) {
    std::vector<char> file(path.begin(), path.end());
    file.push_back(0);
    char out[TAG_OUT_BYTES];
    for (const char* name : {"TITLE", "COMMENT", "TRACKNUMBER", "META_LENGTH"}) {
        char tag[32];
        snprintf(tag, sizeof tag, "%s", name);
        getTag(file.data(), tag, out);
        ASSERT_LT(strlen(out), (size_t)TAG_OUT_BYTES);
    }
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    ASSERT_GE(ID3V2Size(f), 0);
    fclose(f);
}

// Cuts at every length near the start and at spread lengths after it, then
// random byte changes, weighted towards the headers.
std::vector<std::pair<std::string, std::vector<uint8_t>>> variants(const std::vector<uint8_t>& base, unsigned seed,
                                                                   int corruptions) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> v;
    // For a base of 4000 bytes this gives cuts 0 to 79 and then steps of 101 from 80 to 3918, 119
    // cuts in all. Cut 0 is an empty file; the full length is not among them.
    for (size_t n = 0; n < base.size(); n += n < 80 ? 1 : base.size() / 40 + 1)
        v.push_back({"cut at " + std::to_string(n), std::vector<uint8_t>(base.begin(), base.begin() + n)});
    // A fixed seed gives the same sequence in each run, so a failing "corruption 17" can be made
    // again from its name and seed.
    std::mt19937 random(seed);
    for (int k = 0; k < corruptions; k++) {
        std::vector<uint8_t> b = base;
        int changes = 1 + (int)(random() % 12);
        for (int c = 0; c < changes; c++) {
            // Half of the changes fall in the first 96 bytes, the others anywhere. base must not
            // be empty here, since its size is the divisor.
            size_t at = random() % 2 ? random() % std::min<size_t>(b.size(), 96) : random() % b.size();
            b[at] = random() % 3 == 0 ? 0xFF : (uint8_t)random();
        }
        v.push_back({"corruption " + std::to_string(k), b});
    }
    return v;
}

TEST(AudioLoaderFuzz, TruncatedAndCorruptedWavFiles) {
    TempFolder dir;
    Wav stereo;
    stereo.channels = 2;
    stereo.chunksBefore = true;
    stereo.chunkAfter = true;
    stereo.sine(600);
    Wav byteMono;
    byteMono.bits = 8;
    byteMono.sine(700);
    std::string path = dir / "fuzz.wav";
    unsigned seed = 1;
    for (const Wav* w : {&stereo, &byteMono})
        for (auto& [name, bytes] : variants(w->bytes(), seed++, 200)) {
            ASSERT_TRUE(Wav::writeFile(path, bytes));
            exercise(dir.path, path, "built-in, " + name);
            exercise(sound::binDir(), path, "libsndfile, " + name);
            // An ASSERT inside exercise only leaves exercise, so the test has to ask for the
            // failure itself to stop at the first bad variant.
            if (HasFatalFailure()) return;
        }
}

TEST(AudioLoaderFuzz, TruncatedAndCorruptedMp3Files) {
    TempFolder dir;
    std::string clean = dir / "clean.mp3";
    ASSERT_TRUE(sound::makeMp3(clean, dir, 8000, 2, "-t"));
    // The ID3v2 tag sits at the front of the file, where the early cuts and half of the byte
    // changes land.
    ASSERT_EQ(TempFolder::run("id3v2 -t Title -a Artist -T 3 '" + clean + "' >/dev/null"), 0);
    std::vector<uint8_t> base = sound::readFile(clean);
    ASSERT_GT(base.size(), 1000u);
    std::string path = dir / "fuzz.mp3";
    for (auto& [name, bytes] : variants(base, 7, 250)) {
        ASSERT_TRUE(Wav::writeFile(path, bytes));
        exercise(sound::binDir(), path, name);
        exerciseTags(path);
        if (HasFatalFailure()) return;
    }
}

// The "sample" generator over broken files: a refusal or a table within
// the file's length.
TEST(AudioLoaderFuzz, SampleGeneratorOverBrokenFiles) {
    TempFolder dir;
    Wav w;
    w.channels = 2;
    w.sine(300);
    std::string path = dir / "gen.wav";
    for (auto& [name, bytes] : variants(w.bytes(), 11, 60)) {
        ASSERT_TRUE(Wav::writeFile(path, bytes));
        table_storage t;
        try {
            audioLoaderReadTable(&t, path.c_str(), 0, -1, 1, dir.path.c_str());
            // EXPECT and not ASSERT, so a failed check still reaches the delete[] below.
            EXPECT_LE(t.size, 300) << name;
            EXPECT_EQ(t.size == 0, t.data == nullptr) << name;
        } catch (const char* text) {
            EXPECT_EQ(std::string(text).rfind("table:: sample not found or invalid - ", 0), 0u) << name;
        }
        // Runs after a refusal as well, so the table must then hold null or an array it owns.
        delete[] t.data;
    }
}

}  // namespace
