// OSCparam, HTTParam, mailOrv and orvChat against loopback peers and fake
// web scripts that the tests run themselves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "EngineBound.h"
#include "Factory.h"
#include "NetObjects.h"
#include "Widgets.h"
#include "io/test_osc_bytes.h"

namespace {

using namespace oscbytes;

// Checks four network objects end to end: commands and values go in through conversate and kin,
// and results are read from kout, from a loopback peer or from a small web server thread. say
// turns both a rewritten buffer and a thrown text into a Reply, so tests can compare either. The
// OSCparam tests configure through setUp before any traffic and then poll, because packets arrive
// some time after they are sent. The HTTParam tests need no polling: one kin call on the last
// input performs the whole exchange. The orvChat tests use no socket and work on the feedback text
// and on the object's ring of values.
struct Reply {
    bool threw = false;
    std::string text;
};

// conversate writes its answer over the command in the same buffer, so a command it leaves alone
// comes back as its own text. Only thrown C strings are caught; another exception type would fail
// the test. Commands are cut at 2047 characters.
Reply say(Baseclass& b, const std::string& command) {
    char buf[2048];
    snprintf(buf, sizeof buf, "%s", command.c_str());
    Reply r;
    try {
        b.conversate(buf);
        r.text = buf;
    } catch (const char* t) {
        r.threw = true;
        r.text = t;
    }
    return r;
}

template <class F>
bool eventually(F done, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the deadline covers a result that came during the final sleep, and
    // makes done run at least once even with a tiny ms. done may have side effects, as in
    // pollOutputs, where each call takes values out.
    return done();
}

// The settings must be in place before "_go", which opens the socket with them. An ASSERT failing
// in here leaves only this helper, not the test that called it.
void setUp(OSCparam& o, const char* mode, const char* prot, int port, const char* started) {
    say(o, std::string("_mode ") + mode);
    say(o, std::string("_prot ") + prot);
    say(o, "_host 127.0.0.1");
    say(o, "_port " + std::to_string(port));
    Reply r = say(o, "_go");
    // OSCparam reports a successful start by throwing as well, so the flag alone does not tell
    // success from failure; the text does.
    ASSERT_TRUE(r.threw);
    ASSERT_EQ(r.text, started);
}

// Polls outputs 0 .. n-1 until `want` values came or time is up.
std::map<unsigned, float> pollOutputs(OSCparam& o, unsigned n, size_t want, int ms = 2000) {
    std::map<unsigned, float> got;
    eventually(
        [&] {
            // Every sweep visits all n outputs before the count is checked. A later value for the
            // same output replaces the earlier one, so the result holds the last value seen and
            // its size counts outputs, not packets.
            for (unsigned k = 0; k < n; k++) {
                float v;
                if (o.kout(v, k)) got[k] = v;
            }
            return got.size() >= want;
        },
        ms);
    return got;
}

TEST(OSCparam, TriggerSendsOneBundleOfTheChangedValuesThenNothingUntilNewValues) {
    OSCparam o;
    // A new OSCparam has two inputs, so two more give four: 0 to 2 hold values, and 3, being the
    // last, triggers the send.
    say(o, "_UP");
    say(o, "_UP");
    UdpPeer peer;
    setUp(o, "Client", "UDP", peer.port, "UDP: successfully created a client.");
    EXPECT_FALSE(o.kin(0.25f, 0));
    EXPECT_FALSE(o.kin(-1.5f, 2));
    // The trigger's own value plays no part: 0.0 sends here just as 1.0 does below. Input 1 was
    // never set, so the bundle skips it.
    EXPECT_FALSE(o.kin(0.0f, 3));
    EXPECT_EQ(peer.receive(), BUNDLE_HEAD + param(0, 0.25f) + param(2, -1.5f));
    o.kin(1.0f, 3);
    EXPECT_EQ(peer.receive(200), "") << "no new values, no packet";
    o.kin(7.0f, 1);
    o.kin(1.0f, 3);
    // Inputs 0 and 2 went out with the first bundle and have not been set since, so only input 1
    // is in this one.
    EXPECT_EQ(peer.receive(), BUNDLE_HEAD + param(1, 7.0f));
}

TEST(OSCparam, SendingBeforeGoThrowsTheNetworkText) {
    OSCparam o;
    // With the two inputs of a new object, 0 just stores its value and 1 is the trigger. The
    // missing connection therefore shows only at the second call, and the text names TCP because
    // that is the default protocol.
    o.kin(1.0f, 0);
    try {
        o.kin(1.0f, 1);
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "TCP (sending):: socket not started yet.");
    }
}

