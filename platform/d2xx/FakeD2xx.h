// The test back-end of the D2XX layer (ORV_D2XX=fake): one device that
// records how it was set up and every frame written to it, with times.
// A frame begins at each break; the writes that follow it are its bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "D2xx.h"

namespace d2xxfake {

// Steady-clock nanoseconds.
int64_t nowNs();

struct Settings {
    bool open = false;        // a handle holds the device
    int opens = 0;            // successful FT_Open calls
    int closes = 0;
    int resets = 0;
    int divisor = -1;         // last divisor set, -1 before any
    int wordLength = -1, stopBits = -1, parity = -1;
    int flowControl = -1;
    bool rtsCleared = false;
    uint32_t purged = 0;      // union of purge masks
    bool breakOn = false;     // the line is held in break now
};

struct Frame {
    int64_t breakOnNs = 0;    // when the break began
    int64_t breakOffNs = 0;   // when it ended (0: still held)
    std::vector<std::vector<uint8_t>> writes;  // each write after the break

    // All bytes written after the break, in order.
    std::vector<uint8_t> bytes() const;
};

// The calls a test can make fail.
enum class Call { Open, Reset, Divisor, DataCharacteristics, FlowControl, Write };

// Forgets every record and scripted failure; a handle still open is
// dropped (later calls on it give FT_INVALID_HANDLE).
void reset();
// Makes every later `call` answer `status` (FT_OK clears it).
void fail(Call call, FT_STATUS status);

Settings settings();
std::vector<Frame> frames();
// Writes made while no break had begun a frame.
int strayWrites();
// Waits until at least `count` frames are recorded whose last write has
// been made (a frame is complete once a later break begins, or once it
// holds `bytesPerFrame` bytes); true when they are there within timeoutMs.
bool waitFrames(size_t count, size_t bytesPerFrame, int timeoutMs);

}  // namespace d2xxfake
