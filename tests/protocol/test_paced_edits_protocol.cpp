// The engine program plays a sine through a paced device (a JACK server of
// the test's own on the dummy driver) while graph edits run back to back
// over its pipes. A JACK client of the test listens to what the engine
// plays, one device period at a time: no period may be silent.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "protocol/engine_driver.h"
#include "protocol/jack_server.h"
#include "protocol/recording_home.h"

namespace {

const int RATE = 44100;
const int PERIOD = 512;  // the engine's block size too: one period, one block

// Hears the engine's two output channels; while `counting`, counts the
// periods with sound and those in which both channels are exact zeros.
class Listener {
public:
    ~Listener() {
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
    }

    // Waits, bounded, until the server takes a client.
    bool open() {
        std::string name = "orvlisten" + std::to_string(getpid());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!client && std::chrono::steady_clock::now() < deadline) {
            client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
            if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!client) return false;
        for (int c = 0; c < 2; c++) {
            std::string port = "in_" + std::to_string(c);
            ports[c] = jack_port_register(client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            if (!ports[c]) return false;
        }
        jack_set_process_callback(client, process, this);
        return jack_activate(client) == 0;
    }

    // The engine's outputs (PortAudio's JACK client) to ours, once they exist.
    bool hearEngine() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const char** outs = jack_get_ports(client, "^PortAudio:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            bool both = outs && outs[0] && outs[1];
            if (both) {
                for (int c = 0; c < 2; c++) jack_connect(client, outs[c], jack_port_name(ports[c]));
            }
            if (outs) jack_free(outs);
            if (both) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::atomic<bool> counting{false};
    std::atomic<long> heard{0}, sounding{0}, silent{0};

private:
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};

    static int process(jack_nframes_t frames, void* arg) {
        Listener* l = static_cast<Listener*>(arg);
        bool quiet = true;
        for (int c = 0; c < 2 && quiet; c++) {
            const float* b = static_cast<const float*>(jack_port_get_buffer(l->ports[c], frames));
            for (jack_nframes_t i = 0; i < frames && quiet; i++) quiet = b[i] == 0.0f;
        }
        if (!quiet) l->heard++;
        if (l->counting) (quiet ? l->silent : l->sounding)++;
        return 0;
    }
};

// The audio device list number of the JACK server's device, or -1. Asks
// through a scratch audioOut, which it deletes again.
int systemPort(EngineDriver& engine) {
    std::string made = engine.send("_newobj=audioOut");
    if (made.compare(0, 3, "ok:") != 0) return -1;
    std::string out = made.substr(3);
    int found = -1;
    for (int port = 1; port < 64 && found < 0; port++)
        if (engine.send(out + ",conv=getname " + std::to_string(port)) == "system") found = port;
    engine.send("_delobj=" + out);
    return found;
}

}  // namespace

TEST(PacedEditsProtocol, EditsBackToBackLeaveNoSilentBlockInASineOnAPacedDevice) {
    NullAudioHome home;  // ALSA's default is the null device: no card to probe
    ASSERT_TRUE(home.ready());
    DummyJackServer jack(RATE, PERIOD);
    ASSERT_TRUE(jack.ready(20)) << "the JACK server never answered";
    Listener listener;
    ASSERT_TRUE(listener.open()) << "the JACK server never took a client";
    // The engine lists its devices as it starts; on a busy machine its
    // JACK client may fail to open, and a new engine tries again.
    std::unique_ptr<EngineDriver> driver;
    int device = -1;
    for (int attempt = 0; attempt < 3 && device < 0; attempt++) {
        driver = std::make_unique<EngineDriver>(EngineDriver::OWN_PIPES);
        ASSERT_TRUE(driver->started());
        device = systemPort(*driver);
        if (device < 0) driver.reset();
    }
    ASSERT_TRUE(driver) << "the JACK server's device is not in the engine's list";
    EngineDriver& engine = *driver;
    const char* patch[][2] = {
        {"_newobj=sinus", "ok:0"},
        {"_newobj=audioOut", "ok:1"},
        {"_newwire=0,30,1,10", "ok"},
        {"_newwire=0,30,1,11", "ok"},
    };
    for (auto& step : patch) ASSERT_EQ(engine.send(step[0]), step[1]) << step[0];
    ASSERT_EQ(engine.send("1,conv=setport " + std::to_string(device)), "");
    ASSERT_EQ(engine.send("_open"), "ok");
    ASSERT_EQ(engine.send("_geterror"), "");
    ASSERT_TRUE(listener.hearEngine());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listener.heard.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(listener.heard.load(), 3) << "the sine never reached the listener";

    // An object made, wired in and out, a wire taken and the object deleted
    // with its other wire: five edits, each holding the audio pass off.
    listener.counting = true;
    long edits = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        std::string made = engine.send("_newobj=gain");
        ASSERT_EQ(made.compare(0, 3, "ok:"), 0) << made;
        std::string g = made.substr(3);
        ASSERT_EQ(engine.send("_newwire=0,30," + g + ",10"), "ok");
        ASSERT_EQ(engine.send("_newwire=" + g + ",30,1,11"), "ok");
        ASSERT_EQ(engine.send("_delwire=" + g + ",30,1,11"), "ok");
        ASSERT_EQ(engine.send("_delobj=" + g), "ok");
        edits += 5;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    listener.counting = false;
    EXPECT_EQ(engine.send("_close"), "ok");
    engine.send("(exit)");
    EXPECT_EQ(engine.waitExit(), 0);

    printf("%ld edits in %.2f s (%.0f per second) over %ld device periods\n", edits, seconds, edits / seconds,
           listener.sounding.load() + listener.silent.load());
    EXPECT_GT(edits, 1000);
    // Two seconds are 172 periods at this rate; a loaded machine may run late.
    EXPECT_GT(listener.sounding.load(), 100);
    EXPECT_EQ(listener.silent.load(), 0);
}
