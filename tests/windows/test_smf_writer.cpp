// The Standard MIDI File writer and midiToDisk, checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Factory.h"
#include "MidiFile.h"
#include "MidiObjects.h"
#include "test_smf_support.h"

namespace {

// Packs the status into the low byte and the data bytes above it, so msg(0x90, 0x3C, 0x64) hands
// 0x643C90 to midiValue. Unused data bytes stay 0.
float msg(unsigned char status, unsigned char d1 = 0, unsigned char d2 = 0) {
    return midiValue((uint32_t)status | (uint32_t)d1 << 8 | (uint32_t)d2 << 16);
}

// Format 0, one track, division 0x01E0 = 480 ticks per quarter note. TEMPO below sets 0x075300 =
// 480000 microseconds per quarter note, so one tick lasts 1 ms and the deltas in these tests equal
// the milliseconds by which the clock is advanced. Changing either constant alone breaks that
// equality.
const Bytes HEADER_ONE_TRACK = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
const Bytes TEMPO = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x53, 0x00};
const Bytes END_OF_TRACK = {0x00, 0xFF, 0x2F, 0x00};

// A complete midiToDisk file: header, one track of tempo, `events`, end.
Bytes recording(const Bytes& events) {
    Bytes b = HEADER_ONE_TRACK;
    b.insert(b.end(), {'M', 'T', 'r', 'k'});
    // The chunk length counts the tempo and end-of-track events too: 7 + events + 4, so an empty
    // recording has length 11.
    append32(b, (uint32_t)(TEMPO.size() + events.size() + END_OF_TRACK.size()));
    b.insert(b.end(), TEMPO.begin(), TEMPO.end());
    b.insert(b.end(), events.begin(), events.end());
    b.insert(b.end(), END_OF_TRACK.begin(), END_OF_TRACK.end());
    return b;
}

// Members are built in this order and destroyed in reverse. The clock is set before the object
// exists, name can use folder, and the object is gone before the real clock returns and the folder
// is removed.
struct Recorder {
    TempFolder folder;
    SetClock clock;
    midiToDisk object;
    std::string name = folder.file("take.mid");

    Recorder() {
        // conversate takes a writable buffer, so it gets a copy and name stays intact for file().
        std::string text = name;
        object.conversate(text.data());
    }
    void start() { object.kin(1.0f, 0); }
    void stop() { object.kin(0.0f, 0); }
    // The clock moves before the message goes in, so afterMs becomes the delta written in front of
    // this message.
    void send(uint32_t afterMs, float value) {
        clock.advance(afterMs);
        object.kin(value, 1);
    }
    Bytes file() { return readBytes(name); }
};

// 10 ms gives the delta 0x0A. 500 = 3 * 128 + 116 gives 0x83 0x74, and the second note-on follows
// without its 0x90. The length in the track header is compared as well, so it must have been
// filled in by the time stop() returns.
TEST(MidiToDisk, NoteOnThenNoteOnWithZeroVelocityUsesRunningStatusAndPatchesLengths) {
    Recorder r;
    r.start();
    r.send(10, msg(0x90, 0x3C, 0x64));
    r.send(500, msg(0x90, 0x3C, 0x00));
    r.stop();
    EXPECT_EQ(r.file(), recording({0x0A, 0x90, 0x3C, 0x64, 0x83, 0x74, 0x3C, 0x00}));
}

