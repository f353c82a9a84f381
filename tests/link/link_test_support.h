// Folders, libraries and child checks for the link libraries' tests.
#pragma once
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace linktest {

inline std::string binDir() {
    if (const char* d = getenv("ORV_BIN_DIR")) return d;
    char self[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? (size_t)n : 0);
    return path.substr(0, path.rfind('/')) + "/../bin";
}

// The test runs in `folder` while this lives (link libraries start
// "./OrvDistr" from the current directory).
class InFolder {
public:
    explicit InFolder(const std::string& folder) {
        if (getcwd(previous, sizeof previous) && chdir(folder.c_str()) == 0) entered = true;
    }
    ~InFolder() {
        if (entered && chdir(previous) != 0) abort();
    }
    bool entered = false;

private:
    char previous[PATH_MAX] = {0};
};

// A private folder holding the scripted child as "./OrvDistr" (or nothing);
// removed afterwards.
class FakeFolder {
public:
    explicit FakeFolder(bool withChild = true) {
        char templ[] = "/tmp/orvlinkXXXXXX";
        if (mkdtemp(templ)) path = templ;
        if (withChild && !path.empty()) ready = symlink(ORV_FAKE_DISTR, (path + "/OrvDistr").c_str()) == 0;
        if (!withChild) ready = !path.empty();
    }
    ~FakeFolder() {
        unlink((path + "/OrvDistr").c_str());
        unlink((path + "/commands.log").c_str());
        rmdir(path.c_str());
    }
    // Every command the child was sent, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::ifstream in(path + "/commands.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string path;
    bool ready = false;
};

// True when this process has no child, ended or running, left.
inline bool noChildLeft() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

inline void* loadLibrary(const std::string& file) {
    return dlopen((binDir() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Polls `get` until it gives `want` or two seconds have passed; the last value.
template <class Get>
std::string pollFor(const std::string& want, Get get) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string got;
    while ((got = get()) != want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return got;
}

}  // namespace linktest
