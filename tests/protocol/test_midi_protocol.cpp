// MIDI through the real engine program: the loopback back-end's folder form
// gives the engine a source (a FIFO the test writes into) and a destination
// (a file the engine appends every sent byte to).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/engine_driver.h"

namespace {

// Gives the decimal text of the float's 32-bit pattern, the form in which "_kon" takes a value.
// The integer is signed, so -2.0f (0xC0000000) goes out as "-1073741824".
std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

// Owns the folder, the FIFO and the file for one test. Declare it before the EngineDriver: the
// engine is then destroyed first, while its endpoints still exist.
class LoopbackFolder {
public:
    // mkdtemp replaces the X's in place, so the buffer has to be a writable array. When it fails,
    // `folder` stays empty, which the test asserts on before it starts the engine.
    LoopbackFolder() {
        char templ[] = "/tmp/orvmidiXXXXXX";
        if (mkdtemp(templ)) folder = templ;
        mkfifo(source().c_str(), 0600);
        int fd = ::open(destination().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) close(fd);
    }
    // rmdir removes only an empty folder, so both entries go first.
    ~LoopbackFolder() {
        if (writer >= 0) close(writer);
        unlink(source().c_str());
        unlink(destination().c_str());
        rmdir(folder.c_str());
    }
    std::string source() const { return folder + "/source-keys"; }
    std::string destination() const { return folder + "/destination-synth"; }

    // Opening a FIFO for writing with O_NONBLOCK fails while nobody reads it, so this returns
    // false instead of hanging if the engine has not opened its source. The descriptor stays open
    // between calls, so the reader sees no end of file after a message.
    bool play(const std::vector<unsigned char>& bytes) {
        if (writer < 0) writer = ::open(source().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 && write(writer, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    }

    // What reached the destination, once it holds `count` bytes or the wait ends.
    std::vector<unsigned char> received(size_t count) const {
        std::vector<unsigned char> got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Reads the whole file afresh each round, at least once. After a timeout the caller gets
        // whatever is there, so a failed comparison shows the actual bytes.
        do {
            std::ifstream f(destination(), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            if (got.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return got;
    }

    std::string folder;

private:
    int writer = -1;
};

}  // namespace

TEST(MidiProtocol, PatchFromLoopbackSourceToLoopbackDestination) {
    LoopbackFolder loop;
    ASSERT_FALSE(loop.folder.empty());
    // The variables are set only while the driver is constructed, so engines of later tests in
    // this process do not inherit them.
    setenv("ORV_MIDI", "loopback", 1);
    setenv("ORV_MIDI_LOOPBACK_DIR", loop.folder.c_str(), 1);
    EngineDriver engine(EngineDriver::OWN_PIPES);
    unsetenv("ORV_MIDI");
    unsetenv("ORV_MIDI_LOOPBACK_DIR");
    ASSERT_TRUE(engine.started());

    // Order matters: later commands use the object numbers 0 to 3 from the first four replies, and
    // the value for midiIn's input 1 comes last, once the wires are in place. In "_newwire", 40
    // and up are control outputs, 20 and up control inputs.
    const struct { std::string command, reply; } session[] = {
        {"_newobj=midiIn", "ok:0"},
        {"_newobj=midiMessage", "ok:1"},
        {"_newobj=midiMessage", "ok:2"},
        {"_newobj=midiOut", "ok:3"},
        {"1,conv=_UP", ""},
        {"0,conv=getname 0", "Orv loopback keys"},
        {"3,conv=getname 0", "Orv loopback synth"},
        {"3,conv=getname 1", ""},
        {"0,conv=setport 1", "_MidiIn:: this devicenumber doesn't exist."},
        {"3,conv=setport -2", "_MidiOut:: this devicenumber doesn't exist."},
        {"_kon=3," + bits(-2.0f) + ",0", "_midiOut: 1st control input: sorry, that device number does not exist."},
        {"_newwire=0,40,1,20", "ok"},
        {"_newwire=1,40,2,20", "ok"},
        {"_newwire=1,41,2,21", "ok"},
        {"_newwire=1,42,2,22", "ok"},
        {"_newwire=1,43,2,23", "ok"},
        {"_newwire=2,40,3,22", "ok"},
        {"_kon=0," + bits(1.0f) + ",1", "ok"},
    };
    for (const auto& s : session) EXPECT_EQ(s.reply, engine.send(s.command)) << s.command;

    // Nine bytes go in: a note-on, a two-byte program change, the single byte 0xFE and a note-off.
    // Eight should come out.
    const std::vector<unsigned char> played = {0x90, 60, 100, 0xC1, 7, 0xFE, 0x80, 60, 0};
    ASSERT_TRUE(loop.play(played));
    const std::vector<unsigned char> relayed = {0x90, 60, 100, 0xC1, 7, 0x80, 60, 0};
    EXPECT_EQ(relayed, loop.received(relayed.size())) << "active sensing stays behind";

    // The hex digits become the bytes B0 07 40. The file is only appended to, so the expected
    // content is the eight relayed bytes plus these three.
    EXPECT_EQ("", engine.send("3,conv=#b00740"));
    std::vector<unsigned char> withText = relayed;
    withText.insert(withText.end(), {0xB0, 0x07, 0x40});
    EXPECT_EQ(withText, loop.received(withText.size()));

    std::string help = engine.send("3,help");
    EXPECT_NE(std::string::npos, help.find("-1: Default device")) << help;
    EXPECT_NE(std::string::npos, help.find("0:* Orv loopback synth")) << help;

    engine.send("(exit)", 2000);
    EXPECT_EQ(0, engine.waitExit(5000));
}

TEST(MidiProtocol, NoBackendEndpointsGiveTheNoDeviceTexts) {
    setenv("ORV_MIDI", "none", 1);
    EngineDriver engine(EngineDriver::OWN_PIPES);
    unsetenv("ORV_MIDI");
    ASSERT_TRUE(engine.started());
    EXPECT_EQ("ok:0", engine.send("_newobj=midiIn"));
    EXPECT_EQ("ok:1", engine.send("_newobj=midiOut"));
    EXPECT_EQ("_MIDIIn::  there is no MIDI input device on your system.", engine.send("_kon=0," + bits(1.0f) + ",1"));
    // A MIDI message travels as the four bytes of one float in memory order, with the unused last
    // byte zero.
    const unsigned char on[4] = {0x90, 60, 100, 0};
    float note;
    memcpy(&note, on, 4);
    EXPECT_EQ("_midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. Playback is "
              "unblocked by a reset (2nd input) or selecting another port.",
              engine.send("_kon=1," + bits(note) + ",2"));
    EXPECT_EQ("ok", engine.send("_kon=1," + bits(note) + ",2")) << "blocked until a reset";
    engine.send("(exit)", 2000);
    EXPECT_EQ(0, engine.waitExit(5000));
}
