// What the plug-in tests ask of a process: which plug-in libraries it has
// mapped, and how often fixture libraries ran delPlug.
#pragma once
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

// True when the process (0: this one) maps a file whose path ends in `tail`
// (for example "/plugins/fixture_plain.som").
inline bool libraryMapped(const std::string& tail, pid_t pid = 0) {
    std::ifstream maps(pid ? "/proc/" + std::to_string(pid) + "/maps" : std::string("/proc/self/maps"));
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

// delPlug calls of the fixture libraries in this process so far.
inline int fixtureDelPlugs() {
    const char* v = getenv("ORV_FIXTURE_DELPLUGS");
    return v ? atoi(v) : 0;
}
