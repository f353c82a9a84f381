// Private HOMEs whose .asoundrc gives ALSA's default device without a sound
// card: the null device (unpaced), or a file over `null` that records what
// the engine plays as raw 16-bit samples.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
        unlink((folder + "/.asoundrc").c_str());
        rmdir(folder.c_str());
    }
    AlsaHome(const AlsaHome&) = delete;
    AlsaHome& operator=(const AlsaHome&) = delete;
    bool ready() const { return !folder.empty(); }
    std::string folder;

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
    ~RecordingHome() { unlink(recording().c_str()); }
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
    std::vector<int16_t> samples() const {
        std::ifstream f(recording(), std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(raw.size() / 2);
        memcpy(s.data(), raw.data(), s.size() * 2);
        return s;
    }
};