// A delta is written in groups of 7 bits, highest first, with the top bit set on all but the last
// byte: 200 = 1 * 128 + 72 becomes 0x81 0x48. The cases sit on both sides of the limits where
// another byte is needed, 127/128 and 16383/16384.
TEST(MidiToDisk, PausesBecomeVariableLengthDeltas) {
    struct Case {
        uint32_t ms;
        Bytes delta;
    } cases[] = {
        {0, {0x00}},
        {100, {0x64}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {1u << 21, {0x81, 0x80, 0x80, 0x00}},
        {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
        {(1u << 28) + 5, {0x05}},  // at most 4 bytes: the top bits are lost
    };
    for (const Case& c : cases) {
        // A new Recorder for each case starts the clock at 1000 again and writes to a folder of
        // its own, so no case inherits a delta or a status.
        Recorder r;
        r.start();
        r.send(c.ms, msg(0xC0, 0x05));
        r.stop();
        Bytes events = c.delta;
        events.insert(events.end(), {0xC0, 0x05});
        EXPECT_EQ(r.file(), recording(events)) << c.ms << " ms";
    }
}

TEST(MidiToDisk, OnlyNoteOffsAndNoteOnsUseRunningStatus) {
    Recorder r;
    r.start();
    r.send(0, msg(0x90, 60, 100));
    r.send(0, msg(0xB0, 7, 100));   // control change after a note-on: status written
    r.send(0, msg(0xB0, 7, 90));    // and again
    r.send(0, msg(0x80, 60, 0));
    r.send(0, msg(0x80, 61, 0));    // repeated note-off: running status
    r.send(0, msg(0xC1, 9));        // program change: two bytes
    r.send(0, msg(0xC1, 10));       // repeats its status
    r.send(0, msg(0xE0, 0, 64));
    r.stop();
    // The control change and program change repeat their status bytes although a reader could
    // infer them. The note-off 0x80 is written once and left out for note 61 because the event
    // directly before it had the same status.
    EXPECT_EQ(r.file(), recording({0, 0x90, 60, 100, 0, 0xB0, 7, 100, 0, 0xB0, 7, 90, 0, 0x80, 60, 0, 0, 61, 0,
                                   0, 0xC1, 9, 0, 0xC1, 10, 0, 0xE0, 0, 64}));
}

// The refused values are a system-exclusive start, a first byte without the status bit, an
// undefined system status and a lone 0xF7. Each comes 5 ms after the last, and a refusal must not
// use up that time: 4 * 5 + 5 = 25 is the delta of the valid note.
TEST(MidiToDisk, InvalidMessagesThrowAndKeepTheirDeltaPending) {
    Recorder r;
    r.start();
    for (float bad : {msg(0xF0, 1, 2), msg(0x3C, 0x40), msg(0xF4), msg(0xF7)}) {
        r.clock.advance(5);
        try {
            r.object.kin(bad, 1);
            ADD_FAILURE() << "no throw";
        } catch (const char* text) {
            EXPECT_STREQ(text, "Error: this isn't a valid midiMessage.");
        }
    }
    r.send(5, msg(0x90, 1, 2));
    r.stop();
    EXPECT_EQ(r.file(), recording({25, 0x90, 1, 2}));
}

// In a MIDI file a bare 0xFF would begin a meta event, so system messages are wrapped as 0xF7, a
// byte count and the message itself. The count follows the status: 1 for 0xF8 and 0xFF, 3 for 0xF2
// with its two data bytes.
TEST(MidiToDisk, SystemMessagesTravelAsEscapeEventsSoTheFileStaysReadable) {
    Recorder r;
    r.start();
    r.send(0, msg(0x90, 60, 100));
    r.send(3, msg(0xF8));
    r.send(0, msg(0xFF));
    r.send(0, msg(0xF2, 1, 2));
    r.send(4, msg(0x90, 61, 100));  // status written again after an escape
    r.stop();
    EXPECT_EQ(r.file(), recording({0, 0x90, 60, 100, 3, 0xF7, 1, 0xF8, 0, 0xF7, 1, 0xFF, 0, 0xF7, 3, 0xF2, 1, 2, 4,
                                   0x90, 61, 100}));
}

TEST(MidiToDisk, WarnsOnceAfterEachStartStopInputWhenNotWriting) {
    SetClock clock;
    midiToDisk m;
    const char* warning =
        "midiMessage:: 1st input: one time warning: writing is not started (use the 1st input to do so).";
    EXPECT_FALSE(m.kin(msg(0x90, 1, 1), 1));  // warned at construction already
    // Even a stop with nothing open arms the warning again. The next message throws it once, and
    // the one after that is dropped quietly.
    m.kin(0.0f, 0);
    try {
        m.kin(msg(0x90, 1, 1), 1);
        ADD_FAILURE() << "no warning";
    } catch (const char* text) {
        EXPECT_STREQ(text, warning);
    }
    EXPECT_NO_THROW(m.kin(msg(0x90, 1, 1), 1));
}

// After "reset" the list is empty, default name included, so file number 1 fails as well. 0.5 is
// not rounded down to a stop: it is refused like the others.
TEST(MidiToDisk, FileNumbersNeedNames) {
    midiToDisk m;
    EXPECT_STREQ(m.fileNames[0], "..\\\\noname.mid");
    EXPECT_EQ(m.fileCount, 1);
    char reset[] = "reset";
    m.conversate(reset);
    EXPECT_EQ(m.fileCount, 0);
    for (float n : {1.0f, 2.0f, 0.5f, -1.0f}) {
        try {
            m.kin(n, 0);
            ADD_FAILURE() << n;
        } catch (const char* text) {
            EXPECT_STREQ(text, "midiToDisk:: that file number does not have a name.") << n;
        }
    }
    EXPECT_EQ(m.writer, nullptr);
}

// A text beginning with an underscore is not taken as a file name and leaves the default in place.
// The first real name overwrites entry 0 instead of being appended, so f0 to f127 fill entries 0
// to 127 and the next name finds the list full.
TEST(MidiToDisk, FirstNameReplacesTheDefaultAndTheHundredTwentyNinthThrows) {
    midiToDisk m;
    char underscore[] = "_anything";
    m.conversate(underscore);
    EXPECT_EQ(m.fileCount, 1);
    EXPECT_STREQ(m.fileNames[0], "..\\\\noname.mid");
    for (int i = 0; i < 128; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%d.mid", i);
        m.conversate(name);
    }
    EXPECT_EQ(m.fileCount, 128);
    EXPECT_STREQ(m.fileNames[0], "f0.mid");
    EXPECT_STREQ(m.fileNames[127], "f127.mid");
    char more[] = "more.mid";
    try {
        m.conversate(more);
        ADD_FAILURE() << "no throw";
    } catch (const char* text) {
        EXPECT_STREQ(text, "midiToDisk: can't handle more than 128 files.");
    }
}

TEST(MidiToDisk, AFileThatCannotBeMadeThrowsAndLeavesNoWriter) {
    TempFolder folder;
    std::string target = folder.file("elsewhere.mid");
    std::string link = folder.file("link.mid");
    // The link points to a file that does not exist. Creating through it would make elsewhere.mid
    // appear, which the lstat after the loop would see.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Three ways to fail: a folder that is missing, a symbolic link, and an empty name. Each must
    // leave writer null, so that the object still counts as not writing.
    for (std::string name : {folder.file("missing/x.mid"), link, std::string()}) {
        midiToDisk m;
        m.conversate(name.data());
        try {
            m.kin(1.0f, 0);
            ADD_FAILURE() << name;
        } catch (const char* text) {
            EXPECT_STREQ(text, "midiToDisk:: 1st input: error creating the midi file.") << name;
        }
        EXPECT_EQ(m.writer, nullptr);
    }
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0);  // the link was not followed
}

TEST(MidiToDisk, StartingWhileWritingGoesOnAndStartingAgainOverwrites) {
    Recorder r;
    r.start();
    r.send(1, msg(0x90, 1, 1));
    // A second start neither writes a new header nor resets the running status: the next note is
    // stored as delta 1, then 2, 1, without 0x90.
    r.start();  // already open: the same file goes on
    r.send(1, msg(0x90, 2, 1));
    r.stop();
    EXPECT_EQ(r.file(), recording({1, 0x90, 1, 1, 1, 2, 1}));
    // Once stopped, the same number opens the file afresh. The earlier notes are gone and the new
    // track begins with its own tempo event.
    r.start();
    r.send(7, msg(0x80, 3, 0));
    r.stop();
    EXPECT_EQ(r.file(), recording({7, 0x80, 3, 0}));
}

TEST(MidiToDisk, DeletingTheObjectCompletesTheFile) {
    TempFolder folder;
    SetClock clock;
    std::string name = folder.file("end.mid");
    {
        // The inner block destroys the object before the file is read. No stop is sent, so the
        // end-of-track event and the track length must come from the destruction.
        midiToDisk m;
        m.conversate(name.data());
        m.kin(1.0f, 0);
        clock.advance(2);
        m.kin(msg(0x90, 5, 5), 1);
    }
    EXPECT_EQ(readBytes(name), recording({2, 0x90, 5, 5}));
}

TEST(MidiToDisk, TheDefaultNameLiesInTheParentFolder) {
    TempFolder folder;
    std::string inner = folder.file("inner");
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The default name is relative, so the test works from inside "inner" and expects noname.mid
    // one level up: the backslashes act as folder separators here. The working directory belongs
    // to the whole process and has to be put back for the tests that follow.
    ASSERT_EQ(chdir(inner.c_str()), 0);
    {
        SetClock clock;
        midiToDisk m;
        m.kin(1.0f, 0);
        m.kin(0.0f, 0);
    }
    ASSERT_EQ(chdir(before), 0);
    EXPECT_EQ(readBytes(folder.file("noname.mid")), recording({}));
}

TEST(MidiToDisk, PortTextsAndFactoryRow) {
    expectObjectOfType<midiToDisk>("midiToDisk", 2, 0,
                                   {{PORT_KIN, 0, "start/stop"},
                                    {PORT_KIN, 1, "midiMessage input"},
                                    {PORT_KIN, 2, ""},
                                    {PORT_KOUT, 0, ""}});
}

// MidiFileWriter itself

class RecordingWriter : public MidiFileWriter {
public:
    using MidiFileWriter::MidiFileWriter;
    // Collects the text of both hooks, prefixed with its kind, so a test can tell a warning from
    // an error and see their order.
    std::string reported;
    void error(const char* text) override { reported += std::string("error:") + text; }
    void warning(const char* text) override { reported += std::string("warning:") + text; }
};

TEST(MidiFileWriter, MetaEventsAndTrackCountInTheHeader) {
    TempFolder folder;
    std::string name = folder.file("meta.mid");
    {
        MidiFileWriter w(name.c_str());
        // The header is written with a track count of 0, yet the finished file must say 2. The
        // count is filled in later from the startTrack calls.
        w.writeHeader(1, 0, 96);
        w.startTrack();
        w.channelPrefix(3);
        w.portPrefix(1);
        w.sequenceNumber(0x1234);
        // The rate code 3 goes into the bits above the five for the hour: 3 * 32 + 1. Hour 33 does
        // not fit in five bits and keeps its low bits, 1.
        w.smpteOffset(3, 33, 59, 58, 29, 99);
        // Three flats are stored as the signed byte -3, which is 0xFD.
        w.keySignature(-3, 1);
        // The pending delta belongs to whichever event comes next, here the tempo, which therefore
        // starts with 0x81 0x48.
        w.addDelta(200);
        w.tempo(0x123456);
        w.startTrack();  // ends the first track
        unsigned char noteOn[3] = {0x91, 60, 1};
        w.shortMessage(noteOn, 3);
    }
    Bytes first = {0x00, 0xFF, 0x20, 0x01, 0x03, 0x00, 0xFF, 0x21, 0x01, 0x01, 0x00, 0xFF, 0x00, 0x02, 0x12,
                   0x34, 0x00, 0xFF, 0x54, 0x05, 3 * 32 + 1, 59, 58, 29, 99, 0x00, 0xFF, 0x59, 0x02, 0xFD, 0x01,
                   0x81, 0x48, 0xFF, 0x51, 0x03, 0x12, 0x34, 0x56, 0x00, 0xFF, 0x2F, 0x00};
    Bytes second = {0x00, 0x91, 60, 1, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(readBytes(name), smfFile(1, 96, {first, second}));
}

// The events take 1000 * 4 bytes plus two status bytes, 4002 in all, and the end-of-track event
// makes 4006. By endTrack the length field at offset 18 lies far behind the write position, so
// patching it must not disturb the data around it.
TEST(MidiFileWriter, TracksLongerThanTheWindowArePatchedAcrossIt) {
    TempFolder folder;
    std::string name = folder.file("long.mid");
    Bytes events;
    {
        MidiFileWriter w(name.c_str());
        w.writeHeader(0, 0, 480);
        w.startTrack();
        for (int i = 0; i < 1000; i++) {
            unsigned char m[3] = {(unsigned char)(i < 500 ? 0x90 : 0x80), (unsigned char)(i % 128), 64};
            w.addDelta(130);
            w.shortMessage(m, 3);
            events.insert(events.end(), {0x81, 0x02});
            // The status byte appears at the first note-on and at the change to note-offs; the
            // other 998 events rely on running status. The delta 130 = 1 * 128 + 2 is 0x81 0x02
            // each time.
            if (i == 0 || i == 500) events.push_back(m[0]);
            events.insert(events.end(), {m[1], m[2]});
        }
        w.endTrack();
    }
    events.insert(events.end(), END_OF_TRACK.begin(), END_OF_TRACK.end());
    EXPECT_EQ(readBytes(name), smfFile(0, 480, {events}));
}

TEST(MidiFileWriter, LargePausesWarnAndWriteErrorsReachTheHook) {
    // On Linux, writes to /dev/full fail as if the disk had no space left. The failure shows when
    // buffered data is flushed, not at the call that produced the bytes.
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    {
        RecordingWriter w(nullptr);
        ASSERT_TRUE(w.open(nullptr, full, 2));
        w.writeHeader(0, 0, 480);
        w.startTrack();
        w.addDelta(1u << 24);
        EXPECT_EQ(w.reported, "warning:generating unrealistic large pause");
        w.reported.clear();
        unsigned char m[3] = {0x90, 1, 1};
        for (int i = 0; i < 600; i++) w.shortMessage(m, 3);  // more than the window: flushed
        // rfind with position 0 tests for a prefix. Later flushes may fail and report again, so
        // the rest of the text is left open.
        EXPECT_EQ(w.reported.rfind("error:write error (maybe disk full)", 0), 0u) << w.reported;
    }
    fclose(full);  // a given stream is left open
}

TEST(BufferedFile, ReadsThroughTheWindowOrWholeFile) {
    TempFolder folder;
    std::string name = folder.file("data.bin");
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 7);
    writeBytes(name, data);
    for (int mode : {0, 1}) {
        BufferedFile f;
        ASSERT_TRUE(f.open(name.c_str(), nullptr, mode));
        EXPECT_EQ(f.length(), 3000);
        EXPECT_EQ(f.bufferSize, mode == 1 ? 3000 : 1024);
        // The range at 1020 crosses the end of the first 1024-byte window, 2990 reaches exactly
        // the last byte, and going back to 5 needs a window that was already left behind.
        for (long at : {0L, 1020L, 2500L, 2990L, 5L}) {
            unsigned char* p = f.access(at, 10);
            ASSERT_NE(p, nullptr) << at;
            EXPECT_EQ(Bytes(p, p + 10), Bytes(data.begin() + at, data.begin() + at + 10)) << at;
        }
        // Requests must lie wholly inside the file and fit the buffer. 2995 + 10 = 3005 passes the
        // end, and the last request is one byte larger than the buffer in either mode. These
        // return null rather than a shortened range.
        EXPECT_EQ(f.access(2995, 10), nullptr);
        EXPECT_EQ(f.access(-1, 1), nullptr);
        EXPECT_EQ(f.access(0, f.bufferSize + 1), nullptr);
    }
    std::string fifo = folder.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A missing path, a FIFO and a folder must all be refused by open.
    for (std::string refused : {folder.file("none"), fifo, folder.path}) {
        BufferedFile f;
        EXPECT_FALSE(f.open(refused.c_str(), nullptr, 0)) << refused;  // and a FIFO never blocks
    }
}

}  // namespace
