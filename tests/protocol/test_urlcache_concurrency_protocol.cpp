// The URL cache under load through OrvMacEngine: eight file players loop a
// cached web address on the audio thread while the command thread fills and
// resets the cache. Runs ORV_CACHE_STRESS_SECONDS (a minute in the
// sanitizer builds; the environment variable of that name overrides it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "io/HttpServer.h"
#include "io/SoundFixtures.h"
#include "protocol/engine_driver.h"
#include "protocol/feedback_polling.h"
#include "protocol/recording_home.h"

#ifndef ORV_CACHE_STRESS_SECONDS
#define ORV_CACHE_STRESS_SECONDS 3
#endif

namespace {

int stressSeconds() {
    const char* s = getenv("ORV_CACHE_STRESS_SECONDS");
    return s && atoi(s) > 0 ? atoi(s) : ORV_CACHE_STRESS_SECONDS;
}

std::string kon(int object, float value, int port) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port);
}

bool startsWith(const std::string& s, const std::string& start) { return s.compare(0, start.size(), start) == 0; }

TEST(UrlCacheConcurrency, EightPlayersLoopACachedAddressWhileTheCacheIsFilledAndReset) {
    sound::Wav w;
    w.sine(1500);  // a few blocks: the players come back to the cache many times a second
    std::vector<uint8_t> wav = w.bytes();
    HttpServer server(std::string(wav.begin(), wav.end()));
    const std::string url = server.url("/loop.wav");

    RecordingHome home(44100, 2);
    ASSERT_TRUE(home.ready());
    std::ofstream(home.folder + "/.asoundrc") << "pcm.!default { type null }\n";  // unpaced passes
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());

    auto cached = [&] {
        std::string reply = engine.send("_xdcache " + url);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reply != "cache:: file is cached" && startsWith(reply, "cache:: Orv ") &&
               std::chrono::steady_clock::now() < deadline)
            reply = engine.send("_xdcache " + url);
        return reply;
    };
    ASSERT_EQ(cached(), "cache:: file is cached");

    const int PLAYERS = 8, OUT = PLAYERS;
    for (int i = 0; i < PLAYERS; i++) ASSERT_EQ(engine.send("_newobj=audioFromDisk"), "ok:" + std::to_string(i));
    ASSERT_EQ(engine.send("_newobj=audioOut"), "ok:" + std::to_string(OUT));
    for (int i = 0; i < PLAYERS; i++) {
        ASSERT_EQ(engine.send("_newwire=" + std::to_string(i) + ",30," + std::to_string(OUT) + "," +
                              std::to_string(10 + i % 2)),
                  "ok");
        ASSERT_EQ(engine.send(std::to_string(i) + ",conv=" + url), "");
        ASSERT_EQ(engine.send(kon(i, 1, 1)), "ok");  // loop
        ASSERT_EQ(engine.send(kon(i, 1, 0)), "ok");
    }
    ASSERT_EQ(engine.send("_open"), "ok");

    // A player that met the address while it was not cached has stopped:
    // started again, it plays or hears the cache's text.
    int restarts = 0, played = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stressSeconds());
    for (int round = 0; std::chrono::steady_clock::now() < deadline; round++) {
        ASSERT_TRUE(startsWith(engine.send("_xdcache " + server.url("/fill" + std::to_string(round % 40) + ".wav")),
                               "cache:: "));
        if (round % 10 == 9) {
            ASSERT_EQ(engine.send("_xdcache reset"), "_xdcache reset");
        }
        ASSERT_TRUE(startsWith(engine.send("_xdcache " + url), "cache:: "));
        for (int i = 0; i < PLAYERS; i++) {
            std::string playing = engine.send(std::to_string(i) + ",conv=getplaying");
            ASSERT_TRUE(playing == "1" || playing == "-1") << playing;
            if (playing == "1") continue;
            std::string reply = engine.send(kon(i, 1, 0));
            ASSERT_TRUE(reply == "ok" || startsWith(reply, "_Orv ")) << reply;
            restarts++;
            if (reply == "ok") played++;
        }
    }
    // The players met a missing file on the audio thread and played from the cache again.
    EXPECT_GT(restarts, 0);
    EXPECT_GT(played, 0);
    EXPECT_EQ(engine.send("_close"), "ok");
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
