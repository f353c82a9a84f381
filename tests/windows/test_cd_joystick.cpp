// cd and joystick over the scripted back-ends of the WinMM layer, and over
// its Linux back-ends: a joystick fed through a FIFO speaking the joystick
// event records, a CD folder without a drive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HardwareObjects.h"
#include "ScriptedDevices.h"
#include "win_test_support.h"

namespace {

using Calls = std::vector<std::string>;

// ---- cd ----

class ScriptedCd : public ::testing::Test {
protected:
    EnvSetting backend{"ORV_CD", "scripted"};
    // The string names the drives that exist, here D: and E:, so opening any other letter fails.
    // The backend member is constructed before SetUp runs, so the scripted back-end is already
    // chosen at this point.
    void SetUp() override { winmmscript::resetCd("DE"); }
};

TEST_F(ScriptedCd, TheSecondDriveThenATrackOpensEOnceAndPlaysThatTrack) {
    {
        // The inner block ends the player's life before the last check, because its destructor is
        // what adds "close E:" to the call log.
        cd player;
        // Input 2 counts from 'D', so 1.0 gives 'E'. Selecting a drive that differs from the
        // current one opens it at once, and the track on input 1 then uses the open device without
        // a second "open".
        player.kin(1.0f, 2);
        player.kin(4.0f, 1);
        EXPECT_EQ(player.openDrive, 'E');
        EXPECT_EQ(winmmscript::cdCalls(), (Calls{"open E:", "time format 10", "play from 4:0:0:0"}));
        player.kin(0.0f, 0);
        // A start without a track number plays with no "from" position, unlike a track on input 1.
        player.kin(1.0f, 0);
    }
    EXPECT_EQ(winmmscript::cdCalls(), (Calls{"open E:", "time format 10", "play from 4:0:0:0", "stop", "play",
                                             "close E:"}));
}

TEST_F(ScriptedCd, PlayingOpensTheSelectedDriveFirstAndReselectingDoesNothing) {
    cd player;
    // Nothing is opened here, since the selection does not change; the device is opened later, by
    // the first start.
    player.kin(0.0f, 2);  // 'D' is already the selected drive
    EXPECT_EQ(winmmscript::cdCalls(), Calls{});
    // Any value other than 0 that this test sends to input 0 starts the player, so 2.0 works like
    // 1.0.
    player.kin(2.0f, 0);
    EXPECT_EQ(winmmscript::cdCalls(), (Calls{"open D:", "time format 10", "play"}));
    // Changing drives while one is open closes the old device before opening the new one and sets
    // the time format again, because that setting belongs to the opened device. Playing does not
    // resume on the new drive.
    player.kin(1.0f, 2);
    player.kin(0.0f, 2);
    EXPECT_EQ(winmmscript::cdCalls(), (Calls{"open D:", "time format 10", "play", "close D:", "open E:",
                                             "time format 10", "close E:", "open D:", "time format 10"}));
}

TEST_F(ScriptedCd, EachFailureHasItsText) {
    const std::string opening = "CD: error opening this drive.";
    {
        cd player;
        EXPECT_EQ(thrown([&] { player.kin(2.0f, 2); }), opening);  // no drive F:
        EXPECT_EQ(player.openDrive, 0);
        // 'D' - 4 is '@', the character just before 'A', and 'D' + 23 is '[', the one just after
        // 'Z'. Both are refused as letters, with the same text as a missing drive.
        EXPECT_EQ(thrown([&] { player.kin(-4.0f, 2); }), opening);  // before A:
        EXPECT_EQ(thrown([&] { player.kin(23.0f, 2); }), opening);  // after Z:
        // F: stays selected although it could not be opened, while the two values outside A: to Z:
        // leave the selection as it was.
        EXPECT_EQ(player.drive, 'F');
        // A stop without a device only stores the result.
        EXPECT_EQ(thrown([&] { player.kin(0.0f, 0); }), "");
        EXPECT_EQ(player.lastResult, MCIERR_INVALID_DEVICE_ID);
    }
    winmmscript::resetCd("DE");
    {
        cd player;
        // The device opens but its time format cannot be set. The object must close it again, or
        // later calls would play with positions read in the wrong format. A scripted failure stays
        // in force until it is set back to 0.
        winmmscript::failCd(winmmscript::CdCall::TimeFormat, MCIERR_UNSUPPORTED_FUNCTION);
        EXPECT_EQ(thrown([&] { player.kin(1.0f, 0); }), opening);
        EXPECT_EQ(player.deviceId, 0u);  // not kept open
        winmmscript::failCd(winmmscript::CdCall::TimeFormat, 0);
        winmmscript::failCd(winmmscript::CdCall::Play, MCIERR_DEVICE_NOT_READY);
        EXPECT_EQ(thrown([&] { player.kin(1.0f, 0); }), "Error starting the CD player.");
        EXPECT_EQ(player.lastResult, MCIERR_DEVICE_NOT_READY);
        const std::string track = "CD: (2nd controlinput) could not play this track.";
        // The same scripted play failure gives another text when it comes through the track input,
        // so the text depends on the input used.
        EXPECT_EQ(thrown([&] { player.kin(3.0f, 1); }), track);
        winmmscript::failCd(winmmscript::CdCall::Play, 0);
        // Play works again here, so these errors come from the check of the track range, 1 to 99.
        // 260 matters because a track is packed into one byte: unchecked, it would become 260 -
        // 256 = 4 and play the wrong track.
        for (float bad : {0.0f, -1.0f, 100.0f, 260.0f}) EXPECT_EQ(thrown([&] { player.kin(bad, 1); }), track) << bad;
        EXPECT_EQ(thrown([&] { player.kin(99.0f, 1); }), "");
        EXPECT_EQ(winmmscript::cdCalls().back(), "play from 99:0:0:0");
    }
}

TEST_F(ScriptedCd, TextsOfTheObject) {
    cd player;
    char out[2048] = "";
    const char* ins[] = {"start/stop", "start track nr", "select drive"};
    for (int i = 0; i < 3; i++) {
        player.tooltips(out, PORT_KIN, i);
        EXPECT_STREQ(out, ins[i]);
    }
    player.helptext(out);
    EXPECT_NE(strstr(out, "1: start (1) or stops (0) the CD player.\n2: start this track.\n3: set which drive it "
                          "represents (0='D:' (default), 1='E:', etc.)."),
              nullptr);
    EXPECT_EQ(player.kins, 3u);
    EXPECT_EQ(player.kouts, 0u);
}

TEST(LinuxCd, WithoutADriveOpeningFailsWithItsText) {
    PrivateFolder folder;
    // The folder is empty, so no drive can be found whatever the machine running the test has.
    // Starting and choosing a track both fail at opening, so input 1 gives the opening text here
    // and not its track text.
    EnvSetting dir("ORV_CD_DIR", folder.path);
    const std::string opening = "CD: error opening this drive.";
    cd player;
    EXPECT_EQ(thrown([&] { player.kin(1.0f, 0); }), opening);
    EXPECT_EQ(thrown([&] { player.kin(1.0f, 1); }), opening);
    // A file that is no CD drive is refused too.
    std::string fake = folder.path + "/sr0";
    FILE* f = fopen(fake.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(thrown([&] { player.kin(1.0f, 0); }), opening);
    EXPECT_EQ(player.deviceId, 0u);
}

// ---- joystick ----

class ScriptedJoystick : public ::testing::Test {
protected:
    EnvSetting backend{"ORV_JOYSTICK", "scripted"};
    void SetUp() override { winmmscript::resetJoysticks(); }
};

TEST_F(ScriptedJoystick, OnlyJoysticksZeroAndOneExist) {
    joystick j;
    // Joystick 1 is made to work first, so the refusals below can't be caused by a missing device.
    winmmscript::setJoystick(1, JOYERR_NOERROR);
    EXPECT_EQ(thrown([&] { j.kin(2.0f, 0); }), "joystick:: this device does not exist.");
    // A fraction is refused and not truncated to joystick 0. The sum of reads below shows that
    // both refusals happen before the device is touched.
    EXPECT_EQ(thrown([&] { j.kin(0.5f, 0); }), "joystick:: this device does not exist.");
    EXPECT_EQ(winmmscript::joystickReads(0) + winmmscript::joystickReads(1), 0);
    EXPECT_EQ(thrown([&] { j.kin(1.0f, 0); }), "");
    EXPECT_EQ(j.joystickId, 1u);
    EXPECT_TRUE(j.ready);
}

TEST_F(ScriptedJoystick, TheDriverAndConnectionFailuresHaveTheirTexts) {
    joystick j;
    float v;
    winmmscript::setJoystick(0, MMSYSERR_NODRIVER);
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "The joystick driver is not present.");
    // Selecting a joystick reads it once to test it, and the result decides ready, which kout then
    // obeys.
    EXPECT_FALSE(j.ready);
    EXPECT_FALSE(j.kout(v, 0));
    winmmscript::setJoystick(0, JOYERR_UNPLUGGED);
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "The specified joystick is not connected to the system.");
    winmmscript::setJoystick(0, JOYERR_PARMS);  // any other failure: not ready, no text
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "");
    EXPECT_FALSE(j.ready);
    int reads = winmmscript::joystickReads(0);
    EXPECT_FALSE(j.kout(v, 0));
    EXPECT_EQ(winmmscript::joystickReads(0), reads);  // not ready: not read
}

