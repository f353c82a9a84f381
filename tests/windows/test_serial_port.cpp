// serialPort on a pseudo-terminal: what it sends and receives, its
// settings, and how its reader thread ends.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <string>

#include "HardwareObjects.h"
#include "pty_support.h"
#include "win_test_support.h"

namespace {

// Exercises serialPort directly, with a pseudo-terminal as its device: the test speaks through one
// end while the object's reader thread fills a ring from the other, and kout hands the ring's
// contents out as values. Because the bytes arrive on another thread, tests poll with next or
// eventually instead of expecting a value at once. say passes a setting in a writable copy and
// returns what the buffer then holds, or the thrown text behind an underscore. Fixture names the
// port before kin(1, 0) opens it.
std::string say(serialPort& s, const char* text) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text);
    try {
        s.conversate(buffer);
    } catch (const char* e) {
        return std::string("_") + e;
    }
    return buffer;
}

// The next value of output 0, polled as the control thread does.
bool next(serialPort& s, float& v, int ms = 5000) {
    return eventually([&] { return s.kout(v, 0); }, ms);
}

// The float's four bytes in memory order, the form they have on the line in orvlink mode.
std::string bytesOf(float f) {
    char b[4];
    memcpy(b, &f, 4);
    return std::string(b, 4);
}

// A port opened on a fresh pseudo-terminal.
struct Fixture {
    PtyPair pty;
    // Declared after pty, so it is destroyed first, while the pseudo-terminal still exists.
    serialPort port;
    Fixture() {
        say(port, ("port " + pty.path).c_str());
        port.kin(1.0f, 0);
    }
};

TEST(SerialPortThread, ReceivedBytesComeOutAsSignedValuesInOrder) {
    Fixture f;
    ASSERT_TRUE(f.port.isOpen);
    // The length of 5 must be given: the fourth byte is zero and would otherwise end the string.
    ASSERT_TRUE(f.pty.write(std::string("\xFF\x7F\x80\x00\x2C", 5)));
    for (float expected : {-1.0f, 127.0f, -128.0f, 0.0f, 44.0f}) {
        // 99 is none of the expected values, so a kout that returned true without storing anything
        // would show.
        float v = 99;
        ASSERT_TRUE(next(f.port, v));
        EXPECT_EQ(v, expected);
    }
    float v;
    EXPECT_FALSE(f.port.kout(v, 0));
}

TEST(SerialPortThread, SentValuesLeaveAsTheirLowByteOrTheirFourBytes) {
    Fixture f;
    for (float v : {300.0f, -1.0f, 65.9f}) f.port.kin(v, 1);  // a write done at once raises nothing
    // 300 is 0x12C and leaves as 0x2C, -1 leaves as 0xFF, and 65.9 loses its fraction and leaves
    // as 65, which is 0x41.
    EXPECT_EQ(f.pty.read(3), "\x2C\xFF\x41");
    say(f.port, "orvlink on");
    f.port.kin(-0.15625f, 1);
    EXPECT_EQ(f.pty.read(4), bytesOf(-0.15625f));
    say(f.port, "orvlink off");
    f.port.kin(1.0f, 1);
    EXPECT_EQ(f.pty.read(1), "\x01");
    f.port.kin(0.0f, 0);
    EXPECT_EQ(thrown([&] { f.port.kin(1.0f, 1); }), "serial:: 2nd input: failed to write to port.");
}

TEST(SerialPortThread, OrvlinkReleasesAValueWheneverFourBytesWait) {
    Fixture f;
    say(f.port, "orvlink on");
    const float a = 3.25f, b = -1.0e-3f;
    // Five bytes: the first value must not wait for a fifth to be taken.
    ASSERT_TRUE(f.pty.write(bytesOf(a) + bytesOf(b).substr(0, 1)));
    float v = 0;
    ASSERT_TRUE(next(f.port, v));
    EXPECT_EQ(v, a);
    // One byte of b is waiting, too few for a value. It has to stay in the ring to join the three
    // bytes written next.
    EXPECT_FALSE(f.port.kout(v, 0));
    ASSERT_TRUE(f.pty.write(bytesOf(b).substr(1)));
    ASSERT_TRUE(next(f.port, v));
    EXPECT_EQ(v, b);
}

