#include "DmxInterface.h"

#include <cstring>

DmxInterface::~DmxInterface() { close(); }

int DmxInterface::failOpen(int result) {
    universeCount = 0;
    return result;
}

int DmxInterface::open(int start) {
    universeCount = 0;
    if (isOpen) return 0;
    // A handle kept from a failed set-up still holds the device.
    if (ftHandle || FT_Open(0, &ftHandle) != FT_OK) return 0;
    universeCount = 1;
    if (FT_ResetDevice(ftHandle) != FT_OK) return failOpen(-1);
    if (FT_SetDivisor(ftHandle, BAUD_DIVISOR) != FT_OK) return failOpen(-2);
    if (FT_SetDataCharacteristics(ftHandle, FT_BITS_8, FT_STOP_BITS_2, FT_PARITY_NONE) != FT_OK)
        return failOpen(-3);
    if (FT_SetFlowControl(ftHandle, FT_FLOW_NONE, 0, 0) != FT_OK) return failOpen(-4);
    FT_ClrRts(ftHandle);
    FT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
    Sleep(SETTLE_MS);
    startCode = 0;
    if (start & 0xFF) {
        // Cleared here, not in run(): a close() that comes before the
        // thread's first round must still end it.
        stopRequested = false;
        Runnable::start();
    }
    isOpen = true;
    return universeCount;
}

void DmxInterface::close() {
    stopRequested = true;
    Runnable::stop();
    // A device whose set-up failed is closed too, so that it can be opened
    // again.
    if (ftHandle) FT_Close(ftHandle);
    ftHandle = nullptr;
    isOpen = false;
    universeCount = 0;
}

void DmxInterface::setFrame(const uint8_t* channels) {
    std::lock_guard<std::mutex> g(frameLock);
    std::memcpy(other(), channels, CHANNELS);
    firstIsNewest = !firstIsNewest;
}

void DmxInterface::setChannel(int channel, uint8_t value) {
    std::lock_guard<std::mutex> g(frameLock);
    std::memcpy(other(), newest(), CHANNELS);
    other()[channel] = value;
    firstIsNewest = !firstIsNewest;
}

FT_STATUS DmxInterface::sendFrame() {
    std::lock_guard<std::mutex> wire(wireLock);
    uint8_t out[CHANNELS];
    {
        std::lock_guard<std::mutex> g(frameLock);
        std::memcpy(out, newest(), CHANNELS);
    }
    uint32_t written = 0;
    FT_SetBreakOn(ftHandle);
    FT_SetBreakOff(ftHandle);
    FT_Write(ftHandle, &startCode, 1, &written);
    return FT_Write(ftHandle, out, CHANNELS, &written);
}

void DmxInterface::run() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    while (!stopRequested) {
        sendFrame();  // a failed write is retried by the next frame
        Sleep(FRAME_PERIOD_MS);
    }
}
