// The URL cache against HTTP servers on loopback: one written here, so it
// can close early or never answer, and Debian's python3 -m http.server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TopEngine.h"
#include "URLcache.h"
#include "io/HttpServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Gives an empty string for a file that cannot be opened, so a comparison with expected bytes
// fails instead of stopping the test.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Uses lstat, so a link counts as present even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The cache's answer to one request: the path, or the thrown text.
struct Answer {
    // `text` holds a returned path or a thrown message, and `threw` tells which. `null` marks a
    // null return, which would otherwise look like an empty name.
    bool threw = false;
    std::string text;
    bool null = false;
};

// The text is copied into the answer, so it stays valid whatever later calls do with the pointer
// the cache handed out.
Answer ask(URLcacher& c, const std::string& name) {
    Answer a;
    try {
        const char* p = c.cache(name.c_str());
        a.null = !p;
        a.text = p ? p : "";
    } catch (const char* t) {
        a.threw = true;
        a.text = t;
    }
    return a;
}

// Asks until the download is no longer running.
Answer settle(URLcacher& c, const std::string& name, int ms = 5000) {
    // Only this exact message keeps the loop going; a path, a null or any other text ends it. The
    // download must have been started by an earlier ask, or the first answer here is the "started"
    // message. After `ms` the last answer is returned as it is. A failure returned here has used
    // up its one report.
    const std::string still = "Orv is still downloading " + name + ".";
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    Answer a = ask(c, name);
    while (a.threw && a.text == still && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        a = ask(c, name);
    }
    return a;
}

std::string started(const std::string& u) { return "Orv started downloading " + u + "."; }
std::string problem(const std::string& u, const std::string& why) {
    return "Orv had a problem downloading " + u + ": " + why;
}

// The test framework builds a new fixture for each test, so slots and the server's request count
// start afresh.
struct UrlCache : ::testing::Test {
    URLcacher cache;
    HttpServer server;
    // Half a second keeps the tests with a silent server short, yet is ample for loopback.
    void SetUp() override { cache.timeoutMs = 500; }
};

}  // namespace

TEST(UrlCacheNames, OnlyTheExactLowerCasePrefixIsAWebAddress) {
    URLcacher cache;
    // These names come back unchanged: the prefix in capitals, with one slash or missing
    // altogether makes them plain file names, and so does an empty string.
    for (const char* name : {"sound.wav", "/tmp/x.wav", "HTTP://127.0.0.1/a.wav", "Http://x/y", "http:/x/y", ""}) {
        Answer a = ask(cache, name);
        EXPECT_FALSE(a.threw) << name;
        EXPECT_EQ(a.text, name);
    }
    // Slots fill from the first, so an empty first slot shows that none of the names was taken for
    // a download.
    EXPECT_EQ(cache.urls[0], nullptr);
}

