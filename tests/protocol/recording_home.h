// Private HOMEs whose .asoundrc gives ALSA's default device without a sound
// card: the null device (unpaced), or a file over `null` that records what
// the engine plays as raw 16-bit samples; named devices that record or play
// a file; and devices paced by a JACK server of the test's own.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/jack_server.h"

// HOME is this private folder until the object goes.
class AlsaHome {
public:
    AlsaHome() {
        char templ[] = "/tmp/orvrecordXXXXXX";
        if (!mkdtemp(templ)) return;
        folder = templ;
        if (const char* home = getenv("HOME")) oldHome = home;
        setenv("HOME", folder.c_str(), 1);
    }
    ~AlsaHome() {
        if (oldHome.empty()) unsetenv("HOME");
        else setenv("HOME", oldHome.c_str(), 1);
        // ALSA's clients may leave files of their own (PulseAudio's ~/.config).
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    AlsaHome(const AlsaHome&) = delete;
    AlsaHome& operator=(const AlsaHome&) = delete;
    bool ready() const { return !folder.empty(); }
    std::string folder;

    // The file a recording device of this home writes, raw 16-bit samples.
    std::string recording() const { return folder + "/played.raw"; }
    long size() const {
        struct stat st;
        return stat(recording().c_str(), &st) == 0 ? (long)st.st_size : 0;
    }
    // Waits, bounded, until `bytes` have been recorded.
    bool waitFor(long bytes, int seconds = 15) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (size() < bytes && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return size() >= bytes;
    }
    // Waits, bounded, until `bytes` have been recorded after the first
    // sample that is not silence: under load a device may record silence
    // before the first sound of a patch.
    bool waitForSound(long bytes, int seconds = 15) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        long first = -1, scanned = 0;
        for (;;) {
            if (first < 0) {
                std::ifstream f(recording(), std::ios::binary);
                f.seekg(scanned);
                int16_t v;
                while (first < 0 && f.read(reinterpret_cast<char*>(&v), sizeof v)) {
                    if (v != 0) first = scanned;
                    scanned += (long)sizeof v;
                }
            }
            if (first >= 0 && size() >= first + bytes) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<int16_t> samples() const {
        std::ifstream f(recording(), std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(raw.size() / 2);
        memcpy(s.data(), raw.data(), s.size() * 2);
        return s;
    }

protected:
    void writeConfig(const std::string& text) const { std::ofstream(folder + "/.asoundrc") << text; }

private:
    std::string oldHome;
};

class NullAudioHome : public AlsaHome {
public:
    NullAudioHome() {
        if (ready()) writeConfig("pcm.!default { type null }\n");
    }
};

class RecordingHome : public AlsaHome {
public:
    RecordingHome(int rate, int channels) {
        if (!ready()) return;
        writeConfig("pcm.!default {\n  type plug\n  slave {\n"
                    "    pcm { type file slave.pcm \"null\" file \"" + recording() + "\" format \"raw\" }\n"
                    "    format S16_LE rate " + std::to_string(rate) + " channels " + std::to_string(channels) +
                    "\n  }\n}\n");
    }
};

// Named devices beside the null default: "recorder", a file over null that
// records 16-bit stereo at 44100 Hz; "capturefile", a capture device that
// reads a known stereo signal from a file (full scale first), which must be
// there when the devices are listed; and "broken", which does not open.
class FileDevicesHome : public AlsaHome {
public:
    FileDevicesHome() : capture(4096 * 2) {
        if (!ready()) return;
        for (size_t i = 0; i < capture.size(); i++) capture[i] = (int16_t)(i % 2 ? -(int)i : (int)i);
        capture[0] = 32767;
        std::ofstream(captured(), std::ios::binary)
            .write((const char*)capture.data(), (std::streamsize)capture.size() * 2);
        const std::string plug = "type plug slave { format S16_LE rate 44100 channels 2 pcm { type file ";
        writeConfig("pcm.!default { type null }\n"
                    "pcm.recorder { " + plug + "slave.pcm \"null\" file \"" + recording() + "\" format \"raw\" } } }\n"
                    "pcm.capturefile { " + plug + "slave.pcm \"null\" file \"/dev/null\" infile \"" + captured() +
                    "\" format \"raw\" } } }\n"
                    "pcm.broken { type hw card 99 }\n");
    }
    std::string captured() const { return folder + "/captured.raw"; }
    std::vector<int16_t> capture;
};

// ALSA's device "paced" plays and records through a JACK server of its own
// on the dummy driver, at the server's pace (JACK takes float samples; the
// plug converts); "pacedrecorder" plays 16-bit stereo through "paced" and
// records what it passes on; "default" is the null device. The server needs
// a moment to start: list the devices once server.ready() says it answers.
class PacedHome : public AlsaHome {
public:
    PacedHome(int rate, int period) : server(rate, period) {
        if (ready())
            writeConfig("pcm.!default { type null }\n"
                        "pcm.paced {\n  type plug\n  slave.pcm {\n    type jack\n"
                        "    playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                        "    capture_ports { 0 system:capture_1 1 system:capture_2 }\n  }\n}\n"
                        "pcm.pacedrecorder { type plug slave { format S16_LE rate " + std::to_string(rate) +
                        " channels 2 pcm { type file slave.pcm \"paced\" file \"" + recording() +
                        "\" format \"raw\" } } }\n");
    }
    DummyJackServer server;
};
