// lightport over the real lightport library and the fake D2XX device, and
// the colour wheel of color2ledpar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Factory.h"
#include "FakeD2xx.h"
#include "LightObjects.h"

namespace {

constexpr size_t FRAME_BYTES = 513;  // start code and 512 channels
// One text stands for several causes: a library that does not load, one without the entry points,
// a failed init. The tests below compare against it in full.
const char* const NOT_USABLE =
    "lightport:: error: lightport.dll was not found, or FTD2XX.dll was not found, or device not connected";

std::string binFolder() {
    const char* bin = std::getenv("ORV_BIN_DIR");
    return bin ? bin : ".";
}

// kin takes a float, so the three message bytes travel as its bit pattern; memcpy copies them
// without converting the number. The zero fourth byte is the top one on a little-endian machine,
// which keeps the exponent small and the float from being a NaN whose bits might change on the
// way.
float midiMessage(unsigned char b0, unsigned char b1, unsigned char b2) {
    unsigned char bytes[4] = {b0, b1, b2, 0};
    float v;
    memcpy(&v, bytes, 4);
    return v;
}

// Gives back the text kin throws, or an empty string when it accepts the value. An exception of
// another type passes through and fails the test.
std::string thrown(Baseclass& b, float value) {
    try {
        b.kin(value, 0);
    } catch (const char* text) {
        return text;
    }
    return "";
}

std::string reply(Baseclass& b) {
    // The buffer starts with other text, so a conversate that returns true without writing an
    // answer still fails the comparison.
    char text[2048] = "anything";
    EXPECT_TRUE(b.conversate(text));
    return text;
}

// The channels of the last complete frame sent, after at least `count`.
std::vector<uint8_t> channelsAfter(size_t count) {
    EXPECT_TRUE(d2xxfake::waitFrames(count, FRAME_BYTES, 3000));
    std::vector<d2xxfake::Frame> frames = d2xxfake::frames();
    // The unsigned index is tested before it is decremented, so the walk back from the newest
    // frame ends at 0 without wrapping. Frames of another length, such as one still being sent,
    // are skipped.
    for (size_t i = frames.size(); i-- > 0;) {
        std::vector<uint8_t> all = frames[i].bytes();
        // Dropping the start code makes the index in the result equal the channel number.
        if (all.size() == FRAME_BYTES) return std::vector<uint8_t>(all.begin() + 1, all.end());
    }
    return {};
}

class LightportTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORV_D2XX", "fake", 1);
        // The fake device keeps its state outside the test object, so the open and close counts
        // must start afresh here.
        d2xxfake::reset();
    }
    void TearDown() override { unsetenv("ORV_D2XX"); }
};

TEST_F(LightportTest, SetsSingleChannelsFromMidiMessagesAndLetsTheDeviceGo) {
    std::unique_ptr<Baseclass> made(giveobject("lightport", const_cast<char*>(binFolder().c_str())));
    lightport* lp = dynamic_cast<lightport*>(made.get());
    ASSERT_NE(lp, nullptr);
    ASSERT_NE(lp->library, nullptr);
    EXPECT_EQ(lp->kins, 1u);
    EXPECT_EQ(lp->kouts, 0u);
    EXPECT_EQ(reply(*lp), "ok");
    EXPECT_TRUE(d2xxfake::settings().open);
    EXPECT_EQ(channelsAfter(1), std::vector<uint8_t>(512, 0));

    EXPECT_FALSE(lp->kin(midiMessage(10, 0, 200), 0));
    // The first two bytes add up to the channel, which lets 7-bit-style messages reach beyond 127:
    // 100 + 155 is 255, the highest one accepted.
    EXPECT_FALSE(lp->kin(midiMessage(100, 155, 7), 0));  // channel 255
    EXPECT_EQ(lp->message[0], 100);
    EXPECT_EQ(lp->message[2], 7);
    std::vector<uint8_t> expected(512, 0);
    expected[10] = 200;
    expected[255] = 7;
    // A frame may already be under way when the values change, so the wait asks for two more than
    // are recorded now; the later one starts after both kin calls.
    EXPECT_EQ(channelsAfter(d2xxfake::frames().size() + 2), expected);

    struct Case {
        unsigned char b0, b1;
    };
    // The sums are 300, 256, 256 and 510. A sum kept in one byte would turn 256 into 0 and wrongly
    // accept it.
    for (Case c : {Case{200, 100}, Case{156, 100}, Case{1, 255}, Case{255, 255}})
        EXPECT_EQ(thrown(*lp, midiMessage(c.b0, c.b1, 5)), "lightport:: error: the channel must be between 0 and 255")
            << int(c.b0) << "+" << int(c.b1);

    // Destroying the object must close the device. lp dangles from here on, so the checks read the
    // fake's state.
    made.reset();
    EXPECT_FALSE(d2xxfake::settings().open);
    EXPECT_EQ(d2xxfake::settings().closes, 1);
}