TEST(SerialPortThread, AFullRingKeepsItsBytesAndReportsTheLossOnce) {
    Fixture f;
    std::string stream;
    // The pattern repeats only after 251 bytes, so a dropped or shifted stretch shows when the
    // streams are compared.
    for (size_t i = 0; i < serialPort::RING + 3000; i++) stream += (char)(i * 7 % 251);
    // Written from a second thread, since a pseudo-terminal takes only a limited amount until its
    // other end is read.
    auto writer = std::async(std::launch::async, [&] { return f.pty.write(stream); });
    ASSERT_TRUE(eventually([&] {
        // The reader thread sets bytesLost, so it is looked at under the ring's lock.
        std::lock_guard<std::mutex> g(f.port.ringLock);
        return f.port.bytesLost;
    }));
    EXPECT_TRUE(writer.get());
    int reports = 0;
    std::string taken;
    while (taken.size() < serialPort::RING) {
        float v;
        try {
            // A call that throws the report takes no byte with it, so the loop simply goes on and
            // still collects all RING bytes.
            if (!f.port.kout(v, 0)) break;
            // Values are signed: the byte 250 comes out as -6, and the casts turn it back into the
            // same byte.
            taken += (char)(signed char)v;
        } catch (const char* e) {
            EXPECT_STREQ(e, "serialPort:: bytes came faster than the patch took them and some were lost.");
            reports++;
        }
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(taken, stream.substr(0, serialPort::RING));
}

TEST(SerialPortThread, AReadErrorIsReportedOnceAndThePortStaysOpenUntilClosed) {
    Fixture f;
    close(f.pty.terminal);
    f.pty.terminal = -1;
    f.pty.closeMaster();  // hang-up
    int reports = 0;
    // The reader meets the error on its own thread and the text surfaces in a later kout, so
    // polling goes on until it has been thrown.
    EXPECT_TRUE(eventually([&] {
        float v;
        try {
            f.port.kout(v, 0);
        } catch (const char* e) {
            EXPECT_STREQ(e, "serialPort:: reading from the port failed; nothing more is received until the port "
                            "is opened again.");
            reports++;
        }
        return reports > 0;
    }));
    float v;
    // The error was already reported, so further polls are quiet although the port is still
    // broken.
    EXPECT_NO_THROW(f.port.kout(v, 0));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(f.port.isOpen);
    f.port.kin(0.0f, 0);
    EXPECT_FALSE(f.port.isOpen);
}

// Idle, the reader waits for a byte that may never come; streaming, it is
// busy reading: either way a close ends it at once.
TEST(SerialPortThread, ClosingStopsTheReaderAtOnceIdleOrWhileBytesStreamIn) {
    Fixture f;
    // Shared with the writer thread, hence atomic.
    std::atomic<bool> streaming{false}, done{false};
    auto writer = std::async(std::launch::async, [&] {
        while (!done) {
            // Pauses for a millisecond while idle or after a failed write instead of spinning.
            if (!streaming || !f.pty.write(std::string(64, 'x')))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 20; i++) {
        // Rounds 0 to 9 close an idle port, rounds 10 to 19 one that is being written to.
        streaming = i >= 10;
        auto closing = std::async(std::launch::async, [&] { f.port.kin(0.0f, 0); });
        ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << i;
        EXPECT_FALSE(f.port.isOpen);
        float v;
        // The ring's lock is free: the reader never ends holding it.
        auto polling = std::async(std::launch::async, [&] { return f.port.kout(v, 0); });
        ASSERT_EQ(polling.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // Opened again so that the next round has a running reader to stop.
        f.port.kin(1.0f, 0);
        ASSERT_TRUE(f.port.isOpen);
    }
    // Must come before get(), which waits for the writer's loop to see it.
    done = true;
    writer.get();
}

TEST(SerialPortSettings, EachSettingTakesItsValue) {
    serialPort s;
    struct Case {
        const char* command;
        DWORD baud;
        BYTE size, parity, stop;
    } cases[] = {
        {"baudrate 19200", 19200, 8, NOPARITY, ONESTOPBIT}, {"bytesize 7", 19200, 7, NOPARITY, ONESTOPBIT},
        {"parity E", 19200, 7, EVENPARITY, ONESTOPBIT},      {"parity Od", 19200, 7, ODDPARITY, ONESTOPBIT},
        {"parity Mark", 19200, 7, MARKPARITY, ONESTOPBIT},   {"parity S", 19200, 7, SPACEPARITY, ONESTOPBIT},
        {"parity No", 19200, 7, NOPARITY, ONESTOPBIT},       {"stopbits 1.5", 19200, 7, NOPARITY, ONE5STOPBITS},
        {"stopbits 2", 19200, 7, NOPARITY, TWOSTOPBITS},      {"stopbits 1", 19200, 7, NOPARITY, ONESTOPBIT},
    };
    // One object goes through all rows, so each row also expects what earlier ones set: 19200 and
    // 7 stay while parity and stop bits change. An unchanged command text means that nothing was
    // thrown.
    for (const Case& c : cases) {
        EXPECT_EQ(say(s, c.command), c.command);
        EXPECT_EQ(s.dcb.BaudRate, c.baud) << c.command;
        EXPECT_EQ(s.dcb.ByteSize, c.size) << c.command;
        EXPECT_EQ(s.dcb.Parity, c.parity) << c.command;
        EXPECT_EQ(s.dcb.StopBits, c.stop) << c.command;
    }
    say(s, "port COM3");
    EXPECT_STREQ(s.portName, "COM3");
    say(s, "orvlink on");
    EXPECT_EQ(s.linkMode, 1);
    // Only the exact word turns the mode on; with more text behind it the mode goes off instead of
    // staying as it was.
    say(s, "orvlink on now");
    EXPECT_EQ(s.linkMode, 0);
}

TEST(SerialPortSettings, ASettingWithoutItsValueIsIgnoredAndReopensNothing) {
    Fixture f;
    // Created after the fixture has opened the port, so that opening is not counted.
    OpenCounter counter(f.pty.path);
    for (const char* c : {"baudrate", "baudrate ", "parity", "parity  ", "bytesize", "stopbits", "port", "port ",
                          "orvlink", "_port COM2", "anything else"})
        EXPECT_EQ(say(f.port, c), c);
    counter.take();
    EXPECT_EQ(counter.opens + counter.closes, 0);
    EXPECT_EQ(f.port.dcb.BaudRate, 9600u);
    EXPECT_EQ(f.port.portName, f.pty.path);
    EXPECT_TRUE(f.port.isOpen);
}

TEST(SerialPortSettings, BadValuesAndNamesThatAreNoPortsAreRefused) {
    serialPort s;
    const char* const refused[][2] = {
        {"baudrate fast", "_serialPort:: baudrate: give a whole number of bits per second."},
        {"baudrate -9600", "_serialPort:: baudrate: give a whole number of bits per second."},
        {"bytesize 9", "_serialPort:: bytesize: give 5, 6, 7 or 8."},
        {"parity Even2", "_serialPort:: parity: give No, Odd, Even, Mark or Space."},
        {"stopbits 3", "_serialPort:: stopbits: give 1, 1.5 or 2."},
    };
    // The leading underscore in the expected texts is the one say puts before a thrown text.
    for (auto& r : refused) EXPECT_EQ(say(s, r[0]), r[1]);
    // COM0 and COM257 show that the number is bounded at both ends, and ttyS0 that a bare device
    // name without its path is not enough.
    for (const char* name : {"/etc/passwd", "../dev/ttyS0", "ttyS0", "COM0", "COM257", "LPT1"})
        EXPECT_EQ(say(s, (std::string("port ") + name).c_str()),
                  "_serialPort:: port: give COM1, COM2, ... or the path of a serial device, such as /dev/ttyUSB0.")
            << name;
    EXPECT_EQ(say(s, ("port /dev/" + std::string(300, 'x')).c_str()), "_serialPort:: the setting's value is too long.");
    // The refused settings must leave no trace: name, speed and size are still the initial ones.
    EXPECT_STREQ(s.portName, "COM1");
    EXPECT_EQ(s.dcb.BaudRate, 9600u);
    EXPECT_EQ(s.dcb.ByteSize, 8);
    // The layer refuses a device path that is no serial device.
    say(s, "port /dev/null");
    // The setting accepts this name because it looks like a device path; the refusal comes only
    // when the port is opened.
    EXPECT_EQ(thrown([&] { s.kin(1.0f, 0); }), "serialPort:: 1st input: failed to open the port.");
}

TEST(SerialPortSettings, AFailedOpenLetsThePortGo) {
    PtyPair pty;
    serialPort s;
    say(s, ("port " + pty.path).c_str());
    say(s, "baudrate 12345");  // no such rate
    // 12345 is a whole number, so the setting takes it, and the failure appears only when the
    // parameters are applied on opening.
    EXPECT_EQ(thrown([&] { s.kin(1.0f, 0); }), "serialPort:: 1st input: failed to set all parameters.");
    EXPECT_FALSE(s.isOpen);
    serialPort other;
    say(other, ("port " + pty.path).c_str());
    // An empty text means nothing was thrown. The second object can open the same terminal only if
    // the failed one has let it go.
    EXPECT_EQ(thrown([&] { other.kin(1.0f, 0); }), "");
    EXPECT_TRUE(other.isOpen);
}

TEST(SerialPortSettings, TextsOfTheObject) {
    serialPort s;
    char out[2048] = "";
    s.tooltips(out, PORT_KIN, 0);
    EXPECT_STREQ(out, "start/stop");
    s.tooltips(out, PORT_KIN, 1);
    EXPECT_STREQ(out, "serial sending");
    s.tooltips(out, PORT_KOUT, 0);
    EXPECT_STREQ(out, "serial receiving");
    s.helptext(out);
    EXPECT_NE(strstr(out, "Orv Link"), nullptr);
    EXPECT_EQ(s.kins, 2u);
    EXPECT_EQ(s.kouts, 1u);
    EXPECT_TRUE(s.isK_Osc());
    // 28 bytes is the size of this structure on Windows, and DCBlength has to carry it.
    EXPECT_EQ(sizeof(DCB), 28u);
    EXPECT_EQ(s.dcb.DCBlength, 28u);
}

}  // namespace
