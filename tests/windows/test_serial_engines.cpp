// serialPort and cd in running OrvWinEngine programs: serial ports on
// pseudo-terminals whose master ends the test speaks through (and relays
// between two engines), values travelling through the control thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "WinEngine.h"
#include "protocol/feedback_polling.h"
#include "pty_support.h"
#include "win_engine_program.h"
#include "win_test_support.h"

namespace {

std::string kon(int object, float value, int port) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port);
}

// An engine with a serial port as object 0 on `pty`, started.
void openPort(WinEngineProgram& p, PtyPair& pty, bool orvlink = false) {
    ASSERT_EQ(p.send("_newobj=serialPort"), "ok:0");
    ASSERT_EQ(p.send("0,conv=port " + pty.path), "");  // settings have no reply
    if (orvlink) {
        ASSERT_EQ(p.send("0,conv=orvlink on"), "");
    }
    ASSERT_EQ(p.send(kon(0, 1.0f, 0)), "ok");
}

// A fader as object `id` that shows what output 0 of object 0 sends.
void showReceived(WinEngineProgram& p, int id) {
    ASSERT_EQ(p.send("_newobj=fader"), "ok:" + std::to_string(id));
    p.send(std::to_string(id) + ",conv=A");
    ASSERT_EQ(p.send("_newwire=0,40," + std::to_string(id) + ",20"), "ok");
}

bool shows(WinEngineProgram& p, int id, float value) {
    std::string want = std::to_string(id) + "," + bits(value) + ",";
    return eventually([&] { return p.send("_getkouts").find(want) != std::string::npos; }, 10000);
}

TEST(SerialEngine, TheByteFFArrivesAsMinusOneAndSending300SendsTheByte2C) {
    PtyPair pty;
    WinEngineProgram p({ENGINE_START_WORD});
    openPort(p, pty);
    showReceived(p, 1);
    ASSERT_TRUE(pty.write("\xFF"));
    EXPECT_TRUE(shows(p, 1, -1.0f));
    EXPECT_EQ(p.send(kon(0, 300.0f, 1)), "ok");
    EXPECT_EQ(pty.read(1), "\x2C");
    EXPECT_EQ(p.send("_geterror"), "");
}

TEST(SerialEngine, AFloatSentInOrvlinkModeArrivesBitIdenticalAtAnotherEngine) {
    PtyPair first, second;
    WinEngineProgram sender({ENGINE_START_WORD}), receiver({ENGINE_START_WORD});
    openPort(sender, first, true);
    openPort(receiver, second, true);
    showReceived(receiver, 1);
    // Bytes that a terminal or a text path would alter: 0x0D, 0x0A, 0xFF, 0x11.
    uint32_t pattern = 0xC2FF0A0Du;
    float value;
    memcpy(&value, &pattern, 4);
    for (float v : {value, 1.0f / 3.0f, -0.0f}) {
        ASSERT_EQ(sender.send(kon(0, v, 1)), "ok");
        std::string wire = first.read(4);
        ASSERT_EQ(wire.size(), 4u);
        ASSERT_TRUE(second.write(wire));  // the cable between the two machines
        EXPECT_TRUE(shows(receiver, 1, v)) << bits(v);
    }
    EXPECT_EQ(receiver.send("_geterror"), "");
}

TEST(SerialEngine, ParityThenStopBitsOnAnOpenPortReopensItTwice) {
    PtyPair pty;
    OpenCounter counter(pty.path);
    WinEngineProgram p({ENGINE_START_WORD});
    openPort(p, pty);
    counter.take();
    EXPECT_EQ(counter.opens, 1);
    EXPECT_EQ(counter.closes, 0);

    EXPECT_EQ(p.send("0,conv=parity Even"), "");
    counter.take();
    EXPECT_EQ(counter.opens, 2);
    EXPECT_EQ(counter.closes, 1);
    // The terminal end keeps the speed and the stop bits (a pseudo-terminal
    // drops parity and word size).
    struct termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    EXPECT_EQ(p.send("0,conv=stopbits 1.5"), "");
    counter.take();
    EXPECT_EQ(counter.opens, 3);
    EXPECT_EQ(counter.closes, 2);
    t = pty.settings();
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    EXPECT_EQ(p.send(kon(0, 65.0f, 1)), "ok");
    EXPECT_EQ(pty.read(1), "A");
    EXPECT_EQ(p.send("_geterror"), "");
}

// The bytes go in at port 0 and come back out of port 1, which sends what
// port 0 receives: the whole way through the control thread.
TEST(SerialEngine, TenThousandBytesAt9600BaudArriveWithNoneLost) {
    PtyPair in, out;
    WinEngineProgram p({ENGINE_START_WORD});
    openPort(p, in);
    ASSERT_EQ(p.send("_newobj=serialPort"), "ok:1");
    ASSERT_EQ(p.send("1,conv=port " + out.path), "");
    ASSERT_EQ(p.send(kon(1, 1.0f, 0)), "ok");
    ASSERT_EQ(p.send("_newwire=0,40,1,21"), "ok");

    std::string stream;
    for (int i = 0; i < 10000; i++) stream += (char)(i * 31 % 256);
    // 9600 baud with a start and a stop bit: 960 bytes a second, sent as
    // 96 bytes every 100 ms against the clock.
    std::thread line([&] {
        auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k * 96 < stream.size(); k++) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
            in.write(stream.substr(k * 96, 96));
        }
    });
    std::string received = out.read(stream.size(), 40000);
    line.join();
    EXPECT_EQ(received.size(), stream.size());
    EXPECT_TRUE(received == stream);
    EXPECT_EQ(p.send("_geterror"), "");
}

TEST(CdEngine, WithoutADriveEachInputGivesTheOpeningText) {
    PrivateFolder noDrives;
    EnvSetting dir("ORV_CD_DIR", noDrives.path);
    WinEngineProgram p({ENGINE_START_WORD});
    ASSERT_EQ(p.send("_newobj=cd"), "ok:0");
    EXPECT_EQ(p.send(kon(0, 1.0f, 0)), "_CD: error opening this drive.");
    EXPECT_EQ(p.send(kon(0, 3.0f, 1)), "_CD: error opening this drive.");
    EXPECT_EQ(p.send(kon(0, 1.0f, 2)), "_CD: error opening this drive.");
    EXPECT_EQ(p.send(kon(0, 0.0f, 0)), "ok");
    EXPECT_EQ(p.send("_inf 0,2,2"), "select drive");
    EXPECT_EQ(p.send("_delobj=0"), "ok");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

}  // namespace
