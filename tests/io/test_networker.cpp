// The network endpoint over loopback TCP and UDP, client and server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Networker.h"

namespace {

// Runs the network endpoint against itself or a plain socket on loopback, first through its text
// commands and finally through the Socket class below it. Tests choose mode, protocol, host and
// port with configure, start with "_go" and then exchange data; a server must be started before
// its TCP client. TcpPair prepares such a connected pair for the stream tests. Since accepting and
// delivery take time, eventually and receive repeat a check until it holds or a deadline passes.
struct Reply {
    bool threw = false;
    bool result = false;
    std::string text;
};

// Keeps the return value and the buffer apart, because an empty text can come with true, as for a
// read with nothing waiting. A thrown text replaces the reply and leaves result false.
Reply say(Networker& n, const std::string& command) {
    char buf[2048];
    snprintf(buf, sizeof buf, "%s", command.c_str());
    Reply r;
    try {
        r.result = n.conversate(buf);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checked once more after the deadline, for a result that came during the last sleep.
    return done();
}

// A loopback port nobody listens on right now.
int freePort(int type = SOCK_STREAM) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so the port is 0 and the system picks a free one; getsockname then
    // reads it back. Closing the socket releases the number for the test to use.
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

void configure(Networker& n, const char* mode, const char* prot, int port) {
    say(n, std::string("_mode ") + mode);
    say(n, std::string("_prot ") + prot);
    say(n, "_host 127.0.0.1");
    say(n, "_port " + std::to_string(port));
}

// "_get" until something arrives, or give up.
std::string receive(Networker& n, size_t atLeast = 1) {
    std::string got;
    eventually([&] {
        Reply r = say(n, "_get");
        // TCP may deliver one text in several pieces, so they are added up. A throw, such as a
        // socket not yet started, counts as nothing received and the loop tries again. After the
        // deadline the short text is returned and the caller's comparison fails.
        if (!r.threw) got += r.text;
        return got.size() >= atLeast;
    });
    return got;
}

// A connected TCP server/client pair over loopback.
struct TcpPair : ::testing::Test {
    Networker server, client;
    void SetUp() override {
        int port = freePort();
        configure(server, "Server", "TCP", port);
        configure(client, "Client", "TCP", port);
        // The server starts first, since a TCP client is refused when nobody listens on the port.
        ASSERT_EQ(say(server, "_go").text, "TCP:: successfully started the server waiting for a connection...");
        ASSERT_EQ(say(client, "_go").text, "TCP:: successfully created a client.");
        // Reads fail as "not started" until the accept thread has the connection.
        ASSERT_TRUE(eventually([&] { return !say(server, "_get").threw; }));
    }
};

}  // namespace

// A new endpoint is a TCP client, so each row shows what one command changes. The mode must match
// in case: "client" gives a server. For the protocol only the beginning counts, so "UDPX" still
// selects UDP while "udp" does not.
TEST(NetworkerCommands, SettingsFollowTheExactCommandTexts) {
    struct Case {
        const char* command;
        bool client, udp;
    } cases[] = {
        {"_mode Client", true, false}, {"_mode client", false, false}, {"_mode Server", false, false},
        {"_prot UDP", true, true},     {"_prot UDPX", true, true},     {"_prot udp", true, false},
        {"_prot TCP", true, false},
    };
    for (const Case& c : cases) {
        Networker n;
        Reply r = say(n, c.command);
        EXPECT_FALSE(r.threw) << c.command;
        EXPECT_FALSE(r.result) << c.command;
        EXPECT_EQ(n.isClient, c.client) << c.command;
        EXPECT_EQ(n.useUDP, c.udp) << c.command;
    }
}

TEST(NetworkerCommands, OutOfRangeValuesAreRefusedAndKeepTheOldOnes) {
    Networker n;
    say(n, "_port 4000");
    // Both edges of 1 to 65535 are tried from outside, then a text without a number and one too
    // large for an integer. All must leave the stored 4000 alone.
    for (const char* bad : {"_port 0", "_port 65536", "_port -1", "_port abc", "_port 99999999999999999999"}) {
        Reply r = say(n, bad);
        EXPECT_TRUE(r.threw) << bad;
        EXPECT_EQ(r.text, "Network:: port out of range.") << bad;
    }
    EXPECT_EQ(n.port, 4000);
    // 64 characters are refused and 63 taken, so the limit leaves room for the terminating zero.
    // The refused name must not be stored in part either.
    Reply r = say(n, "_host " + std::string(64, 'h'));
    EXPECT_EQ(r.text, "Network:: host name too long.");
    EXPECT_STREQ(n.host, "localhost");
    say(n, "_host " + std::string(63, 'h'));
    EXPECT_EQ(std::string(n.host), std::string(63, 'h'));
}

TEST(NetworkerCommands, UnknownCommandsThrowAndCountsReply) {
    Networker n;
    // A leading underscore marks a command and the rest must match exactly, so a trailing blank is
    // already an error. Text without the underscore is data to send.
    for (const char* bad : {"_gett", "_go ", "_stop now", "_"}) EXPECT_EQ(say(n, bad).text, "Network:: command not found.") << bad;
    Reply r = say(n, "_gets");
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.text, "0");
    EXPECT_TRUE(say(n, "_sets 5").result);
    EXPECT_EQ(n.sendSize, 5);
}

