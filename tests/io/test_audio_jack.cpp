// Real PortAudio on a paced device: a JACK server with the dummy driver
// (started here, stopped by its process id) drives the engine's pass at
// the device's own rate, one pass per device buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "AudioController.h"
#include "AudioObjects.h"
#include "Factory.h"
#include "TopEngine.h"
#include "io/ScriptedAudio.h"
#include "protocol/jack_server.h"
#include "protocol/recording_home.h"

namespace {

const int RATE = 44100;
const int PERIOD = 512;

std::atomic<long> passes{0};

// An audio source that counts the passes it runs in.
class PassCounter : public Baseclass {
public:
    PassCounter() { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float**, float** out) override {
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = 0.1f;
        passes++;
    }
};

Baseclass* counterFactory(const char* type) { return strcmp(type, "passCounter") == 0 ? new PassCounter : nullptr; }

// A JACK server of its own name on the dummy driver, and a HOME whose ALSA
// configuration lists no device, so that only JACK's devices are seen.
class DummyJack : public AlsaHome {
public:
    DummyJack() : server(RATE, PERIOD), pid(server.pid) {
        if (ready()) writeConfig("pcm.!default { type hw card 99 }\n");
    }
    // The JACK server's device once PortAudio lists it, or -1.
    int device() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            ASIOcenter.useBackend(nullptr);  // read the list anew
            for (int i = 0; i < ASIOcenter.numberofdevices(); i++) {
                char n[256];
                ASIOcenter.devicename((unsigned)i, n);
                if (strcmp(n, "system") == 0) return i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    DummyJackServer server;
    const pid_t pid;
};

}  // namespace

TEST(AudioJack, APacedDeviceRunsOnePassPerDeviceBuffer) {
    DummyJack jack;
    ASSERT_GT(jack.pid, 0);
    int device = jack.device();
    ASSERT_GE(device, 0) << "the JACK server's device never appeared";
    testFactory = counterFactory;
    {
        TopEngine engine(false, ".");
        ASSERT_EQ(ask(engine, "_setbuffersize " + std::to_string(PERIOD)), "");
        ASSERT_EQ(ask(engine, "_newobj=passCounter"), "ok:0");
        ASSERT_EQ(ask(engine, "_newobj=audioOut"), "ok:1");
        ASSERT_EQ(ask(engine, "1,conv=setport " + std::to_string(device + 1)), "");
        ASSERT_EQ(ask(engine, "_newwire=0,30,1,10"), "ok");
        ASSERT_EQ(ask(engine, "_open"), "ok");
        EXPECT_EQ(ask(engine, "_geterror"), "");
        ASSERT_TRUE(audioDeviceIsOpen());
        ASSERT_TRUE(eventually([] { return passes.load() > 0; }));
        long before = passes.load();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long ran = passes.load() - before;
        EXPECT_EQ(ask(engine, "_close"), "ok");
        EXPECT_FALSE(audioDeviceIsOpen());
        // 44100 / 512 = 86 buffers a second; an unpaced device would run thousands.
        double perSecond = ran / seconds;
        EXPECT_GT(perSecond, 86.0 * 0.5);
        EXPECT_LT(perSecond, 86.0 * 1.5);
    }
    testFactory = nullptr;
    ASIOcenter.useBackend(nullptr);
}
