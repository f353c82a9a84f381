// Helpers of the Windows form tests: a registry file per test, settings
// and folders that last as long as the test, bounded polling, and a
// child's state by its process id.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

// Writes `text` as the registry file of this test and points the layer at
// it; the variable and the file go when the object does.
class RegistryFile {
public:
    explicit RegistryFile(const std::string& text) {
        char templ[] = "/tmp/orvregXXXXXX";
        int fd = mkstemp(templ);
        if (fd >= 0) close(fd);
        path = templ;
        std::ofstream(path) << text;
        setenv("ORV_WIN32_REGISTRY", path.c_str(), 1);
    }
    ~RegistryFile() {
        unsetenv("ORV_WIN32_REGISTRY");
        unlink(path.c_str());
    }
    std::string path;
};

// Sets (or unsets, with a null value) one environment variable until the
// object goes, when the old value comes back.
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : name(name) {
        const char* old = getenv(name);
        had = old != nullptr;
        if (had) previous = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    EnvSetting(const char* name, const std::string& value) : EnvSetting(name, value.c_str()) {}
    ~EnvSetting() {
        if (had) setenv(name.c_str(), previous.c_str(), 1);
        else unsetenv(name.c_str());
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    std::string name, previous;
    bool had;
};

// A private folder, removed with what it holds.
class PrivateFolder {
public:
    PrivateFolder() {
        char templ[] = "/tmp/orvwinXXXXXX";
        path = mkdtemp(templ) ? templ : "";
    }
    ~PrivateFolder() {
        std::string command = "rm -rf '" + path + "'";
        if (!path.empty() && system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The text a call throws, or "" when it throws none.
inline std::string thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const char* text) {
        return text;
    }
    return "";
}

// True once `done` holds, polled every millisecond up to `ms`.
inline bool eventually(const std::function<bool()>& done, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A process that still runs (a zombie counts as ended).
inline bool processRuns(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    std::ifstream stat(path);
    std::string pidText, name, state;
    stat >> pidText >> name >> state;
    return state != "Z";
}