TEST(NetworkerCommands, UnstartedEndpointsSayHowToStart) {
    Networker tcp;
    EXPECT_EQ(say(tcp, "_get").text, "TCP (receiving):: socket not started yet.");
    EXPECT_EQ(say(tcp, "hello").text, "TCP (sending):: socket not started yet.");
    char line[16];
    // Before the start, readLine and peek report through their return values and do not throw.
    // readLine gives 0 here, which differs from the -1 it gives for a line that did not complete.
    EXPECT_EQ(tcp.readLine(line, sizeof line), 0);
    EXPECT_EQ(tcp.peek(line, sizeof line), -1);
}

TEST(NetworkerTcp, ClientWithoutServerIsRefused) {
    Networker n;
    configure(n, "Client", "TCP", freePort());
    Reply r = say(n, "_go");
    EXPECT_TRUE(r.threw);
    EXPECT_EQ(r.text, "TCP:: could not start a client; first start the server.");
    // A failed start must leave no socket object behind, or the endpoint would look started.
    EXPECT_EQ(n.tcp, nullptr);
}

TEST(NetworkerTcp, SecondServerOnABusyPortIsRefused) {
    int port = freePort();
    Networker a, b;
    configure(a, "Server", "TCP", port);
    configure(b, "Server", "TCP", port);
    EXPECT_EQ(say(a, "_go").text, "TCP:: successfully started the server waiting for a connection...");
    EXPECT_EQ(say(b, "_go").text, "TCP:: could not create a server TCP socket, this port is probably still in use.");
    // The server that lost the port keeps neither a socket nor an accept thread, so it has nothing
    // to stop later.
    EXPECT_EQ(b.tcp, nullptr);
    EXPECT_EQ(b.acceptThread, nullptr);
}

