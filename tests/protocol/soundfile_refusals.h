// Sound files the loader must refuse, asked of either engine program the
// way the editor asks: FIFOs at sound-file names (nothing ever writes to
// them, so opening one the ordinary way never returns) and WAV files whose
// sample rate is 0 or negative.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/SoundFixtures.h"
#include "protocol/feedback_polling.h"

namespace refusals {

struct Files {
    sound::TempFolder dir;
    std::string good;                // a short WAV file that plays
    std::vector<std::string> fifos;  // one per sound-file name
    std::vector<std::string> rates;  // WAV files with a sample rate of 0 or below
    bool ready = false;

    explicit Files(const std::vector<std::string>& extensions) {
        sound::Wav w;
        w.sine(2205);
        good = dir / "good.wav";
        ready = w.write(good);
        for (const std::string& e : extensions) {
            fifos.push_back(dir / ("fifo" + e));
            ready = ready && mkfifo(fifos.back().c_str(), 0600) == 0;
        }
        for (int rate : {0, -1, INT_MIN}) {
            w.rate = rate;
            rates.push_back(dir / ("rate " + std::to_string(rate) + ".wav"));
            ready = ready && w.write(rates.back());
        }
    }
    std::vector<std::string> all() const {
        std::vector<std::string> v = fifos;
        v.insert(v.end(), rates.begin(), rates.end());
        return v;
    }
};

inline std::string kon(int object, float value, int port) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port);
}

inline bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The engine has a table as object 0 and a file player as object 1;
// `startAudio` makes a second file player, object 2, and starts its passes.
// Every bad file is refused with the loader's text and leaves the engine
// answering: as a table's "sample" file, as the player's current file, as
// the file the player plays next on the audio thread; an MP3 or Ogg name's
// tags are empty.
using Exchanges = std::vector<std::pair<std::string, std::string>>;

template <class Engine>
void expectRefused(Engine& engine, const Files& files, const Exchanges& startAudio) {
    ASSERT_TRUE(files.ready);
    ASSERT_EQ(engine.send("_newobj=table"), "ok:0");
    ASSERT_EQ(engine.send("_newobj=audioFromDisk"), "ok:1");
    for (const std::string& name : files.all()) {
        SCOPED_TRACE(name);
        // Names with blanks travel in double quotes.
        EXPECT_EQ(engine.send("0,conv=sample -1 \"" + name + "\""), "_table:: sample not found or invalid - " + name);
        EXPECT_EQ(engine.send("0,conv=getsize"), "16");
        EXPECT_EQ(engine.send("1,conv=reset"), "");
        EXPECT_EQ(engine.send("1,conv=" + name), "");
        EXPECT_EQ(engine.send(kon(1, 1, 0)), "_audioFromDisk:: sample not found or invalid - " + name);
        EXPECT_EQ(engine.send("1,conv=getplaying"), "-1");
        if (endsWith(name, ".mp3") || endsWith(name, ".ogg")) {
            EXPECT_EQ(engine.send("1,conv=_getTag ARTIST " + name), "");
        }
    }
    for (const auto& [command, reply] : startAudio) ASSERT_EQ(engine.send(command), reply) << command;
    for (const std::string& name : files.all()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(engine.send("2,conv=reset"), "");
        EXPECT_EQ(engine.send("2,conv=" + files.good), "");
        EXPECT_EQ(engine.send("2,conv=" + name), "");
        EXPECT_EQ(engine.send(kon(2, 2, 1)), "ok");  // then the next file
        EXPECT_EQ(engine.send(kon(2, 1, 0)), "ok");
        // The good file ends within a second; the next one is refused and playing stops.
        std::string playing;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((playing = engine.send("2,conv=getplaying", 2000)) != "-1" &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(playing, "-1");
    }
    EXPECT_EQ(engine.send("_close"), "ok");
}

}  // namespace refusals