TEST_F(ScriptedJoystick, PositionsEveryTickTheInvertedYAndButtonsOnlyWhenTheyChange) {
    joystick j;
    winmmscript::setJoystick(0, JOYERR_NOERROR, 100, 65535, 32767, JOY_BUTTON1);
    float v = -1;
    // No kin call comes before this, so a new object already reads joystick 0. Y is turned round
    // as 65535 - y, so the scripted 65535 comes out as 0.
    for (int tick = 0; tick < 3; tick++) {
        ASSERT_TRUE(j.kout(v, 0));
        EXPECT_EQ(v, 100.0f);
        ASSERT_TRUE(j.kout(v, 1));
        EXPECT_EQ(v, 0.0f);
        ASSERT_TRUE(j.kout(v, 2));
        EXPECT_EQ(v, 32767.0f);
        // Without this reset, v would still hold the z-position, and the check on the first tick
        // could not be trusted to show a value written by output 3.
        v = -1;
        EXPECT_EQ(j.kout(v, 3), tick == 0) << tick;
        if (tick == 0) {
            EXPECT_EQ(v, 1.0f);
        }
    }
    // The two button bits combine to 1 + 2 = 3, and a y of 0 now comes out as 65535.
    winmmscript::setJoystick(0, JOYERR_NOERROR, 0, 0, 0, JOY_BUTTON1 | JOY_BUTTON2);
    ASSERT_TRUE(j.kout(v, 0));
    ASSERT_TRUE(j.kout(v, 1));
    EXPECT_EQ(v, 65535.0f);
    ASSERT_TRUE(j.kout(v, 3));
    EXPECT_EQ(v, 3.0f);
    winmmscript::setJoystick(0, JOYERR_NOERROR, 0, 0, 0, 0);
    ASSERT_TRUE(j.kout(v, 0));
    // Releasing all buttons is a change too, so 0 is sent; a return of false means no change, not
    // "no buttons".
    ASSERT_TRUE(j.kout(v, 3));
    EXPECT_EQ(v, 0.0f);
    // A failed read leaves every output silent.
    winmmscript::setJoystick(0, JOYERR_UNPLUGGED);
    EXPECT_FALSE(j.kout(v, 0));
    EXPECT_FALSE(j.kout(v, 1));
}

