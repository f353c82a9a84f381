// The Windows form's "hrtf" table generator over response files written
// here in the "compact" and "diffuse" folder layout, in a folder that the
// test makes the current one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "Hrtf.h"
#include "Tables.h"
#include "io/SoundFixtures.h"

using sound::TempFolder;
using sound::Wav;

namespace {

constexpr float S16 = 1.0f / 32767.0f;

// A stereo response whose samples name the file and the ear: left
// `id` * 10 + i, right -(`id` * 10 + i), for 8 frames.
bool writeResponse(const std::string& path, int id) {
    Wav w;
    w.channels = 2;
    for (int i = 0; i < 8; i++) {
        w.samples.push_back(id * 10 + i);
        w.samples.push_back(-(id * 10 + i));
    }
    return w.write(path);
}

class Hrtf : public ::testing::Test {
protected:
    TempFolder dir;
    char before[4096] = "";

    void SetUp() override {
        ASSERT_NE(getcwd(before, sizeof before), nullptr);
        ASSERT_EQ(mkdir((dir / "compact").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir / "diffuse").c_str(), 0700), 0);
        struct File {
            const char* name;
            int id;
        } files[] = {
            {"compact/H0e090a.wav", 1}, {"compact/H10e090a.wav", 2}, {"compact/H10e095a.wav", 3},
            {"compact/H-20e030a.wav", 4}, {"diffuse/H0e090a.wav", 5}, {"compact/H0e180a.wav", 6},
            {"compact/H90e000a.wav", 7},
        };
        for (const File& f : files) ASSERT_TRUE(writeResponse(dir / f.name, f.id)) << f.name;
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(before), 0); }

    // Runs the generator through the table library: the file id and ear
    // read back from the first value (0 when the table is empty).
    std::string run(std::initializer_list<float> values, table_storage& t, actparam_struct* keep = nullptr) {
        actparam_struct p[6];
        int n = 0;
        for (float v : values) p[n++].value = v;
        try {
            gen_table(&t, "hrtf", p, n, sound::binDir().c_str());
        } catch (const char* text) {
            if (keep)
                for (int i = 0; i < n; i++) keep[i] = p[i];
            return text;
        }
        if (keep)
            for (int i = 0; i < n; i++) keep[i] = p[i];
        return "";
    }
    // The file id and the ear of a filled table: id * 10 or -(id * 10).
    static int first(const table_storage& t) { return t.size ? (int)std::lround(t.data[0] / S16) : 0; }
};

TEST_F(Hrtf, ChoosesTheFileAndTheEar) {
    struct Case {
        float elevation, azimuth, set, ear;
        int first;  // id * 10, negative for the right ear
        const char* what;
    } cases[] = {
        {0, 90, 0, 0, 10, "compact/H0e090a.wav, first channel"},
        {0, 90, 0, 1, -10, "second channel"},
        {0, 270, 0, 0, -10, "the mirror image: azimuth 90, other ear"},
        {0, 270, 0, 1, 10, "the mirror image, other ear again"},
        {10, 91, 0, 0, 30, "azimuth 91 where 90 and 95 exist: 95"},
        {13, 90.7f, 0, 0, 20, "13 rounds to 10, azimuth 90.7 to 90"},
        {15, 90, 0, 0, 20, "15 rounds toward 0"},
        {-16, 30, 0, 0, 40, "-16 rounds to -20"},
        {0, 90, 1, 0, 50, "set 1 is the diffuse set"},
        {0, 90, 2, 0, 10, "any other set is the compact set"},
        {0, 91, 0, 0, 60, "the next azimuth up to 180"},
        {86, 0, 0, 1, -70, "86 rounds to 90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table_storage t;
        actparam_struct kept[4];
        EXPECT_EQ(run({c.elevation, c.azimuth, c.set, c.ear}, t, kept), "");
        EXPECT_EQ(t.size, 8);
        EXPECT_EQ(first(t), c.first);
        // The parameters stay hrtf parameters, with the rounded elevation.
        EXPECT_EQ(kept[0].value, (float)hrtf::roundElevation((int)c.elevation));
        EXPECT_EQ(kept[1].value, c.azimuth);
        EXPECT_EQ(kept[3].value, c.ear);
        delete[] t.data;
    }
}

TEST_F(Hrtf, RoundsElevationsToTens) {
    const int cases[][2] = {{13, 10}, {15, 10}, {16, 20}, {-13, -10}, {-15, -10}, {-16, -20}, {0, 0}, {90, 90}, {-85, -80}, {-86, -90}};
    for (const auto& c : cases) EXPECT_EQ(hrtf::roundElevation(c[0]), c[1]) << c[0];
}

TEST_F(Hrtf, RefusesWrongParametersAndPassesTheLoadersText) {
    const std::string four =
        "hrtf:: need at least four parameters (elevation <-90,90> , azimuth <0,360> (0=front of noose), which set, "
        "leftRight <0 or 1>)";
    const std::string wrong = "hrtf:: wrong parameters...check elevation (between -90 and 90) and azimuth (between 0 and 360)";
    table_storage t;
    EXPECT_EQ(run({0, 90, 0}, t), four);
    EXPECT_EQ(run({91, 90, 0, 0}, t), wrong);
    EXPECT_EQ(run({-91, 90, 0, 0}, t), wrong);
    EXPECT_EQ(run({0, 361, 0, 0}, t), wrong);
    EXPECT_EQ(run({0, -1, 0, 0}, t), wrong);
    EXPECT_EQ(run({0, 90, 0, 1.5f}, t), wrong);
    EXPECT_EQ(run({NAN, 90, 0, 0}, t), wrong);
    EXPECT_EQ(run({0, 90, 0, NAN}, t), wrong);
    // No file from the azimuth up to 180 at this elevation: the name for 180.
    actparam_struct kept[4];
    EXPECT_EQ(run({-33, 10, 0, 0}, t, kept), "table:: sample not found or invalid - compact/H-30e180a.wav");
    EXPECT_EQ(kept[0].value, -30.0f);
    EXPECT_EQ(t.size, 0);
    EXPECT_EQ(t.data, nullptr);
}

}  // namespace
