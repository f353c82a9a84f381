// The Standard MIDI File reader layer and midiFromDisk on a set clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "Factory.h"
#include "MidiFile.h"
#include "MidiFromDisk.h"
#include "MidiObjects.h"
#include "SMF.h"
#include "URLcache.h"
#include "test_smf_support.h"

namespace {

// Tests the reader layer for MIDI files and then midiFromDisk, which plays a track through it. The
// reader tests write a file byte by byte, open it with OpenSMF, drain its tracks with readAll and
// compare the records as text. In the player tests conversate enters a name, kin on input 0 opens
// that file by its number, kin on input 1 starts a track, and kout gives a message once its time
// has come. The clock moves only when a test sets SetClock::now, so times are exact. Messages
// travel as the bits of a float, which bytesOf and packed make comparable.
uint32_t bytesOf(float value) { return midiBits(value); }
// The status is the lowest byte: packed(0x90, 60, 100) is 0x643C90.
uint32_t packed(unsigned char s, unsigned char d1 = 0, unsigned char d2 = 0) {
    return (uint32_t)s | (uint32_t)d1 << 8 | (uint32_t)d2 << 16;
}

// max is the number of records asked for in each call and must not exceed the 512 the local array
// holds.
std::vector<SMFEvent> readAll(HSMF smf, unsigned track, unsigned max = 512) {
    std::vector<SMFEvent> all;
    SMFEvent events[512];
    // The bound ends the test even if the reader never returned 0.
    for (int guard = 0; guard < 100000; guard++) {
        unsigned n = ReadSMF(smf, track, events, max);
        if (n == 0) break;
        all.insert(all.end(), events, events + n);
    }
    return all;
}

// The delta is decimal and the four bytes are hexadecimal, as in "10:90 3C 64 00".
std::string record(const SMFEvent& e) {
    char text[64];
    snprintf(text, sizeof text, "%u:%02X %02X %02X %02X", e.delta, e.bytes[0], e.bytes[1], e.bytes[2], e.bytes[3]);
    return text;
}

std::vector<std::string> records(const std::vector<SMFEvent>& events) {
    std::vector<std::string> out;
    for (const SMFEvent& e : events) out.push_back(record(e));
    return out;
}

TEST(SmfReader, TurnsATrackIntoRecords) {
    TempFolder folder;
    std::string name = folder.file("a.mid");
    Bytes track = {0x00, 0xFF, 0x03, 0x02, 'h', 'i',        // name: left out
                   0x05, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000
                   0x0A, 0x90, 60, 100,                      // note-on
                   0x01, 61, 101,                            // running status
                   0x02, 0xC3, 7,                            // program change
                   0x03, 0xF0, 0x03, 0x43, 0x12, 0xF7,       // system exclusive
                   0x04, 0xFF, 0x01, 0x01, 'x',              // text: delta passes on
                   0x06, 0x80, 60, 0,
                   0x00, 0xFF, 0x2F, 0x00,
                   0x00, 0x90, 1, 1};                        // after the end: not read
    writeBytes(name, smfFile(1, 96, {track, {0x00, 0xFF, 0x2F, 0x00}}));
    unsigned format = 9, tracks = 0;
    HSMF smf = OpenSMF(name.c_str(), &format, "r", &tracks);
    ASSERT_NE(smf, nullptr);
    EXPECT_EQ(format, 1u);
    EXPECT_EQ(tracks, 2u);
    EXPECT_EQ(TicksPerQuarterSMF(smf), 96u);
    // The text event is left out but its delta of 4 is added to the 6 of the note-off, giving 10.
    // The tempo becomes a record with a zero status byte and the three tempo bytes behind it. The
    // system exclusive message keeps only F0, so its delta of 3 is not lost, and the note under
    // running status gets its 90 back.
    std::vector<std::string> expected = {"5:00 07 A1 20", "10:90 3C 64 00", "1:90 3D 65 00", "2:C3 07 00 00",
                                         "3:F0 00 00 00", "10:80 3C 00 00"};
    EXPECT_EQ(records(readAll(smf, 0)), expected);
    EXPECT_TRUE(readAll(smf, 1).empty());
    // Tracks 0 and 1 exist; for a number past them the answer is 0 and the null buffer is not
    // touched.
    EXPECT_EQ(ReadSMF(smf, 2, nullptr, 512), 0u);
    // The first pass left track 0 at its end, so without this the second would read nothing.
    RewindSMF(smf);
    EXPECT_EQ(records(readAll(smf, 0, 1)), expected);  // one record a call, the same stream
    CloseSMF(smf);
}

TEST(SmfReader, RefusesWhatIsNotAMidiFile) {
    TempFolder folder;
    std::string fifo = folder.file("fifo");
    // Opening a FIFO for reading normally waits for a writer, and there is none here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes good = smfFile(0, 96, {{0x00, 0xFF, 0x2F, 0x00}});
    Bytes noDivision = good;
    // Bytes 12 and 13 of the header hold the division, by which times are computed.
    noDivision[12] = noDivision[13] = 0;
    Bytes shortHeader = good;
    // The low byte of the header chunk's length, which is 6 in a standard file.
    shortHeader[7] = 5;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {{"empty", {}},
                 {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'}},
                 {"division 0", noDivision},
                 {"header length 5", shortHeader},
                 {"cut header", Bytes(good.begin(), good.begin() + 13)}};
    for (const Case& c : cases) {
        std::string name = folder.file("bad.mid");
        writeBytes(name, c.bytes);
        unsigned tracks = 7;
        EXPECT_EQ(OpenSMF(name.c_str(), nullptr, "r", &tracks), nullptr) << c.what;
    }
    EXPECT_EQ(OpenSMF(folder.file("missing.mid").c_str(), nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(OpenSMF(fifo.c_str(), nullptr, "r", nullptr), nullptr);  // refused without blocking
    EXPECT_EQ(OpenSMF(folder.path.c_str(), nullptr, "r", nullptr), nullptr);
    std::string name = folder.file("good.mid");
    writeBytes(name, good);
    // The same file opens with "r" just below, so it is the mode that is refused here.
    EXPECT_EQ(OpenSMF(name.c_str(), nullptr, "w", nullptr), nullptr);
    HSMF smf = OpenSMF(name.c_str(), nullptr, "r", nullptr);
    EXPECT_NE(smf, nullptr);
    CloseSMF(smf);
}

TEST(SmfReader, SmpteDivisionGivesTheTicksOfHalfASecond) {
    TempFolder folder;
    std::string name = folder.file("smpte.mid");
    Bytes b = smfFile(0, 0, {{0x00, 0xFF, 0x2F, 0x00}});
    b[12] = 0xE7;  // -25 frames per second
    b[13] = 40;    // ticks per frame
    writeBytes(name, b);
    HSMF smf = OpenSMF(name.c_str(), nullptr, "r", nullptr);
    ASSERT_NE(smf, nullptr);
    // 0xE7 is -25 as a signed byte. 25 frames of 40 ticks make 1000 ticks a second, so half a
    // second, a quarter note at 120 beats per minute, has 500.
    EXPECT_EQ(TicksPerQuarterSMF(smf), 500u);
    CloseSMF(smf);
}

// Every cut and every flipped byte of a file opens or is refused, and its
// tracks end, without reading outside the file.
TEST(SmfReader, BrokenFilesEndTheirTracks) {
    TempFolder folder;
    Bytes track;
    for (int i = 0; i < 40; i++) {
        // The deltas run from 0 to 1443, so those from 128 on take two bytes and cuts can fall
        // inside a quantity.
        appendQuantity(track, (uint32_t)i * 37);
        track.insert(track.end(), {(unsigned char)(0x90 + i % 3), (unsigned char)i, 64});
        track.insert(track.end(), {0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0xFF, 0x51, 0x03, 1, 2, 3});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes good = smfFile(1, 96, {track, track});
    std::string name = folder.file("broken.mid");
    for (size_t cut = 0; cut <= good.size(); cut += 3) {
        // -1 leaves the shortened file as it is. 0x80 flips the top bit of its middle byte, which
        // separates status from data and marks a quantity that continues; 0xFF inverts the whole
        // byte.
        for (int flip : {-1, 0x80, 0xFF}) {
            Bytes b(good.begin(), good.begin() + cut);
            if (flip >= 0 && cut > 0) b[cut / 2] ^= (unsigned char)flip;
            writeBytes(name, b);
            unsigned tracks = 0;
            HSMF smf = OpenSMF(name.c_str(), nullptr, "r", &tracks);
            // Refusing a damaged file is as good an outcome as opening it.
            if (!smf) continue;
            EXPECT_LE(tracks, 2u);
            // Each of the 40 rounds gives a note, a system exclusive and a tempo record, 120 in an
            // intact track; damage must not produce more.
            for (unsigned t = 0; t < tracks; t++) EXPECT_LE(readAll(smf, t).size(), 120u);
            CloseSMF(smf);
        }
    }
}

// midiFromDisk

struct Player {
    TempFolder folder;
    SetClock clock;
    // Declared last, so it is built when the clock is already set and destroyed before clock and
    // folder go.
    midiFromDisk object;

    // Starts playing at once: the track's times count from the clock's value during this call, so
    // run should follow without the clock being moved.
    void load(const Bytes& file, float track = 0.0f) {
        std::string name = folder.file("play.mid");
        writeBytes(name, file);
        object.conversate(name.data());
        // Files are numbered from 1, so the count is also the number of the name just entered.
        object.kin((float)object.fileCount, 0);
        object.kin(track, 1);
    }
    // Messages that leave at each millisecond up to `ms`, as (time, bytes).
    std::vector<std::pair<uint32_t, uint32_t>> run(uint32_t ms) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // Times are given relative to this moment, whatever the clock stood at.
        uint32_t start = SetClock::now;
        // Within one millisecond kout is asked until it has nothing more, so messages due together
        // get the same time. The last millisecond, ms itself, is included.
        for (uint32_t t = 0; t <= ms; t++) {
            SetClock::now = start + t;
            float v;
            while (object.kout(v, 0)) out.push_back({t, bytesOf(v)});
        }
        return out;
    }
};

TEST(MidiFromDisk, ATempoOf500000At96TicksTruncatesEachDelay) {
    Player p;
    Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    for (int i = 0; i < 3; i++) track.insert(track.end(), {0x01, 0x90, (unsigned char)(60 + i), 100});
    track.insert(track.end(), {0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    p.load(smfFile(0, 96, {track}));
    EXPECT_FLOAT_EQ(p.object.msPerTick, 60000.0f / (120.0f * 96.0f));
    // A tick lasts 5.2083 ms. One tick is cut to 5 ms, so the notes fall at 5, 10 and 15; the 96
    // ticks (0x60) before the note-off are 500 ms, which gives 515.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {5, packed(0x90, 60, 100)}, {10, packed(0x90, 61, 100)}, {15, packed(0x90, 62, 100)}, {515, packed(0x80, 60, 0)}};
    EXPECT_EQ(p.run(600), expected);
    EXPECT_TRUE(p.object.ended());
}

TEST(MidiFromDisk, TempoChangesTimeTheEventsAfterThem) {
    Player p;
    // 480 ticks a quarter; 120 beats per minute until the tempo event of
    // 1000000 microseconds (60 beats per minute), whose own delta is not added.
    Bytes track = {0x83, 0x60, 0x90, 1, 1,                    // 480 ticks: 500 ms
                   0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,
                   0x83, 0x60, 0x90, 2, 1,                    // 480 ticks: 1000 ms
                   0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00,  // no tempo: ignored
                   0x81, 0x70, 0x90, 3, 1,                    // 240 ticks: 500 ms
                   0x00, 0xFF, 0x2F, 0x00};
    p.load(smfFile(0, 480, {track}));
    // The bytes 83 60 are 3 * 128 + 96 = 480 ticks, and 81 70 are 128 + 112 = 240. The second note
    // comes at 500 + 1000 = 1500; counting the tempo event's own 480 ticks would make it 2000. As
    // the zero tempo is ignored, 240 ticks still last 500 ms.
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {500, packed(0x90, 1, 1)}, {1500, packed(0x90, 2, 1)}, {2000, packed(0x90, 3, 1)}};
    EXPECT_EQ(p.run(2500), expected);
}

TEST(MidiFromDisk, ALongTrackContinuesAcrossReads) {
    Player p;
    Bytes track;
    // 1300 notes and 13 system exclusive messages, more records than two reads of 512 can hold.
    // Channel and note follow from i, so a message lost or doubled between two reads shifts all
    // that follow.
    for (int i = 0; i < 1300; i++) {
        track.insert(track.end(), {0x00, (unsigned char)(0x90 | (i % 16)), (unsigned char)(i % 128), 1});
        if (i % 100 == 0) track.insert(track.end(), {0x00, 0xF0, 0x01, 0xF7});  // skipped, delta counted
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    p.load(smfFile(0, 480, {track}));
    // All deltas are zero, so the whole track is due in the first millisecond.
    std::vector<std::pair<uint32_t, uint32_t>> out = p.run(0);
    ASSERT_EQ(out.size(), 1300u);
    for (int i = 0; i < 1300; i++)
        EXPECT_EQ(out[i].second, packed((unsigned char)(0x90 | (i % 16)), (unsigned char)(i % 128), 1)) << i;
}

TEST(MidiFromDisk, MessagesDueTogetherLeaveOnConsecutiveTicks) {
    Player p;
    p.load(smfFile(0, 96, {{0x00, 0x90, 1, 1, 0x00, 0x90, 2, 1, 0x00, 0xFF, 0x2F, 0x00}}));
    float v = 0;
    // Both messages are due already, yet each call hands out one.
    ASSERT_TRUE(p.object.kout(v, 0));
    EXPECT_EQ(bytesOf(v), packed(0x90, 1, 1));
    ASSERT_TRUE(p.object.kout(v, 0));
    EXPECT_EQ(bytesOf(v), packed(0x90, 2, 1));
    EXPECT_FALSE(p.object.kout(v, 0));
    EXPECT_TRUE(p.object.ended());
    p.object.kin(0.0f, 1);  // playing again from the start
    ASSERT_TRUE(p.object.kout(v, 0));
    EXPECT_EQ(bytesOf(v), packed(0x90, 1, 1));
    p.object.kin(0.0f, 0);  // file closed
    // Closing also drops the handle, after which kout has nothing to give.
    EXPECT_EQ(p.object.smf, nullptr);
    EXPECT_FALSE(p.object.kout(v, 0));
}

TEST(MidiFromDisk, PlaysTheChosenTrackAndRefusesOthers) {
    Player p;
    Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    p.load(smfFile(1, 96, {end, {0x00, 0xB0, 7, 99, 0x00, 0xFF, 0x2F, 0x00}}), 1.0f);
    float v;
    ASSERT_TRUE(p.object.kout(v, 0));
    EXPECT_EQ(bytesOf(v), packed(0xB0, 7, 99));
    // The file has tracks 0 and 1, so 2 is the first number past the end and -1 lies below the
    // start.
    for (float t : {2.0f, -1.0f, 100.0f}) {
        try {
            p.object.kin(t, 1);
            // Records the failure and goes on with the other numbers, where FAIL() would leave the
            // test.
            ADD_FAILURE() << t;
        } catch (const char* text) {
            EXPECT_STREQ(text, "midiFromDisk:: this tracknumber does not exist.") << t;
        }
    }
    // Track 0 holds nothing but its end mark.
    p.object.kin(0.0f, 1);  // an empty track has ended at once
    EXPECT_TRUE(p.object.ended());
    EXPECT_FALSE(p.object.kout(v, 0));
}

TEST(MidiFromDisk, FileNumbersNamesAndOpeningErrors) {
    TempFolder folder;
    midiFromDisk m;
    try {
        // No file has been opened yet, so starting a track explains the steps that come first.
        m.kin(0.0f, 1);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text,
                     "midiFromDisk:: sorry, you must first enter a midifile name (doubleclick on the object) and "
                     "open the file (a number in the first input).");
    }
    std::string bad = folder.file("bad.mid");
    writeBytes(bad, {'n', 'o'});
    m.conversate(bad.data());
    char underscore[] = "_ignored";
    m.conversate(underscore);
    // The text with the leading underscore was not taken as a name, so only bad.mid counts.
    EXPECT_EQ(m.fileCount, 1);
    try {
        // Entering a name does not check the file; that happens here, when its number is selected.
        m.kin(1.0f, 0);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_EQ(std::string(text),
                  std::string("midiFromDisk:: sorry, the file '").append(bad).append(
                      "' does not exist or is not a MIDI file."));
    }
    EXPECT_EQ(m.smf, nullptr);
    char reset[] = "reset";
    m.conversate(reset);
    // "reset" is a command and not a name. It empties the list, so number 1, valid a moment ago,
    // is refused below.
    EXPECT_EQ(m.fileCount, 0);
    for (float n : {1.0f, -1.0f}) {
        try {
            m.kin(n, 0);
            ADD_FAILURE() << n;
        } catch (const char* text) {
            EXPECT_STREQ(text, "midiFromDisk: this filename number does not exist.") << n;
        }
    }
    // 0 means close and is allowed even with no file open.
    EXPECT_NO_THROW(m.kin(0.0f, 0));
    // Fills the list to its limit of 128 names; only the next one is refused.
    for (int i = 0; i < 128; i++) {
        char name[16];
        snprintf(name, sizeof name, "n%d", i);
        m.conversate(name);
    }
    char more[] = "more";
    try {
        m.conversate(more);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "midiFromDisk: can't handle more than 128 files.");
    }
}

TEST(MidiFromDisk, AWebAddressGoesThroughTheUrlCache) {
    midiFromDisk m;
    char address[] = "http://127.0.0.1:1/song.mid";
    m.conversate(address);
    try {
        // Selecting a web address does not wait for the file: the call throws a notice that the
        // download has begun.
        m.kin(1.0f, 0);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Orv started downloading http://127.0.0.1:1/song.mid.");
    }
    // The cache is shared beyond m, so it is emptied to keep this download from reaching later
    // tests.
    urlcacher.clean();
}

TEST(MidiFromDisk, PlaysBackWhatMidiToDiskRecorded) {
    TempFolder folder;
    SetClock clock;
    std::string name = folder.file("round.mid");
    // Times count from the start of recording. The list includes a note-on with velocity 0, pairs
    // due at the same time and a program change with a single data byte, all of which must return
    // unchanged.
    std::vector<std::pair<uint32_t, uint32_t>> sent = {
        {0, packed(0x90, 60, 100)}, {250, packed(0x90, 60, 0)}, {250, packed(0xB0, 1, 2)}, {1000, packed(0xC0, 4)},
        {1130, packed(0x80, 61, 0)}, {1130, packed(0xE0, 1, 64)}};
    {
        midiToDisk recorder;
        recorder.conversate(name.data());
        recorder.kin(1.0f, 0);
        uint32_t start = SetClock::now;
        for (auto& [at, bits] : sent) {
            SetClock::now = start + at;
            recorder.kin(midiValue(bits), 1);
        }
        // Stops the recording, so that the file is finished before it is read back.
        recorder.kin(0.0f, 0);
    }
    Player p;
    // Copies the recording into the player's own folder and starts track 0.
    p.load(readBytes(name));
    EXPECT_EQ(p.run(1200), sent);  // one tick is one millisecond
}

TEST(MidiFromDisk, PortTextsAndFactoryRow) {
    // Two inputs and one output; the rows with an empty text ask for the first port past each of
    // them.
    expectObjectOfType<midiFromDisk>("midiFromDisk", 2, 1,
                                     {{PORT_KIN, 0, "select file"},
                                      {PORT_KIN, 1, "select track & start reading"},
                                      {PORT_KIN, 2, ""},
                                      {PORT_KOUT, 0, "midiMessage output"},
                                      {PORT_KOUT, 1, ""}});
    EXPECT_TRUE(midiFromDisk().isK_Osc());
}

}  // namespace