TEST_F(ScriptedJoystick, TextsOfTheObject) {
    joystick j;
    char out[2048] = "";
    j.tooltips(out, PORT_KIN, 0);
    EXPECT_STREQ(out, "select port");
    const char* outs[] = {"x-position", "y-position", "z-position", "buttons"};
    for (int i = 0; i < 4; i++) {
        j.tooltips(out, PORT_KOUT, i);
        EXPECT_STREQ(out, outs[i]);
    }
    EXPECT_TRUE(j.isK_Osc());
    EXPECT_EQ(j.kins, 1u);
    EXPECT_EQ(j.kouts, 4u);
}

// A joystick device at <folder>/js<n>: a FIFO the test writes event
// records into.
class FifoJoystick {
public:
    FifoJoystick(const std::string& folder, int number) {
        path = folder + "/js" + std::to_string(number);
        // Opening for both reading and writing keeps open from waiting for a reader, and lets a
        // test write records before the joystick object opens the FIFO. If either call fails, fd
        // stays -1.
        if (mkfifo(path.c_str(), 0600) == 0) fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~FifoJoystick() { unplug(); }
    void event(uint8_t type, uint8_t number, int16_t value) {
        // The fields are time, value, type and number in the order of js_event; the time is left
        // at 0. The record goes out in a single write, so a reader finds it whole.
        js_event e = {0, value, type, number};
        ASSERT_EQ(write(fd, &e, sizeof e), (ssize_t)sizeof e);
    }
    void unplug() {
        if (fd >= 0) close(fd);
        // Setting fd to -1 lets the destructor call this again after a test has already unplugged.
        // The FIFO itself stays in the folder.
        fd = -1;
    }
    std::string path;
    int fd = -1;
};

// Output values of one tick: x, y, z, and the buttons or -1 when none left.
std::vector<float> tick(joystick& j) {
    std::vector<float> values;
    for (unsigned p = 0; p < 4; p++) {
        float v = -1;
        values.push_back(j.kout(v, p) ? v : -1.0f);
    }
    return values;
}

TEST(LinuxJoystick, TheDevicesRecordsGivePositionsTheInvertedYAndButtons) {
    PrivateFolder folder;
    EnvSetting dir("ORV_JOYSTICK_DIR", folder.path);
    FifoJoystick stick(folder.path, 0);
    ASSERT_GE(stick.fd, 0);
    // As the driver does on opening: the state of every axis and button.
    stick.event(JS_EVENT_INIT | JS_EVENT_AXIS, 0, -32767);
    stick.event(JS_EVENT_INIT | JS_EVENT_AXIS, 1, -32767);
    stick.event(JS_EVENT_INIT | JS_EVENT_AXIS, 2, 0);
    stick.event(JS_EVENT_INIT | JS_EVENT_BUTTON, 0, 0);
    stick.event(JS_EVENT_INIT | JS_EVENT_BUTTON, 1, 0);
    joystick j;
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "");
    ASSERT_TRUE(j.ready);
    // Axis values are scaled by (value + 32767) * 65535 / 65534, rounded down: -32767 gives 0, and
    // 0 gives 32767. Y is then inverted, so -32767 gives 65535. No button is down, which matches
    // the starting state, so output 3 stays silent.
    EXPECT_EQ(tick(j), (std::vector<float>{0, 65535, 32767, -1}));
    stick.event(JS_EVENT_AXIS, 0, 32767);
    stick.event(JS_EVENT_AXIS, 1, 32767);
    stick.event(JS_EVENT_BUTTON, 0, 1);
    EXPECT_EQ(tick(j), (std::vector<float>{65535, 0, 32767, 1}));
    // No new records have arrived: positions are remembered and sent again, but the unchanged
    // button mask is not.
    EXPECT_EQ(tick(j), (std::vector<float>{65535, 0, 32767, -1}));
    stick.event(JS_EVENT_BUTTON, 1, 1);
    stick.event(JS_EVENT_AXIS, 1, 0);
    // A y value of 0 scales to 32767 and is inverted to 65535 - 32767 = 32768, one more than z
    // shows for the same raw value.
    EXPECT_EQ(tick(j), (std::vector<float>{65535, 32768, 32767, 3}));
    stick.event(JS_EVENT_BUTTON, 0, 0);
    stick.event(JS_EVENT_BUTTON, 1, 0);
    EXPECT_EQ(tick(j), (std::vector<float>{65535, 32768, 32767, 0}));
    // Pulled out: silent, and selecting it again says so.
    stick.unplug();
    EXPECT_EQ(tick(j), (std::vector<float>{-1, -1, -1, -1}));
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "The specified joystick is not connected to the system.");
}

