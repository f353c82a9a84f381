// For the delay and rate conversion tests: a hand-made function table
// registered while it lives, a recorder for values fired on control output
// 0, recording types in a real engine, and one audio block through an object.
#pragma once
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RateConversion.h"
#include "Factory.h"
#include "Tables.h"
#include "TopEngine.h"

namespace delaytest {

class RegisteredTable {
public:
    explicit RegisteredTable(std::vector<float> values) : data(std::move(values)) {
        record.data = data.empty() ? nullptr : data.data();
        record.size = (int)data.size();
        handle = Tablemanager.tableAdd(&record);
    }
    ~RegisteredTable() { Tablemanager.tableRemoveDirectly(&record); }
    RegisteredTable(const RegisteredTable&) = delete;
    RegisteredTable& operator=(const RegisteredTable&) = delete;

    std::vector<float> data;
    table_storage record;
    float handle = 0.0f;
};

// An engine-bound object whose fired values are kept instead of sent.
template <class T>
class Recorded : public T {
public:
    Recorded() : T(nullptr, 0) {}
    void callTopEngine(float value) override { fired.push_back(value); }
    std::vector<float> fired;
};

// Through a real engine: test types made through the factory's test hook.
struct Heard {
    float value;
    std::thread::id thread;
};

class RecordingSink : public Baseclass {
public:
    std::vector<Heard> heard;
    RecordingSink() { kins = 1; }
    bool kin(float value, unsigned) override {
        heard.push_back({value, std::this_thread::get_id()});
        return false;
    }
};

// Block k holds 100k, 100k + 1, ...
class RampSource : public Baseclass {
public:
    float next = 0.0f;
    RampSource() { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float**, float** out) override {
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = next + (float)i;
        next += 100.0f;
    }
};

// Keeps every sample of its audio input.
class AudioRecorder : public Baseclass {
public:
    std::vector<float> samples;
    AudioRecorder() { ains = 1; }
    void aprocess(const float** in, float**) override { samples.insert(samples.end(), in[0], in[0] + buffersize); }
};

inline Baseclass* recordingTypes(const char* type) {
    if (strcmp(type, "rec.sink") == 0) return new RecordingSink();
    if (strcmp(type, "rec.ramp") == 0) return new RampSource();
    if (strcmp(type, "rec.audio") == 0) return new AudioRecorder();
    return nullptr;
}

struct Engine {
    TopEngine engine{true, "."};
    explicit Engine(unsigned block = 8) {
        testFactory = recordingTypes;
        engine.setbuffersize(block);
    }
    ~Engine() { testFactory = nullptr; }
    int add(const char* name) {
        std::string n = name;
        return engine.NewObject(&n[0]);
    }
    template <class T = RecordingSink>
    T& get(int number) {
        return *static_cast<T*>(engine.module(number));
    }
    // Passes on a thread of their own, as the device callback runs them.
    std::thread::id passes(int count) {
        std::thread::id id;
        std::thread audio([&] {
            id = std::this_thread::get_id();
            for (int i = 0; i < count; i++) engine.loopa();
        });
        audio.join();
        return id;
    }
};

enum { AIN0 = 10, KIN0 = 20, AOUT0 = 30, KOUT0 = 40 };

// One block through an object with any number of audio inputs and outputs.
inline std::vector<std::vector<float>> block(Baseclass& b, std::vector<std::vector<float>> inputs, unsigned outputs) {
    std::vector<const float*> in;
    for (auto& v : inputs) in.push_back(v.data());
    std::vector<std::vector<float>> out(outputs, std::vector<float>(b.buffersize, -7.0f));
    std::vector<float*> o;
    for (auto& v : out) o.push_back(v.data());
    b.aprocess(in.data(), o.data());
    return out;
}

}  // namespace delaytest
