// lightport: the exports through which the engine drives one DMX interface
// per process. Nothing is thrown across them; one lock keeps the current
// interface from being replaced or deleted while another export uses it.
#include <cstdio>
#include <mutex>
#include <new>

#include "DmxInterface.h"

#define LIGHTPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex currentLock;
DmxInterface* current = nullptr;

void closeCurrent() {
    delete current;
    current = nullptr;
}

// Not exported and called by no code: a check by hand that a connected
// interface lights channel 0.
[[maybe_unused]] void consoleTest() {
    std::printf("Starting...\n");
    DmxInterface dmx;
    if (dmx.open(1) >= 1) std::printf("Opened the device\n");
    dmx.setChannel(0, 255);
    Sleep(100);
    dmx.close();
    std::printf("Done\n");
}

}  // namespace

LIGHTPORT_EXPORT int Init(int start) {
    std::lock_guard<std::mutex> g(currentLock);
    // The interface that holds the device stays the current one, so that
    // Close can still stop it; one whose open failed is replaced.
    if (current && current->isOpen) return 0;
    closeCurrent();
    current = new (std::nothrow) DmxInterface;
    if (!current) return 0;
    try {
        return current->open(start);
    } catch (...) {
        // The sender thread could not be started.
        closeCurrent();
        return 0;
    }
}

LIGHTPORT_EXPORT void Close() {
    std::lock_guard<std::mutex> g(currentLock);
    closeCurrent();
}

LIGHTPORT_EXPORT int GetOutUniverseCount() {
    std::lock_guard<std::mutex> g(currentLock);
    return current ? current->universeCount : 0;
}

LIGHTPORT_EXPORT int SendDMXData(int universe, const unsigned char* data) {
    std::lock_guard<std::mutex> g(currentLock);
    if (universe != 1 || !current || !data) return -1;
    current->setFrame(data);
    return 0;
}

LIGHTPORT_EXPORT int SendSingle(int channel, int value) {
    std::lock_guard<std::mutex> g(currentLock);
    if (!current || channel < 0 || channel > 255 || value < 0 || value > 255) return -1;
    current->setChannel(channel, static_cast<uint8_t>(value));
    return 0;
}

LIGHTPORT_EXPORT int push() {
    std::lock_guard<std::mutex> g(currentLock);
    if (!current) return -1;
    return static_cast<int>(current->sendFrame());
}