TEST(LinuxJoystick, NoDeviceIsUnpluggedAndNoFolderIsNoDriver) {
    PrivateFolder folder;
    joystick j;
    {
        // The same object is used throughout, so each kin call has to look at the environment
        // again. An existing folder without js1 means unplugged; a folder that does not exist
        // means no driver.
        EnvSetting dir("ORV_JOYSTICK_DIR", folder.path);
        EXPECT_EQ(thrown([&] { j.kin(1.0f, 0); }), "The specified joystick is not connected to the system.");
    }
    EnvSetting dir("ORV_JOYSTICK_DIR", folder.path + "/missing");
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "The joystick driver is not present.");
    EnvSetting none("ORV_JOYSTICK", "none");
    EXPECT_EQ(thrown([&] { j.kin(0.0f, 0); }), "The joystick driver is not present.");
}

TEST(LinuxJoystick, ARecordSplitAcrossReadsIsPutTogether) {
    PrivateFolder folder;
    EnvSetting dir("ORV_JOYSTICK_DIR", folder.path);
    FifoJoystick stick(folder.path, 1);
    js_event e = {0, 16384, JS_EVENT_AXIS, 0};
    const char* bytes = reinterpret_cast<const char*>(&e);
    // The cut falls inside the 4-byte time field of the 8-byte record. The back-end must keep
    // these 3 bytes until the rest arrives, or every later record would be read out of step.
    ASSERT_EQ(write(stick.fd, bytes, 3), 3);
    JOYINFO info;
    ASSERT_EQ(joyGetPos(1, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.wXpos, 0u);  // not reported yet
    ASSERT_EQ(write(stick.fd, bytes + 3, sizeof e - 3), (ssize_t)(sizeof e - 3));
    ASSERT_EQ(joyGetPos(1, &info), JOYERR_NOERROR);
    // 16384 + 32767 = 49151, which scales to 49151 after rounding down. The product is 3221110785,
    // too large for a 32-bit int, hence the LL.
    EXPECT_EQ(info.wXpos, (UINT)((16384 + 32767) * 65535LL / 65534));
    EXPECT_EQ(joyGetPos(16, &info), JOYERR_PARMS);
}

}  // namespace