TEST(OSCparam, ReceivedPairsOfIntegerAndFloatReachTheirOutputs) {
    OSCparam o;
    say(o, "_UP");
    say(o, "_UP");  // outputs 0 to 2
    int port = freePort(SOCK_DGRAM);
    setUp(o, "Server", "UDP", port, "UDP: successfully created a server.");
    UdpPeer peer;
    // An untyped 0.0 reads as the integer 0, which counts as 0.0.
    peer.sendTo(port, BUNDLE_HEAD + param(0, 0.0f));
    EXPECT_EQ(pollOutputs(o, 3, 1), (std::map<unsigned, float>{{0, 0.0f}}));
    // The explicit length 4 keeps the zero byte that pads the type tag to a multiple of four, as
    // OSC requires; building the string from a plain literal would stop before it.
    std::string typed = element(ADDRESS + std::string(",if\0", 4) + word(2) + fword(0.5f));
    std::string typedInt = element(ADDRESS + std::string(",ii\0", 4) + word(1) + word((uint32_t)-3));
    std::string text = element(ADDRESS + std::string(",is\0", 4) + word(0) + std::string("ab\0\0", 4));
    // The address is not looked at; an index beyond the outputs is ignored.
    peer.sendTo(port, BUNDLE_HEAD + param(1, 0.75f) + param(12, 1.0f) + typed +
                          element(std::string("/other\0\0", 8) + word(0) + fword(-2.0f)));
    // Output 0 gets -2.0 from the message with the other address, 1 gets 0.75 from the untyped
    // pair and 2 gets 0.5 from the typed one. The pair for index 12 leaves no trace, as there are
    // only three outputs.
    EXPECT_EQ(pollOutputs(o, 3, 3), (std::map<unsigned, float>{{0, -2.0f}, {1, 0.75f}, {2, 0.5f}}));
    // A typed integer value counts as its number; a string is no value.
    peer.sendTo(port, BUNDLE_HEAD + typedInt + text);
    // Two values are asked for although one is expected, so the poll runs its full 300 ms and
    // would catch a value wrongly made from the string.
    EXPECT_EQ(pollOutputs(o, 3, 2, 300), (std::map<unsigned, float>{{1, -3.0f}}));
}

TEST(OSCparam, HostileDatagramsAreDroppedAndTheNextPacketStillArrives) {
    OSCparam o;
    int port = freePort(SOCK_DGRAM);
    setUp(o, "Server", "UDP", port, "UDP: successfully created a server.");
    UdpPeer peer;
    float v;
    // In order: no bundle at all, a header cut inside its eight-byte time tag, an element size far
    // beyond the datagram, a negative size with a good element behind it, and 9000 bytes without
    // structure.
    const std::string dropped[] = {
        "garbage!",
        std::string("#bundle\0", 8) + word(0),
        BUNDLE_HEAD + word(0x7ffffffc),
        BUNDLE_HEAD + word((uint32_t)-8) + param(0, 1.0f),
        std::string(9000, '#'),
    };
    for (const std::string& d : dropped) {
        peer.sendTo(port, d);
        // kout returning true even once within the 50 ms ends the wait and fails the check, so
        // nothing from the dropped datagram may reach output 0.
        EXPECT_FALSE(eventually([&] { return o.kout(v, 0); }, 50));
    }
    // A parsed element without its pair is an error of the object.
    peer.sendTo(port, BUNDLE_HEAD + element(ADDRESS + word(3)));
    std::string error;
    // The packet is parsed inside kout, so the error surfaces in the polling call. The message
    // holds the integer 3 but no second argument, and asking for that one raises the text.
    eventually([&] {
        try {
            o.kout(v, 0);
        } catch (const char* t) {
            error = t;
        }
        return !error.empty();
    });
    EXPECT_EQ(error, "NiceParser:: getArgumentType(): this argument number is too high.");
    peer.sendTo(port, BUNDLE_HEAD + param(0, 3.0f));
    // pollOutputs catches nothing, so this also shows that the error is raised once and does not
    // come back with the next poll.
    EXPECT_EQ(pollOutputs(o, 1, 1)[0], 3.0f);
}

