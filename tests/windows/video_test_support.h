// Helpers of the video tests: the stand-in bridge's log, a scripted "java"
// on the PATH, and environment variables set for one test.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win_test_support.h"

// The folder of the stand-in bridge's archive, as "_Orvd " gives it.
inline std::string standInFolder() { return ORV_VIDEO_BRIDGE_DIR; }

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Where the stand-in bridge writes every line it reads.
class BridgeLog {
public:
    BridgeLog() : setting("ORV_TEST_BRIDGE_LOG", (folder.path + "/bridge.log").c_str()) {}

    // The lines the bridge read, without its start marks.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::string& l : readLines(folder.file("bridge.log")))
            if (l.rfind("# started ", 0) != 0) out.push_back(l);
        return out;
    }
    // The class path of each start.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        for (const std::string& l : readLines(folder.file("bridge.log")))
            if (l.rfind("# started ", 0) == 0) out.push_back(l.substr(10));
        return out;
    }
    std::string last() const {
        std::vector<std::string> l = lines();
        return l.empty() ? "" : l.back();
    }

private:
    PrivateFolder folder;
    EnvSetting setting;
};

// A shell script named "java" first on the PATH.
class ScriptedJava {
public:
    explicit ScriptedJava(const std::string& body)
        : path((writeScript(folder, body), folder.path + ":/usr/bin:/bin")), setting("PATH", path.c_str()) {}
    std::string file(const std::string& name) const { return folder.file(name); }

private:
    PrivateFolder folder;
    std::string path;
    EnvSetting setting;

    static void writeScript(const PrivateFolder& f, const std::string& body) {
        std::string name = f.file("java");
        std::ofstream(name) << "#!/bin/sh\n" << body << "\n";
        chmod(name.c_str(), 0700);
    }
};
