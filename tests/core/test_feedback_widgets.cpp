// Editor widgets and the mouse and key inputs, called as the engine calls
// them; what they show in the editor is read from the feedback ring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Feedback.h"
#include "TopEngine.h"
#include "Widgets.h"

namespace {

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

std::string drain() {
    char out[2048];
    getFeedback(out);
    return out;
}

// What the widget answers to a text: the reply, or "<none>".
std::string say(Baseclass& m, const std::string& text) {
    // conversate reads the command from this buffer and writes its reply into it, so the text is
    // copied into one of full size.
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    return m.conversate(buffer) ? std::string(buffer) : "<none>";
}

// kout once: the value, or NAN when nothing left.
float out(Baseclass& m, unsigned port = 0) {
    float v = 0.0f;
    // NAN keeps "nothing left" apart from a real 0. It equals nothing, itself included, so tests
    // ask with isnan.
    return m.kout(v, port) ? v : NAN;
}

class Widget : public ::testing::Test {
protected:
    void SetUp() override { feedbackClear(); }
    void TearDown() override { feedbackClear(); }
    // The first argument is the id that appears in the feedback ring, the second makes the widget
    // a constant.
    DummyGUI fader{12, false};
    DummyGUI constant{13, true};
};

TEST_F(Widget, StartsAtZeroWithOneInputAndOneOutput) {
    EXPECT_EQ(fader.kins, 1u);
    EXPECT_EQ(fader.kouts, 1u);
    EXPECT_TRUE(std::isnan(out(fader)));
    EXPECT_EQ(say(fader, "get"), "0.000000");
}

TEST_F(Widget, ValueFromThePatchPassesOnOnceAndIsShownOnlyWithEcho) {
    // Port 0 is the patch side and port 1 the editor side; both store the value, but only port 0
    // can echo.
    EXPECT_TRUE(fader.kin(0.5f, 0));
    EXPECT_EQ(out(fader), 0.5f);
    // Reading the output uses up the change, so a second read without a new value gives nothing.
    EXPECT_TRUE(std::isnan(out(fader)));
    EXPECT_EQ(drain(), "") << "echo is off at first";

    // "A" turns the echo on and answers the current value; "U" below turns it off and answers
    // nothing.
    EXPECT_EQ(say(fader, "A"), "0.500000");
    fader.kin(0.75f, 0);
    EXPECT_EQ(drain(), "12," + bits(0.75f) + ",");
    fader.kin(0.25f, 1);  // set from the editor: not echoed
    EXPECT_EQ(out(fader), 0.25f);
    EXPECT_EQ(drain(), "");

    EXPECT_EQ(say(fader, "U"), "<none>");
    // With the echo off the value is still stored, as the reply to "D" shows.
    fader.kin(2.0f, 0);
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(say(fader, "D"), "2.000000");
}

TEST_F(Widget, ConstantAnswersThePatchWithItsOwnValueAndTakesTheEditors) {
    say(constant, "A");
    EXPECT_TRUE(constant.kin(4.0f, 1));
    EXPECT_EQ(out(constant), 4.0f);
    // A value at port 0 only makes the constant send its own 4 again; the 9 is discarded, and
    // nothing is echoed although "A" was sent.
    EXPECT_TRUE(constant.kin(9.0f, 0));
    EXPECT_EQ(out(constant), 4.0f);
    EXPECT_EQ(drain(), "");
}

TEST_F(Widget, SettingTexts) {
    struct Case {
        const char* text;
        const char* reply;
        float value;
        bool changed;
        bool shown;
    } cases[] = {
        {"P1077936128", "<none>", 3.0f, true, true},   // bits of 3.0
        {"P-1082130432", "<none>", -1.0f, true, true},
        {"R2.5", "<none>", 2.5f, false, false},
        {"get", "2.500000", 2.5f, false, false},
        {"getx", "<none>", 2.5f, false, false},
        {"", "<none>", 2.5f, false, false},
        {"Z", "<none>", 2.5f, false, false},
    };
    // The rows run in order on one fader, so the 2.5 set by "R" must survive the rows after it.
    // "P" takes the bits of a float, marks a change and shows it even without echo; "R" takes a
    // decimal and does neither.
    for (const Case& c : cases) {
        EXPECT_EQ(say(fader, c.text), c.reply) << c.text;
        EXPECT_EQ(fader.value, c.value) << c.text;
        EXPECT_EQ(fader.changed, c.changed) << c.text;
        EXPECT_EQ(drain(), c.shown ? "12," + bits(c.value) + "," : "") << c.text;
        // Cleared by hand, so that the next row sees only its own effect on the flag.
        fader.changed = false;
    }
}

TEST(PointerAndKeyInputs, EachValueOfATextLeavesOnceAtItsOutput) {
    DummyGUI2 mouse(2);
    EXPECT_TRUE(mouse.isK_Osc());
    EXPECT_EQ(mouse.kins, 0u);
    EXPECT_EQ(mouse.kouts, 2u);
    EXPECT_TRUE(std::isnan(out(mouse, 0)));
    EXPECT_EQ(say(mouse, " 120 -4.5 7 8"), "<none>");
    // Three values are counted although only two outputs exist; the fourth number is dropped.
    EXPECT_EQ(mouse.count, 3);
    EXPECT_EQ(out(mouse, 0), 120.0f);
    EXPECT_EQ(out(mouse, 1), -4.5f);
    // Each output gives its value once, and a port beyond the outputs gives nothing.
    EXPECT_TRUE(std::isnan(out(mouse, 0)));
    EXPECT_TRUE(std::isnan(out(mouse, 1)));
    EXPECT_TRUE(std::isnan(out(mouse, 5)));

    say(mouse, "5 6");  // no leading blank: ignored
    EXPECT_TRUE(std::isnan(out(mouse, 0)));
    say(mouse, " -1 3");  // -1 means "nothing waiting"
    EXPECT_TRUE(std::isnan(out(mouse, 0)));
    // The -1 blocks only its own output; the value beside it still leaves.
    EXPECT_EQ(out(mouse, 1), 3.0f);
}

TEST(WidgetNames, TheEngineBuildsEachWidgetAndInputItself) {
    TopEngine engine(true, ".");
    struct Case {
        const char* name;
        bool widget, constant;
        unsigned kouts;
    } cases[] = {
        {"button", true, false, 1},  {"numberField", true, false, 1}, {"fader", true, false, 1},
        {"constant", true, true, 1}, {"comment", true, false, 1},     {"horizontalFader", true, false, 1},
        {"checkBox", true, false, 1}, {"mouseMoved", false, false, 2}, {"mousePressed", false, false, 1},
        {"keyPressed", false, false, 1}, {"keyReleased", false, false, 1},
    };
    for (const Case& c : cases) {
        char name[64];
        // The name goes to NewObject in a writable buffer, not as the literal.
        snprintf(name, sizeof name, "%s", c.name);
        int n = engine.NewObject(name);
        Baseclass* m = engine.module(n);
        EXPECT_EQ(m->kouts, c.kouts) << c.name;
        if (c.widget) {
            auto* w = dynamic_cast<DummyGUI*>(m);
            ASSERT_NE(w, nullptr) << c.name;
            // The widget's id is its module number, so the ring entries it writes name the module
            // they belong to.
            EXPECT_EQ(w->id, n);
            EXPECT_EQ(w->constant, c.constant) << c.name;
            EXPECT_EQ(w->kins, 1u);
            char device[16] = "unchanged";
            w->devicename(0, device);
            // A widget has no device, so the caller's buffer must come back as it was.
            EXPECT_STREQ(device, "unchanged");
        } else {
            EXPECT_NE(dynamic_cast<DummyGUI2*>(m), nullptr) << c.name;
            // Pointer and key inputs must be listed among the engine's control sources; the list
            // is searched by node, not by module.
            EXPECT_EQ(engine.controlSources.indexOf(engine.node(n)) >= 0, true) << c.name;
        }
    }
}

}  // namespace