TEST(OSCparam, NoAutopullLeavesTheDataToTheNetworker) {
    OSCparam o;
    int port = freePort(SOCK_DGRAM);
    setUp(o, "Server", "UDP", port, "UDP: successfully created a server.");
    say(o, "_noautopull");
    UdpPeer peer;
    peer.sendTo(port, BUNDLE_HEAD + param(0, 1.0f));
    // kout must stay empty for the whole 200 ms; otherwise it would have taken the datagram that
    // "_get" is to deliver below.
    EXPECT_TRUE(pollOutputs(o, 1, 1, 200).empty());
    std::string got;
    eventually([&] {
        got = say(o, "_get").text;
        return !got.empty();
    });
    // The reply is read as a C string and so ends at the zero byte after "#bundle". "_gets" still
    // tells the full size: 40 bytes, of which 16 are the bundle header and 24 the element with its
    // size word.
    EXPECT_EQ(got, "#bundle");
    EXPECT_EQ(say(o, "_gets").text, "40");
}

// A TCP server OSCparam with the test's client connected.
struct TcpReceiver {
    OSCparam o;
    int client = -1;
    // A separate method and not a constructor, because the ASSERT macros return from the function
    // and need one that returns void. The object must be listening before connectTo runs, so "_go"
    // comes first.
    void start() {
        say(o, "_UP");
        say(o, "_UP");
        int port = freePort();
        setUp(o, "Server", "TCP", port, "TCP:: successfully started the server waiting for a connection...");
        client = connectTo(port);
        ASSERT_GE(client, 0);
    }
    ~TcpReceiver() {
        // client stays -1 when start gave up early. The descriptor is closed before the member o
        // is destroyed, so the object sees its peer leave first.
        if (client >= 0) close(client);
    }
    void put(const std::string& bytes) { ASSERT_EQ(send(client, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
};

// Inheriting from both lets the tests use o and put directly, with the connection made before each
// test body runs.
struct TcpStream : ::testing::Test, TcpReceiver {
    void SetUp() override { start(); }
};

TEST_F(TcpStream, PacketsRunTogetherAreSplitAtTheNextBundleAndAPartOneWaits) {
    std::string third = BUNDLE_HEAD + param(2, 0.125f);
    // TCP keeps no packet borders, so one send carries two whole bundles and the first 10 bytes of
    // a third: its "#bundle" with the zero byte and two bytes of the time tag.
    put(BUNDLE_HEAD + param(0, 0.5f) + BUNDLE_HEAD + param(1, 0.25f) + third.substr(0, 10));
    std::map<unsigned, float> got = pollOutputs(o, 3, 2);
    EXPECT_EQ(got, (std::map<unsigned, float>{{0, 0.5f}, {1, 0.25f}}));
    EXPECT_TRUE(pollOutputs(o, 3, 1, 100).empty());
    // The held 10 bytes and these must be joined to give a bundle. Had the part been thrown away,
    // the rest would have no start and output 2 would stay silent.
    put(third.substr(10));
    EXPECT_EQ(pollOutputs(o, 3, 1), (std::map<unsigned, float>{{2, 0.125f}}));
}

// Bytes before a bundle start carry no value and a bundle that does not
// parse is none: the stream goes on with the next whole bundle.
TEST(OSCparamTcp, TheStreamGoesOnAfterBytesThatAreNoBundle) {
    const std::string b0 = BUNDLE_HEAD + param(0, 0.5f), b1 = BUNDLE_HEAD + param(1, 0.25f);
    // Each row gives the bytes of one stream and the values that must come out. In the last row
    // the announced element is as large as the whole inbox, so with its header it can never fit;
    // waiting for it would block the good bundle behind it.
    struct {
        std::string bytes;
        std::map<unsigned, float> got;
    } cases[] = {
        {"X" + b0, {{0, 0.5f}}},
        {b0 + "X" + b1, {{0, 0.5f}, {1, 0.25f}}},
        {b0 + "#bu" + b1, {{0, 0.5f}, {1, 0.25f}}},
        {std::string("/x\0\0", 4) + word(5) + b1, {{1, 0.25f}}},  // a message holds no value
        {BUNDLE_HEAD + element("abcd") + b1, {{1, 0.25f}}},       // an element that is no message
        {BUNDLE_HEAD + word(OSCparam::INBOX) + b0, {{0, 0.5f}}},  // an element that never fits
    };
    for (auto& c : cases) {
        // A new connection for every row, so bytes left in one inbox cannot affect the next case.
        TcpReceiver stream;
        stream.start();
        stream.put(c.bytes);
        EXPECT_EQ(pollOutputs(stream.o, 3, c.got.size()), c.got) << c.bytes.substr(0, 8);
        EXPECT_TRUE(pollOutputs(stream.o, 3, 1, 50).empty());
    }
}

TEST_F(TcpStream, AnInboxFullOfBytesThatNeverParseIsDropped) {
    // This fills the inbox exactly. If these bytes were kept, there would be no room for the
    // bundle that follows and reading would stop for good.
    put(std::string(OSCparam::INBOX, 'x'));
    put(BUNDLE_HEAD + param(1, 4.0f));
    EXPECT_EQ(pollOutputs(o, 3, 1), (std::map<unsigned, float>{{1, 4.0f}}));
}

TEST(NetObjects, FormChangesKeepTheirBounds) {
    // OSCparam goes from 2/1 to 1/0 at the first "_DWN" and the second changes nothing; eight
    // "_UP" then reach 9/8 and the last two have no effect. HTTParam and orvChat start at their
    // lower bound. A step past a bound is ignored without a throw.
    struct Case {
        const char* name;
        std::function<Baseclass*()> make;
        unsigned kins, kouts;      // at creation
        unsigned downKins, downKouts;  // after two "_DWN"
        unsigned upKins, upKouts;  // after ten "_UP"
    };
    const Case cases[] = {
        {"OSCparam", [] { return new OSCparam; }, 2, 1, 1, 0, 9, 8},
        {"HTTParam", [] { return new HTTParam; }, 2, 1, 2, 1, 9, 8},
        {"orvChat", [] { return new orvChat(3); }, 1, 1, 1, 1, 9, 9},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Baseclass> b(c.make());
        EXPECT_EQ(b->kins, c.kins) << c.name;
        EXPECT_EQ(b->kouts, c.kouts) << c.name;
        EXPECT_EQ(b->ains + b->aouts, 0u) << c.name;
        for (int i = 0; i < 2; i++) EXPECT_FALSE(say(*b, "_DWN").threw) << c.name;
        EXPECT_EQ(b->kins, c.downKins) << c.name;
        EXPECT_EQ(b->kouts, c.downKouts) << c.name;
        for (int i = 0; i < 10; i++) say(*b, "_UP");
        EXPECT_EQ(b->kins, c.upKins) << c.name;
        EXPECT_EQ(b->kouts, c.upKouts) << c.name;
    }
}

TEST(NetObjects, TooltipsNameValueInputsTheActingInputAndOutputs) {
    OSCparam o;
    say(o, "_UP");
    HTTParam h;
    const struct {
        Baseclass* b;
        int kind, port;
        const char* text;
    } cases[] = {
        {&o, PORT_KIN, 0, "input nr 0"},  {&o, PORT_KIN, 1, "input nr 1"}, {&o, PORT_KIN, 2, "send!"},
        {&o, PORT_KOUT, 1, "output nr 1"}, {&o, PORT_KIN, 3, ""},          {&h, PORT_KIN, 0, "input nr 0"},
        {&h, PORT_KIN, 1, "communicate with the server"},                 {&h, PORT_KOUT, 0, "output nr 0"},
    };
    for (const auto& c : cases) {
        // Zeroed so that a port without a tooltip reads as an empty text.
        char out[2048] = {0};
        c.b->tooltips(out, c.kind, c.port);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(NetObjects, HelpTextsCarryTheirSentences) {
    OSCparam o;
    HTTParam h;
    mailOrv m;
    orvChat c(1);
    const struct {
        Baseclass* b;
        std::vector<const char*> parts;
    } cases[] = {
        {&o,
         {"sends and receives parameters on a network through the OpenSoundControl protocol with TCP or UDP",
          "should be incapsulated in a bundle",
          "OSCparam does automatic pulling, disable this with '_noautopull' before you use OSCparam as a networker.",
          "Simply send '_go' to start the transmission or '_stop' to stop it."}},
        {&h, {"communication is one-way"}},
        {&m, {"an e-mail to the helpdesk"}},
        {&c,
         {"a simple chatbox and a powerfull low-level exchange facility",
          "The information that goes in a certain input, comes out at the same output number"}},
    };
    for (const auto& c : cases) {
        char out[2048] = {0};
        c.b->helptext(out);
        // Only fragments are looked for, so the text around them may change without breaking this
        // test.
        for (const char* part : c.parts) EXPECT_NE(std::string(out).find(part), std::string::npos) << part;
    }
}

TEST(NetObjects, FactoryAndEngineBuildThemWithTheirNetworkDefaults) {
    // Cleared first, so that a value from the environment the tests run in cannot influence the
    // default hosts checked below.
    unsetenv("ORV_WEB_SERVER");
    std::unique_ptr<Baseclass> o(giveobject("OSCparam", nullptr));
    auto* osc = dynamic_cast<OSCparam*>(o.get());
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->port, 55555);
    EXPECT_STREQ(osc->host, "localhost");
    EXPECT_TRUE(osc->isClient);
    EXPECT_FALSE(osc->useUDP);
    EXPECT_TRUE(osc->isK_Osc());

    std::unique_ptr<Baseclass> h(giveobject("HTTParam", nullptr));
    auto* web = dynamic_cast<HTTParam*>(h.get());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->net.port, 80);
    EXPECT_STREQ(web->net.host, "localhost");
    EXPECT_STREQ(web->script, "/orv/HTTParam.php");
    EXPECT_FALSE(web->isK_Osc());

    // The variable has to be set while mailOrv is being built. It is removed right afterwards, and
    // the host checked below still holds its value.
    setenv("ORV_WEB_SERVER", "127.0.0.1", 1);
    std::unique_ptr<Baseclass> m(giveobject("mailOrv", nullptr));
    unsetenv("ORV_WEB_SERVER");
    auto* mail = dynamic_cast<mailOrv*>(m.get());
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->net->port, 80);
    EXPECT_STREQ(mail->net->host, "127.0.0.1");

    std::unique_ptr<Baseclass> c(makeEngineBound(nullptr, "orvChat", 7));
    auto* chat = dynamic_cast<orvChat*>(c.get());
    // The checks below dereference the cast result, so a wrong type must end the test here. The
    // unique_ptr still deletes the object.
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->objectNumber, 7);
    EXPECT_TRUE(chat->isK_Osc());
}

// A web script on loopback: takes one request (up to its empty line),
// answers `reply` and closes.
struct FakeWeb {
    // Must be declared before listenFd: boundSocket fills port in while listenFd is being
    // initialised, and a later declaration would set it back to 0.
    int port = 0;
    int listenFd = boundSocket(SOCK_STREAM, port);
    std::string reply;
    std::string request;
    std::thread server;

