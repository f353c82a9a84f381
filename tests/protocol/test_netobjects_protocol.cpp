// OSCparam and orvChat in the engine program: faders drive an OSCparam that
// sends to the test's UDP socket, datagrams from the test reach a fader
// through a receiving OSCparam, and orvChat talks to the editor.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "io/test_osc_bytes.h"
#include "protocol/feedback_polling.h"

namespace {

using namespace oscbytes;

std::string bundle(int k, float v) { return BUNDLE_HEAD + param(k, v); }

class NetObjectsProtocol : public ::testing::Test {
protected:
    EngineDriver engine{EngineDriver::OWN_PIPES};
    void SetUp() override { ASSERT_TRUE(engine.started()); }
    void TearDown() override {
        EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
        EXPECT_EQ(engine.waitExit(), 0);
    }
    void make(const std::string& name, int number) {
        ASSERT_EQ(engine.send("_newobj=" + name), "ok:" + std::to_string(number));
    }
    std::string conv(int number, const std::string& text) {
        return engine.send(std::to_string(number) + ",conv=" + text);
    }
    void wire(int from, int out, int to, int in) {
        ASSERT_EQ(engine.send("_newwire=" + std::to_string(from) + "," + std::to_string(40 + out) + "," +
                              std::to_string(to) + "," + std::to_string(20 + in)),
                  "ok");
    }
    void udp(int number, const char* mode, int port) { endpoint(number, mode, "UDP", port); }
    void endpoint(int number, const char* mode, const char* prot, int port) {
        EXPECT_EQ(conv(number, std::string("_mode ") + mode), "");
        EXPECT_EQ(conv(number, std::string("_prot ") + prot), "");
        EXPECT_EQ(conv(number, "_host 127.0.0.1"), "");
        EXPECT_EQ(conv(number, "_port " + std::to_string(port)), "");
    }
    // OSCparam `number` serving TCP with its output 0 on fader `fader`, and
    // the test's connection to it.
    int tcpReceiver(int number, int fader) {
        int port = freePort();
        make("OSCparam", number);
        make("fader", fader);
        wire(number, 0, fader, 0);
        endpoint(number, "Server", "TCP", port);
        EXPECT_EQ(conv(number, "_go"), "_TCP:: successfully started the server waiting for a connection...");
        return connectTo(port);
    }
    static bool put(int peer, const std::string& bytes) {
        return send(peer, bytes.data(), bytes.size(), 0) == (ssize_t)bytes.size();
    }
};

TEST_F(NetObjectsProtocol, FadersDriveAnOscSenderAndAReceiverFeedsAFader) {
    UdpPeer peer;
    make("fader", 0);
    make("fader", 1);
    make("OSCparam", 2);
    wire(0, 0, 2, 0);
    wire(1, 0, 2, 1);
    udp(2, "Client", peer.port);
    EXPECT_EQ(conv(2, "_go"), "_UDP: successfully created a client.");
    EXPECT_EQ(engine.send("_kin=0," + bits(0.5f)), "ok");
    EXPECT_EQ(engine.send("_kin=1," + bits(1.0f)), "ok");
    EXPECT_EQ(peer.receive(), bundle(0, 0.5f));

    // The receiver serves on a port that was free a moment ago.
    int port = freePort(SOCK_DGRAM);
    make("OSCparam", 3);
    make("fader", 4);
    wire(3, 0, 4, 0);
    udp(3, "Server", port);
    EXPECT_EQ(conv(3, "_go"), "_UDP: successfully created a server.");
    peer.sendTo(port, bundle(0, 0.75f));
    EXPECT_EQ(replyUntil(engine, "4,conv=get", "0.750000"), "0.750000");
    EXPECT_EQ(conv(3, "_nonsense"), "_Network:: command not found.");
}

TEST_F(NetObjectsProtocol, OrvChatSendsInputsToTheEditorAndItsTextsToItsOutputs) {
    make("fader", 0);
    make("orvChat", 1);
    make("fader", 2);
    EXPECT_EQ(conv(2, "A"), "0.000000");
    wire(0, 0, 1, 0);
    wire(1, 0, 2, 0);
    EXPECT_EQ(engine.send("_kin=0," + bits(0.25f)), "ok");
    std::string shown = feedbackUntil(engine, pairText(1, 0.25f) + pairText(1, 0.0f));
    EXPECT_NE(shown.find(pairText(1, 0.25f) + pairText(1, 0.0f)), std::string::npos) << shown;
    // The control thread polls output 0 once it is wired; until then a
    // value for it is dropped, so send until one arrives.
    std::string got;
    eventually([&] {
        conv(1, bits(0.625f) + " " + bits(0.0f));
        return (got = conv(2, "get")) == "0.625000";
    });
    EXPECT_EQ(got, "0.625000");
}

// The stream goes on after bytes that are no bundle: the next whole bundle
// arrives, and the ones after it.
TEST_F(NetObjectsProtocol, OscOverTcpDeliversTheBundleAfterAStrayByte) {
    int peer = tcpReceiver(0, 1);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(put(peer, "X" + bundle(0, 0.5f)));
    EXPECT_EQ(replyUntil(engine, "1,conv=get", "0.500000"), "0.500000");
    ASSERT_TRUE(put(peer, bundle(0, 0.25f) + "junk" + bundle(0, 0.125f)));
    EXPECT_EQ(replyUntil(engine, "1,conv=get", "0.125000"), "0.125000");
    close(peer);
}

// Bytes that make no bundle cost the control thread no more than a glance,
// though every output of the receiver looks at the stream on every tick:
// another object's values still arrive within a tick or two, loose bytes
// and a bundle still arriving alike, and the stream goes on after them.
TEST_F(NetObjectsProtocol, BytesThatNeverParseLeaveOtherValuesOnTime) {
    int peer = tcpReceiver(0, 1);
    ASSERT_GE(peer, 0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(conv(0, "_UP"), "");
    make("fader", 2);
    make("fader", 3);
    wire(2, 0, 3, 0);
    std::string garbage;
    while (garbage.size() < 9996) garbage += "#bu#";
    const std::string partBundle = BUNDLE_HEAD + word(9960) + garbage.substr(0, 9956);
    struct {
        std::string first, rest;
        float after;
    } cases[] = {
        {garbage, "", 0.75f},
        {partBundle, "#bu#", 0.5f},  // waits for its last word, then does not parse
    };
    int value = 0;
    for (auto& c : cases) {
        ASSERT_TRUE(put(peer, c.first));
        std::vector<double> ms;
        for (int i = 0; i < 15; i++) {
            std::string want = std::to_string(++value) + ".000000";
            auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(engine.send("_kin=2," + bits((float)value)), "ok");
            ASSERT_EQ(replyUntil(engine, "3,conv=get", want), want);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        EXPECT_LT(ms[ms.size() / 2], 15.0) << "median milliseconds from a value to its arrival";
        ASSERT_TRUE(put(peer, c.rest + bundle(0, c.after)));
        std::string want = std::to_string(c.after);
        EXPECT_EQ(replyUntil(engine, "1,conv=get", want), want);
    }
    close(peer);
}

// Two engine programs: one sends its faders without type tags, the other
// feeds what it receives to a fader, 0.0 included.
TEST(NetObjectsBetweenEngines, AFaderMovedToZeroArrivesAtTheOtherEngine) {
    EngineDriver sender(EngineDriver::OWN_PIPES), receiver(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(receiver.started());
    int port = freePort(SOCK_DGRAM);
    const char* const setup[][2] = {
        {"_newobj=OSCparam", "ok:0"}, {"_newobj=fader", "ok:1"}, {"_newwire=0,40,1,20", "ok"},
        {"0,conv=_mode Server", ""},  {"0,conv=_prot UDP", ""},  {"0,conv=_host 127.0.0.1", ""},
    };
    for (auto& s : setup) ASSERT_EQ(receiver.send(s[0]), s[1]) << s[0];
    ASSERT_EQ(receiver.send("0,conv=_port " + std::to_string(port)), "");
    ASSERT_EQ(receiver.send("0,conv=_go"), "_UDP: successfully created a server.");
    const char* const sending[][2] = {
        {"_newobj=fader", "ok:0"},    {"_newobj=fader", "ok:1"},  {"_newobj=OSCparam", "ok:2"},
        {"_newwire=0,40,2,20", "ok"}, {"_newwire=1,40,2,21", "ok"}, {"2,conv=_mode Client", ""},
        {"2,conv=_prot UDP", ""},     {"2,conv=_host 127.0.0.1", ""},
    };
    for (auto& s : sending) ASSERT_EQ(sender.send(s[0]), s[1]) << s[0];
    ASSERT_EQ(sender.send("2,conv=_port " + std::to_string(port)), "");
    ASSERT_EQ(sender.send("2,conv=_go"), "_UDP: successfully created a client.");
    for (float v : {0.5f, 0.0f, -0.25f, 0.0f}) {
        std::string want = std::to_string(v), got;
        // The fader's value, then the trigger input sends it.
        eventually([&] {
            sender.send("_kin=0," + bits(v));
            sender.send("_kin=1," + bits(1.0f));
            for (int i = 0; i < 20 && (got = receiver.send("1,conv=get")) != want; i++) {}
            return got == want;
        });
        EXPECT_EQ(got, want);
    }
    for (EngineDriver* e : {&sender, &receiver}) {
        EXPECT_EQ(e->send("(exit)", 0), "<no reply>");
        EXPECT_EQ(e->waitExit(), 0);
    }
}

}  // namespace
