// OSCparam and orvChat in the engine program: faders drive an OSCparam that
// sends to the test's UDP socket, datagrams from the test reach a fader
// through a receiving OSCparam, and orvChat talks to the editor.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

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
    void udp(int number, const char* mode, int port) {
        EXPECT_EQ(conv(number, std::string("_mode ") + mode), "");
        EXPECT_EQ(conv(number, "_prot UDP"), "");
        EXPECT_EQ(conv(number, "_host 127.0.0.1"), "");
        EXPECT_EQ(conv(number, "_port " + std::to_string(port)), "");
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

}  // namespace
