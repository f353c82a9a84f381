// Waiting for values that travel through the control thread and come back
// through the feedback ring: every wait has a deadline.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "protocol/engine_driver.h"

// A float as the protocol sends it: the decimal integer of its bits.
inline std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

inline std::string pairText(int id, float v) { return std::to_string(id) + "," + bits(v) + ","; }

// Splits "_getkouts" replies into (id, value) pairs.
inline std::vector<std::pair<int, float>> feedbackPairs(const std::string& reply) {
    std::vector<std::pair<int, float>> got;
    for (const char* p = reply.c_str(); *p;) {
        char* end;
        int id = (int)strtol(p, &end, 10);
        int32_t b = (int32_t)strtol(end + 1, &end, 10);
        float v;
        memcpy(&v, &b, sizeof v);
        got.emplace_back(id, v);
        p = *end ? end + 1 : end;
    }
    return got;
}

// Asks until the condition holds, for at most five seconds.
template <class F>
bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
        if (condition()) return true;
    return false;
}

// "_getkouts" replies, concatenated, until they hold `want` (or the deadline).
inline std::string feedbackUntil(EngineDriver& engine, const std::string& want) {
    std::string all;
    eventually([&] {
        all += engine.send("_getkouts");
        return all.find(want) != std::string::npos;
    });
    return all;
}

// The reply of `command` once it equals `want`, or the last one.
inline std::string replyUntil(EngineDriver& engine, const std::string& command, const std::string& want) {
    std::string reply;
    eventually([&] { return (reply = engine.send(command)) == want; });
    return reply;
}