    explicit FakeWeb(std::string r) : reply(std::move(r)) {
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns; the system queues it until accept.
        listen(listenFd, 1);
        server = std::thread([this] { serve(); });
    }
    ~FakeWeb() {
        // The join comes before the close, so that serve never works on a closed descriptor. If no
        // client ever connects, it takes up to the 5 seconds serve waits.
        if (server.joinable()) server.join();
        close(listenFd);
    }
    void serve() {
        if (!readable(listenFd, 5000)) return;
        int c = accept(listenFd, nullptr, nullptr);
        if (c < 0) return;
        // The request uses bare line feeds, so two in a row mark its end. It may arrive in pieces,
        // hence the search over all bytes so far; 5 silent seconds or a closed connection also end
        // the loop.
        while (request.find("\n\n") == std::string::npos && readable(c, 5000)) {
            char buf[4096];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, (size_t)n);
        }
        // MSG_NOSIGNAL turns a client that has already gone into an error return; without it
        // SIGPIPE could end the whole test process.
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
    }
    std::string received() {
        // The join makes reading request possible without a lock, since the thread that wrote it
        // has finished. A second call finds nothing to join and returns the same text.
        if (server.joinable()) server.join();
        return request;
    }
};

const std::string REQUEST_END =
    " HTTP/1.1\nUser-Agent: Mozilla/3.0 (compatible; Orv)\nHost: unknown\nAccept: text/html,*/*\n"
    "Accept-Encoding: identity\n\n";
