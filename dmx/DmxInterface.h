// One Enttec Open DMX USB interface driven through the D2XX layer: the
// DMX512 signal made in software (break, start code, 512 channel bytes)
// from a double-buffered frame, sent every 30 ms by a sender thread of its
// own or once per sendFrame().
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "D2xx.h"
#include "WinThreads.h"

class DmxInterface : public Runnable {
public:
    static constexpr int CHANNELS = 512;
    static constexpr uint16_t BAUD_DIVISOR = 12;  // 3000000 / 12 = 250000 baud
    static constexpr DWORD FRAME_PERIOD_MS = 30;
    static constexpr DWORD SETTLE_MS = 1000;

    std::atomic<bool> stopRequested{false};  // the sender loop ends when set
    uint8_t startCode = 0;
    bool isOpen = false;                     // opened and configured
    uint8_t frames[2][CHANNELS] = {};        // the double buffer
    bool firstIsNewest = false;              // set: frames[0] is sent, clear: frames[1]
    FT_HANDLE ftHandle = nullptr;
    int universeCount = 0;                   // 1 while a device is open

    DmxInterface() = default;
    ~DmxInterface() override;

    // Opens and configures device 0; starts the sender thread when the low
    // byte of `start` is not 0. 1 on success; 0 when no device could be
    // opened; -1 reset, -2 divisor, -3 data format, -4 flow control failed.
    int open(int start);
    // Stops the sender thread and closes the device when it was opened.
    void close();

    // The 512 bytes become the frame that is sent next.
    void setFrame(const uint8_t* channels);
    // Later frames carry `value` on `channel`, the other channels unchanged.
    void setChannel(int channel, uint8_t value);
    // One frame on the wire; the status of the channel-data write.
    FT_STATUS sendFrame();

    void run() override;

private:
    int failOpen(int result);
    uint8_t* newest() { return frames[firstIsNewest ? 0 : 1]; }
    uint8_t* other() { return frames[firstIsNewest ? 1 : 0]; }

    // Writers and the sender take the frame lock only to copy a frame, so
    // a frame is always sent whole, however often it is written.
    std::mutex frameLock;
    // One frame at a time on the wire: a push while the sender runs never
    // splits the sender's frame.
    std::mutex wireLock;
};