TEST_F(LightportTest, WithoutAUsableLibraryAnswersErrAndTheFirstValueThrows) {
    char missing[] = "/nonexistent-orv-folder";
    // A library file that lacks the entry points: the D2XX layer itself.
    char folder[] = "/tmp/orvlightXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string link = std::string(folder) + "/lightport.so";
    // The link has the name lightport looks for but leads to the D2XX layer, so loading succeeds
    // and the search for entry points fails.
    ASSERT_EQ(symlink((binFolder() + "/libd2xx.so").c_str(), link.c_str()), 0);

    struct Case {
        const char* name;
        char* folder;
        unsigned inputs;
    };
    // The input count tells the two failures apart: 0 when no library loads, 1 once a file was
    // loaded, even though the object is unusable in both cases.
    for (Case c : {Case{"no library", missing, 0}, Case{"no entry points", folder, 1}}) {
        SCOPED_TRACE(c.name);
        lightport lp(c.folder);
        EXPECT_EQ(lp.library, nullptr);
        EXPECT_EQ(lp.kins, c.inputs);
        EXPECT_EQ(reply(lp), "err");
        EXPECT_EQ(thrown(lp, midiMessage(10, 0, 200)), NOT_USABLE);
    }
    unlink(link.c_str());
    rmdir(folder);
    EXPECT_EQ(d2xxfake::settings().opens, 0);
}

TEST_F(LightportTest, AFailedInitClosesTheInterfaceAndLeavesTheObjectUnusable) {
    struct Case {
        d2xxfake::Call call;
        int opens;
    };
    // A failing Open leaves nothing opened, so opens stays 0. A failing Reset comes after a
    // successful open, so opens is 1 and the device must have been closed again.
    for (Case c : {Case{d2xxfake::Call::Open, 0}, Case{d2xxfake::Call::Reset, 1}}) {
        d2xxfake::reset();
        d2xxfake::fail(c.call, FT_DEVICE_NOT_FOUND);
        lightport lp(binFolder().c_str());
        EXPECT_EQ(lp.library, nullptr);
        EXPECT_EQ(lp.kins, 1u);
        EXPECT_EQ(reply(lp), "err");
        EXPECT_EQ(thrown(lp, midiMessage(1, 0, 1)), NOT_USABLE);
        EXPECT_EQ(d2xxfake::settings().opens, c.opens);
        EXPECT_FALSE(d2xxfake::settings().open);
    }
}

TEST_F(LightportTest, ASecondObjectIsUnusableAndLeavesTheFirstSending) {
    lightport first(binFolder().c_str());
    ASSERT_NE(first.library, nullptr);
    {
        // The inner scope destroys the second object before the checks below, so its destructor
        // too must leave the first one's device open.
        lightport second(binFolder().c_str());
        EXPECT_EQ(second.library, nullptr);
        EXPECT_EQ(reply(second), "err");
    }
    EXPECT_TRUE(d2xxfake::settings().open);
    first.kin(midiMessage(3, 0, 33), 0);
    EXPECT_EQ(channelsAfter(d2xxfake::frames().size() + 2)[3], 33);
}