const std::string HEADERS = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

void pointAt(HTTParam& h, const FakeWeb& web, const char* address = "http://127.0.0.1/orv/HTTParam.php") {
    ASSERT_FALSE(say(h, address).threw);
    // The address carries only host and script, so the port the system picked is set directly,
    // after the command.
    h.net.port = web.port;
}

TEST(HTTParam, ExchangeSendsChangedValuesAndReadsTheMarkedReply) {
    // Just two lines count: o3=0.25 and o1=-0.5. The others stand before the marker or after
    // "end", lack a number or an equals sign, or name an index that outputs 0 to 9 do not show.
    FakeWeb web(HEADERS + "o1=9\n" + HTTPARAM_MARKER + "\no3=\no3=0.25\no12=5\no5\no-1=2\no1=-0.5\nend\no2=9\n");
    HTTParam h;
    pointAt(h, web, "http://127.0.0.1/cgi/params.php");
    say(h, "_UP");
    say(h, "_UP");
    EXPECT_FALSE(h.kin(0.25f, 0));
    EXPECT_FALSE(h.kin(-1.5f, 2));
    // Input 3 is the last of four and runs the exchange before it returns true, so the outputs can
    // be read straight away. Each pair in the query ends with "&", the last one too, and the unset
    // input 1 is left out.
    EXPECT_TRUE(h.kin(1.0f, 3));
    EXPECT_EQ(web.received(), "GET /cgi/params.php?i0=0.250000&i2=-1.500000&" + REQUEST_END);
    std::map<unsigned, float> got;
    for (unsigned k = 0; k < 10; k++) {
        float v;
        if (h.kout(v, k)) got[k] = v;
    }
    EXPECT_EQ(got, (std::map<unsigned, float>{{1, -0.5f}, {3, 0.25f}}));
    float v;
    EXPECT_FALSE(h.kout(v, 3)) << "a value leaves once";
}

