// The setting reporters in a running engine: a setting command pushes them,
// and their new value travels along their wires by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Factory.h"
#include "TopEngine.h"

namespace {

// The engine runs threads of its own here, so kin may store a value while the test polls it. That
// is why the fields are atomic. The start value of -1 matches no expected setting.
class Recorder : public Baseclass {
public:
    Recorder() { kins = 1; }
    bool kin(float value, unsigned) override {
        last.store(value);
        count++;
        return false;
    }
    std::atomic<float> last{-1.0f};
    std::atomic<int> count{0};
};

// NewObject returns only a number, so the factory leaves the pointer here. The engine owns the
// object, and the pointer is dead after DelObject.
Recorder* lastRecorder = nullptr;
Baseclass* makeRecorder(const char* type) {
    if (strcmp(type, "recorder") != 0) return nullptr;
    return lastRecorder = new Recorder();
}

// Polls for up to two seconds, as the value arrives on its own time.
bool waitFor(const std::atomic<float>& v, float expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (v.load() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string command(TopEngine& e, const char* text) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text);
    e.conversate(buffer);
    return buffer;
}

}  // namespace

TEST(SettingsPatch, ReportersFireTheirNewSettingThroughTheirWires) {
    testFactory = makeRecorder;
    TopEngine engine(false, ".");
    struct Case { const char* type; const char* change; float expected; };
    // The order of the rows matters, because all share one engine and settings persist. The second
    // row still counts on 44100 Hz, and the fourth on the buffer size of 1024 set by the second:
    // 32000 / 1024 = 31.25.
    for (Case c : {Case{"getbuffersize", "_setbuffersize 256", 256.0f},
                   Case{"k_rate", "_setbuffersize 1024", 44100.0f / 1024.0f},
                   Case{"s_rate", "_setsamplerate 48000", 48000.0f},
                   Case{"k_rate", "_setsamplerate 32000", 32000.0f / 1024.0f},
                   Case{"getinterqual", "_setinterqual 4", 4.0f}}) {
        int reporter = engine.NewObject((char*)c.type);
        int sink = engine.NewObject((char*)"recorder");
        Recorder* r = lastRecorder;
        engine.NewWire((unsigned)reporter, 40, (unsigned)sink, 20);
        command(engine, c.change);
        EXPECT_TRUE(waitFor(r->last, c.expected)) << c.type << " after " << c.change << ": " << r->last.load();
        engine.DelObject(sink);
        engine.DelObject(reporter);
    }
    testFactory = nullptr;
}
