// Helpers of the VST shell tests: a private folder, a registry file with
// the editor's open command, and a fake editor's transcript.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

struct TempFolder {
    std::string path;
    TempFolder() {
        char t[] = "/tmp/orv-vst-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempFolder() {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str())) {
        }
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points the registry at a file whose open command for "OrvFile" is
// `command`; an empty command leaves the key out.
inline void setOpenCommand(const TempFolder& dir, const std::string& command) {
    std::string file = dir / "registry.txt";
    writeFile(file, command.empty() ? std::string("[HKEY_CLASSES_ROOT\\Other]\n@=x\n")
                                    : "[HKEY_CLASSES_ROOT\\OrvFile\\shell\\open\\command]\n@=" + command + "\n");
    setenv("ORV_WIN32_REGISTRY", file.c_str(), 1);
}

// Waits until `path` holds `marker`, for at most `seconds`.
inline std::string waitForText(const std::string& path, const std::string& marker, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        text = readFile(path);
        if (text.find(marker) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}
