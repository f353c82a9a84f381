// midiFromDisk playing a file into midiToDisk in a running Windows-form
// engine: the control thread carries the messages, the commands set names,
// start, stop and get the objects' texts as replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MidiFile.h"
#include "MidiFromDisk.h"
#include "TopEngine.h"
#include "io/ScriptedAudio.h"
#include "test_smf_support.h"

namespace {

std::string kon(int object, float value, int port) {
    return "_kon=" + std::to_string(object) + "," + bits(value) + "," + std::to_string(port);
}

// The track's events of a midiToDisk file as (delta, message bytes), the
// tempo and the end of the track left out; running status filled in.
std::vector<std::pair<uint32_t, Bytes>> recorded(const Bytes& file) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    size_t at = 14 + 8 + 7, end = file.size() >= 4 ? file.size() - 4 : 0;
    unsigned char status = 0;
    while (at < end) {
        uint32_t delta = 0;
        while (at < end && file[at] & 0x80) delta = delta << 7 | (file[at++] & 0x7F);
        if (at >= end) break;
        delta = delta << 7 | file[at++];
        if (file[at] & 0x80) status = file[at++];
        Bytes m = {status};
        int data = (status & 0xE0) == 0xC0 ? 1 : 2;
        for (int i = 0; i < data && at < end; i++) m.push_back(file[at++]);
        out.push_back({delta, m});
    }
    return out;
}

TEST(MidiFileEngine, APlayedFileIsRecordedWithItsTiming) {
    TempFolder folder;
    // 480 ticks a quarter at 480000 microseconds: a tick is a millisecond.
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x53, 0x00, 0x00, 0x90, 60, 100, 0x3C, 0x80, 60, 0,
                   0x3C, 0xB0, 7, 99, 0x3C, 0xC2, 5, 0x00, 0xFF, 0x2F, 0x00};
    std::string source = folder.file("in.mid"), target = folder.file("out.mid");
    writeBytes(source, smfFile(0, 480, {track}));

    TopEngine engine(false, ".");
    ASSERT_EQ("ok:0", ask(engine, "_newobj=midiFromDisk"));
    ASSERT_EQ("ok:1", ask(engine, "_newobj=midiToDisk"));
    ask(engine, "0,conv=" + source);
    ask(engine, "1,conv=" + target);
    ASSERT_EQ("ok", ask(engine, "_newwire=0,40,1,21"));
    EXPECT_EQ("_midiFromDisk: this filename number does not exist.", ask(engine, kon(0, 2.0f, 0)));
    EXPECT_EQ("_midiToDisk:: that file number does not have a name.", ask(engine, kon(1, 2.0f, 0)));
    ASSERT_EQ("ok", ask(engine, kon(1, 1.0f, 0)));
    ASSERT_EQ("ok", ask(engine, kon(0, 1.0f, 0)));
    ASSERT_EQ("ok", ask(engine, kon(0, 0.0f, 1)));

    midiFromDisk* player = dynamic_cast<midiFromDisk*>(engine.node(0)->module);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(eventually([&] {
        BusyScope claim(engine, BUSY_COMMAND, 0);
        return player->ended();
    }));
    ASSERT_EQ("ok", ask(engine, kon(1, 0.0f, 0)));

    auto events = recorded(readBytes(target));
    ASSERT_EQ(events.size(), 4u);
    const Bytes messages[] = {{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 7, 99}, {0xC2, 5}};
    uint32_t span = 0;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(events[i].second, messages[i]) << i;
        if (i > 0) span += events[i].first;
    }
    // Due 60 ms apart, each on the first control tick at or after its time;
    // the exact times are the unit tests' (on a set clock).
    EXPECT_GE(span, 120u);
    EXPECT_LE(span, 1000u);
    ask(engine, "_delwire=0,40,1,21");
}

}  // namespace
