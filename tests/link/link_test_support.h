// Folders, libraries and child checks for the link libraries' tests.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// The processes named `name` whose parent is `parent`.
inline std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* d = readdir(proc)) {
        pid_t pid = (pid_t)atoi(d->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(d->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == name) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// True once the process has ended (gone, or a zombie no one reaps), within
// five seconds.
inline bool processEnds(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

// The text `call` throws.
inline std::string thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "<nothing thrown>";
}

// The reply an object's conversate leaves for `command`.
template <class Object>
std::string reply(Object* object, const char* command) {
    char text[2048];
    snprintf(text, sizeof text, "%s", command);
    object->conversate(text);
    return text;
}

// Tests over the scripted child, run in its folder.
template <class Engine, Engine* (*makeEngine)()>
class FakeChildTest : public testing::Test {
protected:
    FakeFolder folder;
    InFolder here{folder.path};

    // An engine whose child numbers objects from `first` and answers
    // "_geterror" with `error`.
    Engine* engineOverFake(const char* first = "0", const char* error = "") {
        setenv("ORV_FAKE_FIRST", first, 1);
        setenv("ORV_FAKE_ERROR", error, 1);
        Engine* engine = makeEngine();
        unsetenv("ORV_FAKE_FIRST");
        unsetenv("ORV_FAKE_ERROR");
        return engine;
    }
};

}  // namespace linktest