TEST_F(UrlCache, DownloadsOnceOnAThreadAndThenReturnsThePrivateLocalFile) {
    // The server holds its reply until openGate, so the second ask is sure to find the download
    // running. The blank in the name is there to test its encoding.
    const std::string u = server.url("/gate/my file.wav");
    EXPECT_EQ(ask(cache, u).text, started(u));
    EXPECT_EQ(ask(cache, u).text, "Orv is still downloading " + u + ".");
    server.openGate();
    Answer a = settle(cache, u);
    ASSERT_FALSE(a.threw) << a.text;
    // The folder text already ends in a slash, and the first slot's file is tmp0.
    EXPECT_EQ(a.text, std::string(cache.folder) + "tmp0");
    EXPECT_EQ(readFile(a.text), "RIFF-and-some-bytes");
    EXPECT_EQ(ask(cache, u).text, a.text);
    // Four kinds of answer came from one request: started, still downloading, finished, and the
    // finished file again.
    EXPECT_EQ(server.requestCount(), 1u);

    // The blank must go out as %20, since a raw one would split the request line. Host carries the
    // port because it is not the default one.
    const std::string expected = "GET /gate/my%20file.wav HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(server.port) +
                                 "\nUser-Agent: Mozilla/3.0 (compatible; Orv)\nAccept: */*\n"
                                 "Accept-Encoding: identity\n\n";
    EXPECT_EQ(server.request(0), expected);

    // Not the current folder: a folder of this user alone, a file of this user alone.
    struct stat st;
    ASSERT_EQ(stat(cache.folder, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(a.text.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // rfind with position 0 can match only at the start, so this checks that the folder does not
    // begin with "./".
    EXPECT_NE(std::string(cache.folder).rfind("./", 0), 0u);
}

TEST_F(UrlCache, AStatusOtherThan200IsReportedOnceAndFreesTheSlot) {
    const std::string u = server.url("/missing");
    EXPECT_EQ(ask(cache, u).text, started(u));
    EXPECT_EQ(settle(cache, u).text, problem(u, "HTTP/1.1 404 Not Found"));
    // The answer that reports the failure also clears the slot, so the state is checked only after
    // settle has returned it.
    EXPECT_EQ(cache.urls[0], nullptr);
    EXPECT_FALSE(exists(std::string(cache.folder) + "tmp0"));
    EXPECT_EQ(ask(cache, u).text, started(u));  // a new try
    EXPECT_EQ(settle(cache, u).text, problem(u, "HTTP/1.1 404 Not Found"));
}

TEST_F(UrlCache, EveryFailedDownloadIsReportedOnceWithinItsBound) {
    int closedPort;
    {
        // The server takes a free port and gives it up at the end of this block. Connecting to it
        // afterwards is refused at once instead of waiting for the time limit.
        HttpServer gone;
        closedPort = gone.port;
    }
    // The first six addresses reach the server, and its reply is at fault. The others fail before
    // any request is sent. Bad ports and host names are also answered with "started" first; their
    // error comes with a later ask, like the rest.
    struct Case {
        std::string url, why;
    } cases[] = {
        {server.url("/short"), "the connection closed early"},
        {server.url("/silent"), "the server did not answer in time"},
        {server.url("/stall"), "the server did not answer in time"},
        {server.url("/garbage"), "the reply is not HTTP"},
        {server.url("/chunked"), "the reply's transfer encoding is not supported"},
        {server.url("/badlength"), "the reply has a bad Content-Length"},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/a.wav", "could not connect"},
        {"http://127.0.0.1:" + std::to_string(server.port), "the address has no path"},
        {"http://127.0.0.1:99999/a.wav", "the port is not valid"},
        {"http://127.0.0.1:/a.wav", "the port is not valid"},
        {"http://" + std::string(64, 'h') + "/a.wav", "the host name is too long"},
    };
    for (const Case& c : cases) {
        auto t0 = Clock::now();
        EXPECT_EQ(ask(cache, c.url).text, started(c.url));
        EXPECT_EQ(settle(cache, c.url).text, problem(c.url, c.why));
        // The silent and stalled replies end after the 500 ms limit; three seconds leaves room for
        // a slow machine but still catches a download that hangs.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3)) << c.url;
        EXPECT_EQ(ask(cache, c.url).text, started(c.url)) << "the slot is free again";
        // The retry fails as well. Collecting its report empties the slot before the next address
        // is tried.
        settle(cache, c.url);
    }
    // No partial file stays behind.
    for (int i = 0; i < 3; i++) EXPECT_FALSE(exists(std::string(cache.folder) + "tmp" + std::to_string(i)));
}

TEST_F(UrlCache, HeadersAreReadTheStandardWay) {
    for (const char* path : {"/lower", "/nolength"}) {
        const std::string u = server.url(path);
        // This answer is dropped because it can only say that the download started; settle waits
        // for the file.
        ask(cache, u);
        Answer a = settle(cache, u);
        ASSERT_FALSE(a.threw) << path << ": " << a.text;
        EXPECT_EQ(readFile(a.text), "RIFF-and-some-bytes") << path;
    }
}

TEST_F(UrlCache, ADownloadLargerThanTheCapIsRefused) {
    // The body has 1000 bytes. A cap of 999 refuses it and a cap of 1000 lets it through, so the
    // limit itself is still allowed.
    cache.maxBytes = 999;
    const std::string u = server.url("/big");
    ask(cache, u);
    EXPECT_EQ(settle(cache, u).text, problem(u, "the file is too big"));
    // The reported failure has freed the address, so the next ask starts a new download under the
    // new cap.
    cache.maxBytes = 1000;
    ask(cache, u);
    EXPECT_EQ(readFile(settle(cache, u).text), std::string(1000, 'b'));
}

TEST_F(UrlCache, AddressesWithControlCharactersAreRefusedWithoutARequest) {
    // A line break would end the request line and add a header of its own. The tab, the delete
    // character and an address of more than 1100 characters are refused in the same way, at the
    // first ask and without a thread or slot.
    for (std::string bad : {server.url("/a.wav\r\nX-Injected: 1"), server.url("/a\tb"), server.url("/a\x7f"),
                            server.url("/" + std::string(1100, 'a'))}) {
        Answer a = ask(cache, bad);
        EXPECT_TRUE(a.threw);
        EXPECT_NE(a.text.find(": the address is not valid"), std::string::npos) << a.text;
        // The message quotes the address, so its control characters must not come back in the text
        // either.
        EXPECT_EQ(a.text.find_first_of("\r\n\t\x7f"), std::string::npos);
    }
    EXPECT_EQ(cache.urls[0], nullptr);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(UrlCache, AnExistingLinkInPlaceOfTheFileIsNeverFollowed) {
    // The gate keeps the reply back, which leaves time to put a link where the finished file will
    // go. The folder already exists once the first ask has returned.
    const std::string u = server.url("/gate/a.wav");
    ask(cache, u);
    const std::string victim = std::string(cache.folder) + "victim";
    { std::ofstream(victim) << "keep me"; }
    ASSERT_EQ(symlink(victim.c_str(), (std::string(cache.folder) + "tmp0").c_str()), 0);
    server.openGate();
    Answer a = settle(cache, u);
    ASSERT_FALSE(a.threw) << a.text;
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link to the victim and report a regular
    // file in either case.
    ASSERT_EQ(lstat(a.text.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The test put this file into the cache's folder, so it also takes it away.
    unlink(victim.c_str());
}

TEST_F(UrlCache, ACallerThatMustNotWaitFindsABusyCacheStillDownloading) {
    const std::string u = server.url("/a.wav");
    ask(cache, u);
    const std::string file = settle(cache, u).text;
    ASSERT_TRUE(exists(file));
    // The caller has to be a second thread, because the test thread holds the lock below and must
    // not try a std::mutex it already owns. The throw is caught inside the thread, since an
    // exception that leaves a thread ends the process. The join makes the call behave like a plain
    // one.
    auto fromAnotherThread = [&](const std::string& name) {
        Answer a;
        std::thread([&] {
            try {
                a.text = cache.cache(name.c_str(), false);
            } catch (const char* t) {
                a.threw = true;
                a.text = t;
            }
        }).join();
        return a;
    };
    {
        // While the lock is held, even a finished file is answered as still downloading, because
        // the caller asked not to wait. A plain file name needs no lock and comes back at once.
        std::lock_guard<std::mutex> busy(cache.lock);
        Answer a = fromAnotherThread(u);
        EXPECT_TRUE(a.threw);
        EXPECT_EQ(a.text, "Orv is still downloading " + u + ".");
        EXPECT_EQ(fromAnotherThread("plain.wav").text, "plain.wav");
    }
    // With the lock released, the same call finds the finished file.
    EXPECT_EQ(fromAnotherThread(u).text, file);
}

TEST_F(UrlCache, ResetStopsConcurrentDownloadsAndRemovesFilesAndFolder) {
    const std::string done = server.url("/a.wav");
    ask(cache, done);
    const std::string file = settle(cache, done).text;
    ASSERT_TRUE(exists(file));
    // Copied because the test still needs the old name after the reset has removed the folder.
    const std::string folder = cache.folder;
    cache.timeoutMs = 60000;  // only the reset can end these
    // The differing queries make three addresses, so three downloads run in slots of their own
    // next to the finished one.
    for (int i = 0; i < 3; i++) ask(cache, server.url("/silent?" + std::to_string(i)));
    auto t0 = Clock::now();
    cache.reset();
    // With a limit of 60 seconds per download, finishing within two shows that reset interrupts
    // the waiting threads and does not sit out their time.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(folder));
    for (int i = 0; i < URLcacher::SLOTS; i++) {
        EXPECT_EQ(cache.urls[i], nullptr);
        EXPECT_EQ(cache.helpers[i], nullptr);
        EXPECT_EQ(cache.files[i].load(), nullptr);
    }
    // The cache stays usable after a reset. The folder is read from the cache again below, since
    // the old one is gone.
    EXPECT_EQ(ask(cache, done).text, started(done));
    EXPECT_EQ(settle(cache, done).text, std::string(cache.folder) + "tmp0");
}

TEST(UrlCacheSlots, AFullCacheOfConcurrentDownloadsReturnsNullAndGetFileSaysSo) {
    URLcacher cache;
    int closedPort;
    {
        HttpServer gone;
        closedPort = gone.port;
    }
    auto u = [&](int i) { return "http://127.0.0.1:" + std::to_string(closedPort) + "/" + std::to_string(i); };
    // These downloads fail quickly, but a slot stays taken until its failure has been reported.
    // None is asked for twice here, so every slot is still in use afterwards.
    for (int i = 0; i < URLcacher::SLOTS; i++) ASSERT_EQ(ask(cache, u(i)).text, started(u(i)));
    Answer a = ask(cache, u(999));
    EXPECT_TRUE(a.null);
    try {
        // Where cache returns null for a full cache, getFile throws, so reaching the next line is
        // a failure.
        cache.getFile(u(999).c_str());
        ADD_FAILURE();
    } catch (const char* t) {
        EXPECT_EQ(std::string(t), problem(u(999), "the cache is full"));
    }
    // Reporting a failure frees its slot for the next address.
    EXPECT_EQ(settle(cache, u(5)).text, problem(u(5), "could not connect"));
    EXPECT_EQ(ask(cache, u(999)).text, started(u(999)));
    // The freed slot 5 is the only empty one, so the new address must land there.
    EXPECT_STREQ(cache.urls[5], u(999).c_str());
}

TEST(UrlCacheCommands, XdcacheDownloadsThroughTheEngineAndResetAndExitRemoveTheFiles) {
    HttpServer server;
    TopEngine engine(true, ".");  // embedded: "(exit)" answers instead of ending the process
    // The engine writes its reply over the command in the same buffer, so the buffer must be
    // writable and large enough for either.
    auto command = [&](const std::string& c) {
        static char buffer[2048];
        snprintf(buffer, sizeof buffer, "%s", c.c_str());
        engine.conversate(buffer);
        return std::string(buffer);
    };
    const std::string u = server.url("/a.wav");
    // Works on the global urlcacher that the engine's command uses. Both calls expect tmp0, which
    // holds only if reset and exit have emptied the first slot.
    auto download = [&] {
        EXPECT_EQ(command("_xdcache " + u), "cache:: " + started(u));
        std::string reply;
        auto end = Clock::now() + std::chrono::seconds(5);
        // Asks at least once and goes on while the reply says the download is running, for five
        // seconds at most.
        do reply = command("_xdcache " + u);
        while (reply == "cache:: Orv is still downloading " + u + "." && Clock::now() < end);
        EXPECT_EQ(reply, "cache:: file is cached");
        const std::string file = std::string(urlcacher.folder) + "tmp0";
        EXPECT_EQ(readFile(file), "RIFF-and-some-bytes");
        return file;
    };
    std::string file = download();
    EXPECT_EQ(command("_xdcache reset"), "_xdcache reset");
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(urlcacher.urls[0], nullptr);

    file = download();
    EXPECT_EQ(command("(exit)"), "ok");
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(urlcacher.urls[0], nullptr);
}

TEST(UrlCachePython, DownloadsFromPythonsHttpServer) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    char dir[] = "/tmp/orv-served-XXXXXX";
    // mkdtemp replaces the X characters in place, so the name has to be an array and not a pointer
    // to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string body(5000, 'w');
    { std::ofstream(std::string(dir) + "/tone one.wav", std::ios::binary) << body; }
    int port;
    {
        HttpServer probe;  // a free loopback port
        // The probe closes at the end of this block, which frees the port for Python to bind.
        port = probe.port;
    }
    std::string portText = std::to_string(port);
    const char* argv[] = {"/usr/bin/python3", "-m", "http.server", portText.c_str(), "--bind", "127.0.0.1",
                          "--directory", dir, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends the server's output to nowhere, so its log lines do not mix with the test's.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // posix_spawn returns an error number directly, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, (char* const*)argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    URLcacher cache;
    const std::string u = "http://127.0.0.1:" + portText + "/tone one.wav";
    const std::string missing = "http://127.0.0.1:" + portText + "/nothing.wav";
    // The server takes a moment to listen; until then the download fails to connect.
    Answer a;
    auto end = Clock::now() + std::chrono::seconds(10);
    // Each failed connection is reported once by settle, which frees the slot, and the next round
    // starts a new try.
    do {
        ask(cache, u);
        a = settle(cache, u);
    } while (a.threw && Clock::now() < end);
    ask(cache, missing);
    Answer m = settle(cache, missing);
    // The server is stopped and collected before the assertions, because a failed ASSERT leaves
    // the function and would let it run on.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);

    ASSERT_FALSE(a.threw) << a.text;
    EXPECT_EQ(readFile(a.text), body);
    // Only the start of the status line is compared, since the reason text after 404 is the
    // server's own choice.
    EXPECT_EQ(m.text.rfind(problem(missing, "HTTP/1.0 404"), 0), 0u) << m.text;
    cache.clean();
    EXPECT_FALSE(exists(a.text));
    // rmdir removes only an empty folder, so the served file goes first.
    unlink((std::string(dir) + "/tone one.wav").c_str());
    rmdir(dir);
}
