// A scripted sound system for the audio controller: devices as the test
// lists them, streams that record what was asked, and a callback driven
// either by hand (pump) or by a thread of its own, as a device would.
#pragma once
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <initializer_list>
#include <thread>
#include <vector>

#include "AudioController.h"
#include "TopEngine.h"

inline AudioDeviceInfo scriptedDevice(const char* name, int ins, int outs, std::initializer_list<double> rates = {},
                                      bool anyRate = true) {
    AudioDeviceInfo d;
    snprintf(d.name, sizeof d.name, "%s", name);
    d.maxInputChannels = ins;
    d.maxOutputChannels = outs;
    if (anyRate && rates.size() == 0) {
        d.rateCount = -1;
        return d;
    }
    for (double r : rates) d.rates[d.rateCount++] = r;
    return d;
}

class ScriptedAudio : public AudioBackend {
public:
    static const int FAILED = -1;
    static const int BAD_RATE = -2;

    std::vector<AudioDeviceInfo> devices;
    int countOverride = INT_MIN;  // a count to report instead of devices.size()
    int openResult = 0, startResult = 0;
    bool threaded = false;  // start runs the callback on a thread of its own
    unsigned threadFrames = 64;

    AudioStreamRequest request;
    int opens = 0, starts = 0, stops = 0, closes = 0, terminates = 0;
    std::atomic<long> callbacks{0};

    ~ScriptedAudio() override { joinThread(); }

    int initialize() override { return 0; }
    void terminate() override { terminates++; }
    int deviceCount() override { return countOverride != INT_MIN ? countOverride : (int)devices.size(); }
    void describe(int device, AudioDeviceInfo& info) override { info = devices[(size_t)device]; }

    int openStream(const AudioStreamRequest& r, AudioStreamCallback cb, void* u, void** stream) override {
        request = r;
        if (openResult != 0) return openResult;
        opens++;
        callback = cb;
        user = u;
        *stream = this;
        return 0;
    }
    int startStream(void*) override {
        if (startResult != 0) return startResult;
        starts++;
        if (threaded) {
            running = true;
            worker = std::thread([this] { run(); });
        }
        return 0;
    }
    int stopStream(void*) override {
        stops++;
        joinThread();
        return 0;
    }
    int closeStream(void*) override {
        closes++;
        callback = nullptr;
        return 0;
    }
    bool invalidSampleRate(int code) override { return code == BAD_RATE; }
    const char* errorText(int code) override { return code == FAILED ? "scripted failure" : "other"; }

    // One device buffer through the controller's callback, by hand.
    int pump(const float* in, float* out, unsigned long frames) { return callback ? callback(in, out, frames, user) : -1; }

private:
    AudioStreamCallback callback = nullptr;
    void* user = nullptr;
    std::atomic<bool> running{false};
    std::thread worker;

    void run() {
        std::vector<float> in((size_t)threadFrames * 8), out((size_t)threadFrames * 8);
        while (running) {
            callback(in.data(), out.data(), threadFrames, user);
            callbacks++;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    void joinThread() {
        running = false;
        if (worker.joinable()) worker.join();
    }
};

// Puts a scripted sound system in place for one test and PortAudio back after.
class ScriptedDevices {
public:
    ScriptedAudio audio;
    explicit ScriptedDevices(std::initializer_list<AudioDeviceInfo> list = {}) {
        audio.devices = list;
        ASIOcenter.useBackend(&audio);
    }
    ~ScriptedDevices() { ASIOcenter.useBackend(nullptr); }
    ScriptedDevices(const ScriptedDevices&) = delete;
    ScriptedDevices& operator=(const ScriptedDevices&) = delete;
};

// One command through the engine's interpreter; its reply.
inline std::string ask(TopEngine& e, const std::string& command) {
    static char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

// The float's bits as "_kon=" carries them.
inline std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

template <class F>
bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}