TEST(NetworkerTcp, StopEndsAWaitingAcceptThreadPromptly) {
    Networker n;
    configure(n, "Server", "TCP", freePort());
    say(n, "_go");
    ASSERT_NE(n.acceptThread, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    // No client ever connects here, so "_stop" itself has to end the thread's wait; simply joining
    // it would block for good.
    EXPECT_FALSE(say(n, "_stop").result);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(n.acceptThread, nullptr);
    EXPECT_EQ(n.tcp, nullptr);
}

TEST_F(TcpPair, TextsTravelBothWaysCutToTheSendSize) {
    EXPECT_TRUE(say(server, "_get").text.empty());  // nothing waiting: empty reply
    say(client, "_sets 5");
    // With a send size of 5, "hello world" goes out as "hello".
    EXPECT_FALSE(say(client, "hello world").result);
    EXPECT_EQ(receive(server, 5), "hello");
    Reply r = say(server, "_gets");
    // "_gets" reports the byte count of the last receive, not the send size.
    EXPECT_EQ(r.text, "5");
    say(server, "_sets 3");
    say(server, "abc");
    EXPECT_EQ(receive(client, 3), "abc");
}

TEST_F(TcpPair, TextsBeforeSetsSendNothingAndNeverMoreThanTheText) {
    // The send size starts at 0, so this text is dropped without an error. If it were sent, it
    // would stand before "hi!" in the final check.
    say(client, "nothing");  // send size 0
    say(client, "_sets 100");
    // The buffer past "hi" holds the rest of the previous command; none of it may go.
    char buf[2048];
    // conversate is called directly because say would hide what lies behind the text. The send
    // size of 100 exceeds the two characters of "hi", and a "Z" at the server would show that the
    // text's end was ignored.
    memset(buf, 'Z', sizeof buf);
    strcpy(buf, "hi");
    client.conversate(buf);
    say(client, "_sets 1");
    say(client, "!");
    EXPECT_EQ(receive(server, 3), "hi!");
}

TEST_F(TcpPair, ReadLineKeepsTheCarriageReturnAndLeavesTheNextLine) {
    say(server, "_sets 14");
    say(server, "first\r\nsecond\n");
    char line[64];
    ASSERT_TRUE(eventually([&] {
        char peekBuf[64];
        // peek leaves the bytes in place, so this waits until all 14 have arrived without taking
        // any from readLine.
        return client.peek(peekBuf, sizeof peekBuf) == 14;
    }));
    // The line feed is removed but the carriage return stays and is counted: "first" and the
    // return make 6. The second line must still be there for the next call.
    EXPECT_EQ(client.readLine(line, sizeof line), 6);
    EXPECT_STREQ(line, "first\r");
    EXPECT_EQ(client.readLine(line, sizeof line), 6);
    EXPECT_STREQ(line, "second");
}

TEST_F(TcpPair, ReadLineIsBoundedInTimeAndLength) {
    client.lineTimeoutMs = 200;
    char line[8];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readLine(line, sizeof line), -1);  // nothing comes
    auto waited = std::chrono::steady_clock::now() - t0;
    // The timeout is 200 ms; the lower bound allows 10 ms less for rounding in the clocks.
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(2));

    say(server, "_sets 10");
    say(server, "0123456789");  // no line feed within 7 bytes
    // Ten bytes were sent but peek is limited to the buffer, so 8 is the most it can report.
    ASSERT_TRUE(eventually([&] { return client.peek(line, sizeof line) == 8; }));
    // The timeout is now far above the 2 seconds checked below, so a quick -1 can only come from
    // the full buffer: 7 characters and the terminating zero fit.
    client.lineTimeoutMs = 10000;
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readLine(line, sizeof line), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(TcpPair, ReadLineEndsWhenThePeerClosesBeforeTheLineFeed) {
    say(server, "_sets 4");
    say(server, "part");
    say(server, "_stop");
    client.lineTimeoutMs = 10000;
    char line[64];
    auto t0 = std::chrono::steady_clock::now();
    // The four bytes that arrived are not handed out as a line, because no line feed ended them.
    // The long timeout shows that the closed connection ended the wait.
    EXPECT_EQ(client.readLine(line, sizeof line), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(TcpPair, SendingToAClosedPeerIsAnErrorNotASignal) {
    say(server, "_stop");
    say(client, "_sets 4");
    bool refused = false;
    // The first send after the peer has closed can still succeed, as the system merely queues the
    // data. The peer's reset makes a later one fail, hence up to 50 tries with pauses. A SIGPIPE
    // would end the process before the check.
    for (int i = 0; i < 50 && !refused; i++) {
        refused = say(client, "data").threw;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refused);  // and the process is still here
}

TEST_F(TcpPair, TheServerAcceptsOnlyOneConnection) {
    Networker second;
    // The socket still reports the port it was started on, although it now holds the accepted
    // connection.
    configure(second, "Client", "TCP", server.tcp->port());
    Reply r = say(second, "_go");
    // The listening descriptor is gone: nobody accepts a second client.
    EXPECT_EQ(r.text, "TCP:: could not start a client; first start the server.");
}

TEST(NetworkerUdp, ServerAnswersTheLastSender) {
    int port = freePort(SOCK_DGRAM);
    Networker server, client;
    configure(server, "Server", "UDP", port);
    configure(client, "Client", "UDP", port);
    EXPECT_EQ(say(server, "_go").text, "UDP: successfully created a server.");
    EXPECT_EQ(say(client, "_go").text, "UDP: successfully created a client.");
    EXPECT_TRUE(client.udpMode);

    // A UDP server has no address to answer until a datagram arrives, so this first send must
    // fail. After "ping" it knows the sender, and the same text goes through.
    say(server, "_sets 4");
    EXPECT_EQ(say(server, "pong").text,
              "UDP (sending): as server, you must first receive something before you can send something.");
    Reply r = say(client, "_get");  // a client receives only after its first send
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.text, "");

    say(client, "_sets 4");
    say(client, "ping");
    EXPECT_EQ(receive(server), "ping");
    EXPECT_EQ(say(server, "_gets").text, "4");
    EXPECT_FALSE(say(server, "pong").threw);
    EXPECT_EQ(receive(client), "pong");

    char line[16];
    // "_stop" writes no reply, so the buffer still holds the command.
    EXPECT_STREQ(say(client, "_stop").text.c_str(), "_stop");
    EXPECT_EQ(say(client, "_get").text, "UDP (receiving): first press 'go' to start the connection.");
    EXPECT_EQ(say(client, "x").text, "UDP (sending):: first press 'go' to start the connection.");
    // The server is still running here, so these throws come from the UDP mode and not from a
    // missing start.
    try {
        server.peek(line, sizeof line);
        ADD_FAILURE();
    } catch (const char* t) {
        EXPECT_STREQ(t, "Warning: I can only peak in TCP messages!");
    }
    try {
        server.readLine(line, sizeof line);
        ADD_FAILURE();
    } catch (const char* t) {
        EXPECT_STREQ(t, "Warning: I can only read lines in TCP messages!");
    }
}

TEST(NetworkerUdp, ClientIgnoresDatagramsFromStrangers) {
    // The "server" is a plain socket, so the test can see the client's port.
    int serverFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(serverFd, (sockaddr*)&s, sizeof s), 0);
    socklen_t len = sizeof s;
    getsockname(serverFd, (sockaddr*)&s, &len);

    Networker client;
    configure(client, "Client", "UDP", ntohs(s.sin_port));
    say(client, "_go");
    say(client, "_sets 5");
    say(client, "hello");
    char buf[64];
    sockaddr_in clientAddr{};
    len = sizeof clientAddr;
    // The client's port was chosen by the system, and the sender address of this datagram is how
    // the test learns it.
    ASSERT_EQ(recvfrom(serverFd, buf, sizeof buf, 0, (sockaddr*)&clientAddr, &len), 5);

    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    // The stranger sends first, so without a check of the sender its text would be received before
    // "real".
    ASSERT_EQ(sendto(stranger, "evil", 4, 0, (sockaddr*)&clientAddr, sizeof clientAddr), 4);
    ASSERT_EQ(sendto(serverFd, "real", 4, 0, (sockaddr*)&clientAddr, sizeof clientAddr), 4);
    EXPECT_EQ(receive(client, 4), "real");
    // Nothing is left waiting: the foreign datagram was discarded, not put off until the next
    // read.
    EXPECT_EQ(say(client, "_get").text, "");
    close(stranger);
    close(serverFd);
}