TEST(Color2ledpar, ColourAndIntensityGiveRedGreenAndBlue) {
    struct Case {
        float colour, intensity;
        bool fullrange;
        float r, g, b;
    };
    // Colour 0 to 255 runs once round the wheel in six steps of 42.5: red, yellow, green, cyan,
    // blue, magenta. With fullrange the intensity counts double, and the part above full
    // brightness moves towards white: 191.25 gives 1.5, so blue at 170 becomes 127.5, 127.5, 255.
    const Case cases[] = {
        {0, 255, false, 255, 0, 0},          {127.5f, 255, false, 0, 255, 255},
        {255, 255, false, 255, 0, 0},        {42.5f, 255, false, 255, 255, 0},
        {212.5f, 255, false, 255, 0, 255},   {0, 127.5f, false, 127.5f, 0, 0},
        {0, 255, true, 255, 255, 255},       {0, 127.5f, true, 255, 0, 0},
        {170, 191.25f, true, 127.5f, 127.5f, 255}, {63.75f, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour << " " << c.intensity << " " << c.fullrange);
        color2ledpar o;
        // The mode goes in first because it takes effect when an intensity arrives, not on its
        // own; that is also why this call returns false and the next two return true.
        EXPECT_FALSE(o.kin(c.fullrange ? 1.0f : 0.0f, 2));
        EXPECT_TRUE(o.kin(c.intensity, 1));
        EXPECT_TRUE(o.kin(c.colour, 0));
        float rgb[3] = {-1, -1, -1};
        for (unsigned p = 0; p < 3; p++) EXPECT_TRUE(o.kout(rgb[p], p));
        EXPECT_NEAR(rgb[0], c.r, 0.01f);
        EXPECT_NEAR(rgb[1], c.g, 0.01f);
        EXPECT_NEAR(rgb[2], c.b, 0.01f);
    }
}

TEST(Color2ledpar, RangesPortsAndTexts) {
    color2ledpar o;
    EXPECT_EQ(o.kins, 3u);
    EXPECT_EQ(o.kouts, 3u);
    float v = -1;
    EXPECT_TRUE(o.kout(v, 0));
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(o.kout(v, 3));
    EXPECT_TRUE(o.kin(255.0f, 0));
    EXPECT_EQ(o.hue, 6.0f);

    struct Case {
        float value;
        unsigned port;
        const char* text;
    };
    const char* colour = "color2ledpar: first input: color must be between 0 and 255.";
    const char* intensity = "color2ledpar: 2nd input: intensity must be between 0 and 255.";
    for (Case c : {Case{255.5f, 0, colour}, Case{-0.5f, 0, colour}, Case{256, 1, intensity}, Case{-1, 1, intensity}}) {
        std::string got;
        try {
            o.kin(c.value, c.port);
        } catch (const char* text) {
            got = text;
        }
        EXPECT_EQ(got, c.text) << c.value;
    }
    // The refused colours left the last accepted one in place.
    EXPECT_EQ(o.hue, 6.0f);

    // fullrange alone recomputes nothing; the next intensity doubles.
    o.kin(127.5f, 1);
    EXPECT_FLOAT_EQ(o.scale, 0.5f);
    // Nonzero means on, so a negative value switches fullrange on as well.
    EXPECT_FALSE(o.kin(-3.0f, 2));
    EXPECT_FLOAT_EQ(o.scale, 0.5f);
    o.kin(127.5f, 1);
    EXPECT_FLOAT_EQ(o.scale, 1.0f);

    char text[2048];
    const char* const tips[2][3] = {{"color (0-255)", "intensity (0-255)", "fullrange (not 0) or not-fullrange (0)"},
                                    {"Red (0-255)", "Green (0-255)", "Blue (0-255)"}};
    for (int p = 0; p < 3; p++) {
        o.tooltips(text, PORT_KIN, p);
        EXPECT_STREQ(text, tips[0][p]);
        o.tooltips(text, PORT_KOUT, p);
        EXPECT_STREQ(text, tips[1][p]);
    }
    lightport lp("/nonexistent-orv-folder");
    lp.helptext(text);
    EXPECT_STREQ(text,
                 "'lightport' controls the Enttec Open DMX USB Interface to control lightening with Orv.\n\nThe input "
                 "eats midiMessage signals. The first byte is the channel, the third byte is the value.");
}

}  // namespace
