// A private HOME whose .asoundrc makes ALSA's default device record what
// the engine plays, as raw 16-bit samples, into a file over `null`.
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

class RecordingHome {
public:
    RecordingHome(int rate, int channels) {
        char templ[] = "/tmp/orvrecordXXXXXX";
        if (!mkdtemp(templ)) return;
        folder = templ;
        std::ofstream rc(folder + "/.asoundrc");
        rc << "pcm.!default {\n  type plug\n  slave {\n"
              "    pcm { type file slave.pcm \"null\" file \"" << recording() << "\" format \"raw\" }\n"
              "    format S16_LE rate " << rate << " channels " << channels << "\n  }\n}\n";
        if (const char* home = getenv("HOME")) oldHome = home;
        setenv("HOME", folder.c_str(), 1);
    }
    ~RecordingHome() {
        if (oldHome.empty()) unsetenv("HOME");
        else setenv("HOME", oldHome.c_str(), 1);
        unlink(recording().c_str());
        unlink((folder + "/.asoundrc").c_str());
        rmdir(folder.c_str());
    }
    bool ready() const { return !folder.empty(); }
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
    std::string folder;

private:
    std::string oldHome;
};