TEST(Sockets, ServerAndClientCallsRefuseTheWrongKindUntouched) {
    int port = freePort();
    Socket server(port);
    int listening = server.socket();
    // A refused call must not close or replace the descriptor, so its number is compared before
    // and after.
    EXPECT_EQ(server.connect(port, "127.0.0.1", false), -1);
    EXPECT_EQ(server.socket(), listening);

    // Connecting works before accept is called, because the system completes the connection in the
    // listening queue.
    Socket client(port, "127.0.0.1", false);
    int connected = client.socket();
    EXPECT_EQ(client.accept(), -1);
    EXPECT_EQ(client.socket(), connected);
    EXPECT_TRUE(Socket::isValid(connected));
    EXPECT_FALSE(Socket::isValid(-1));

    // Code that kept the descriptor number stays valid, since it now names the connection. From
    // here on server can read and write data.
    EXPECT_EQ(server.accept(), listening);  // the connection takes the same number
    EXPECT_EQ(client.writeBuffer("ab", 2, 0), 2);
    char b[4] = {0};
    EXPECT_EQ(server.readBuffer(b, sizeof b, 0), 2);
    EXPECT_STREQ(b, "ab");
    client.close();
    // After close, both calls report -1 and do not touch a descriptor number the system may have
    // given to another socket.
    EXPECT_EQ(client.readBuffer(b, 2, 0), -1);
    EXPECT_EQ(client.writeBuffer(b, 2, 0), -1);
}

TEST(Sockets, ConstructorFailuresThrowTheirTexts) {
    int port = freePort();
    try {
        Socket s(port, "", false);
        ADD_FAILURE();
    } catch (const char* t) {
        EXPECT_STREQ(t, "Socket: unknown host ()!");
    }
    try {
        // Must come before first is created below: nobody may be listening on the port yet, or the
        // connection would succeed.
        Socket s(port, "127.0.0.1", false);
        ADD_FAILURE();
    } catch (const char* t) {
        EXPECT_STREQ(t, "Socket: Couldn't connect to socket server!");
    }
    Socket first(port);
    try {
        // first stays alive through this block and holds the port, which makes the bind fail. A
        // constructor that throws leaves no object for the caller to close.
        Socket second(port);
        ADD_FAILURE();
    } catch (const char* t) {
        EXPECT_STREQ(t, "Socket: Couldn't bind socket!");
    }
}