TEST(HTTParam, NoChangedInputsGiveARequestLineWithoutQuery) {
    FakeWeb web(HEADERS + HTTPARAM_MARKER + "\nend\n");
    HTTParam h;
    pointAt(h, web);
    EXPECT_TRUE(h.kin(0.0f, 1));
    EXPECT_EQ(web.received(), "GET /orv/HTTParam.php" + REQUEST_END);
}

TEST(HTTParam, AtMostTwelveLinesFollowTheMarker) {
    std::string lines;
    for (int i = 0; i < 12; i++) lines += "x\n";
    // The twelve filler lines use up the limit, so o4=1 is line thirteen and is not read. The
    // exchange still counts as done, although "end" was not reached.
    FakeWeb web(HEADERS + HTTPARAM_MARKER + "\n" + lines + "o4=1\nend\n");
    HTTParam h;
    pointAt(h, web);
    EXPECT_TRUE(h.kin(0.0f, 1));
    float v;
    EXPECT_FALSE(h.kout(v, 4));
}

TEST(HTTParam, FailuresThrowTheirTexts) {
    HTTParam h;
    say(h, "http://127.0.0.1/x");
    h.net.port = freePort();
    try {
        h.kin(0.0f, 1);
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "HTTParam: could not create a connection.");
    }
    // The second failure happens later in the exchange: the connection works, but the reply has no
    // marker. FakeWeb closes after sending, which must end the read at once instead of leaving it
    // to a timeout.
    FakeWeb web(HEADERS + "no marker\n");
    h.net.port = web.port;
    auto t0 = std::chrono::steady_clock::now();
    try {
        h.kin(0.0f, 1);
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ(t, "HTTParam:: could not communicate with the server.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "a closed reply ends the wait";
    // A failed exchange gives up its connection too, so the next one starts from none.
    EXPECT_EQ(h.net.tcp, nullptr);
}

TEST(HTTParam, AddressesSetHostAndScriptOrAreRefused) {
    HTTParam h;
    EXPECT_FALSE(say(h, "http://web.example/a/b.php").threw);
    EXPECT_STREQ(h.net.host, "web.example");
    EXPECT_STREQ(h.script, "/a/b.php");
    EXPECT_EQ(h.net.port, 80);
    // Refused are a missing script, an empty or overlong host, a blank in either part, and a line
    // break, which would put an extra header line into the request.
    const char* refused[] = {
        "http://nohost", "http://", "http", "http://a b/x.php", "http://host/x y.php", "http://host/x\r\nEvil: 1",
        "http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/x",
    };
    for (const char* a : refused) {
        Reply r = say(h, a);
        EXPECT_TRUE(r.threw) << a;
        EXPECT_EQ(r.text, "HTTParam:: this is not a valid address.") << a;
    }
    EXPECT_STREQ(h.net.host, "web.example");
    EXPECT_STREQ(h.script, "/a/b.php");
    // Text that does not start as an address is no error.
    EXPECT_FALSE(say(h, "anything else").threw);
}

TEST(mailOrv, TextTravelsWithBlanksAndLineBreaksRewritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"two words\n", "two_words~"},
        {"a\r\nb", "a~~b"},
        {"50% & a+b#c\t", "50%25_%26_a%2Bb%23c%09"},
    };
    for (const auto& c : cases) {
        FakeWeb web("");
        mailOrv m;
        // Port and host are set on the member directly, because text given to mailOrv is the
        // message itself.
        m.net->port = web.port;
        snprintf(m.net->host, sizeof m.net->host, "127.0.0.1");
        Reply r = say(m, c.first);
        EXPECT_FALSE(r.threw) << r.text;
        EXPECT_EQ(web.received(), std::string("GET /orv/mailOrv.php?ms='") + c.second + "'" + REQUEST_END);
        EXPECT_EQ(m.net->tcp, nullptr) << "the connection ends after the request";
    }
}

TEST(mailOrv, NoServerMeansNoConnection) {
    mailOrv m;
    m.net->port = freePort();
    snprintf(m.net->host, sizeof m.net->host, "127.0.0.1");
    Reply r = say(m, "hello");
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(r.text, "mailOrv: could not create a connection.");
}

// Gives the float's 32 bits as a signed decimal number, the form orvChat exchanges: 0.5f becomes
// 1056964608. memcpy copies the bits without converting the value.
std::string bitsOf(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

std::string drainFeedback() {
    std::string all;
    // Pieces are joined until an empty one comes, so a test need not know how the feedback was
    // divided. The limit of 100 keeps a source that never runs dry from hanging the test.
    for (int i = 0; i < 100; i++) {
        char out[2048] = {0};
        DummyGUI::getFeedback(out);
        if (!out[0]) break;
        all += out;
    }
    return all;
}

TEST(orvChat, InputsGoToTheEditorAsValueAndInputNumber) {
    // The feedback is shared by the whole process, so text from earlier tests must go first.
    drainFeedback();
    orvChat c(12);
    EXPECT_FALSE(c.kin(0.5f, 2));
    EXPECT_FALSE(c.kin(0.5f, 2));
    // The input number travels as float bits as well: 2 is sent as 2.0f, which is 1073741824. Two
    // equal inputs must give two full pairs.
    std::string pair = "12," + bitsOf(0.5f) + ",12," + bitsOf(2.0f) + ",";
    EXPECT_EQ(drainFeedback(), pair + pair) << "never coalesced";
}

struct Chat : ::testing::Test {
    orvChat c{1};
    void put(float value, float output) { say(c, bitsOf(value) + " " + bitsOf(output)); }
    bool take(unsigned output, float& v) { return c.kout(v, output); }
};

TEST_F(Chat, ValueForAnOutputNeverPolledIsDropped) {
    float v;
    put(0.5f, 1);
    // This failed take also marks output 1 as polled, which is why the same put is kept the second
    // time.
    EXPECT_FALSE(take(1, v));
    put(0.75f, 1);
    ASSERT_TRUE(take(1, v));
    EXPECT_EQ(v, 0.75f);
    EXPECT_FALSE(take(1, v));
}

TEST_F(Chat, HeadOfTheRingWaitsForItsOutput) {
    float v;
    // Both outputs are polled once beforehand; otherwise their values would be dropped on arrival
    // and the ring would stay empty.
    take(0, v);
    take(1, v);
    put(0.25f, 1);
    put(0.5f, 0);
    EXPECT_FALSE(take(0, v)) << "the value for output 1 is at the head";
    ASSERT_TRUE(take(1, v));
    EXPECT_EQ(v, 0.25f);
    ASSERT_TRUE(take(0, v));
    EXPECT_EQ(v, 0.5f);
}

// The rows cover a single number, no number, an output that is not whole, one below 0, one past
// the last output 8, and one that is not a number. Had any stayed at the head of the ring, the
// good value at the end could not get through.
TEST_F(Chat, OddTextsAndOutputsAreDropped) {
    float v;
    take(0, v);
    say(c, "12345");
    say(c, "_whatever");
    put(1.0f, 0.5f);
    put(1.0f, -1.0f);
    put(1.0f, 9.0f);
    say(c, bitsOf(2.0f) + " " + std::to_string(0x7fc00000));  // a NaN output
    EXPECT_FALSE(take(0, v));
    put(3.0f, 0);
    ASSERT_TRUE(take(0, v));
    EXPECT_EQ(v, 3.0f);
}

TEST_F(Chat, AFullRingKeepsWhatItHoldsAndDropsTheNewest) {
    float v;
    take(2, v);
    for (int i = 0; i < 20; i++) put((float)i, 2);
    std::vector<float> got;
    while (take(2, v)) got.push_back(v);
    // Values 0 to 14 are kept in order and 15 to 19 are lost: a full ring refuses new values and
    // does not overwrite old ones.
    ASSERT_EQ(got.size(), 15u);
    for (int i = 0; i < 15; i++) EXPECT_EQ(got[i], (float)i);
}

}  // namespace
