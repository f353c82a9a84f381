// The seam between the D2XX calls and their back-ends (internal to the
// layer). A handle belongs to the back-end that opened it.
#pragma once
#include "D2xx.h"

namespace d2xxlayer {

class Backend {
public:
    virtual ~Backend() = default;
    virtual FT_STATUS open(int deviceNumber, FT_HANDLE* handle) = 0;
    virtual bool owns(FT_HANDLE handle) = 0;
    virtual FT_STATUS close(FT_HANDLE handle) = 0;
    virtual FT_STATUS write(FT_HANDLE handle, const void* buffer, uint32_t bytes, uint32_t* written) = 0;
    virtual FT_STATUS resetDevice(FT_HANDLE handle) = 0;
    virtual FT_STATUS setDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                             uint8_t parity) = 0;
    virtual FT_STATUS setFlowControl(FT_HANDLE handle, uint16_t flowControl) = 0;
    virtual FT_STATUS clrRts(FT_HANDLE handle) = 0;
    virtual FT_STATUS purge(FT_HANDLE handle, uint32_t mask) = 0;
    virtual FT_STATUS setBreak(FT_HANDLE handle, bool on) = 0;
    virtual FT_STATUS setDivisor(FT_HANDLE handle, uint16_t divisor) = 0;
};

Backend& noneBackend();
Backend& fakeBackend();

}  // namespace d2xxlayer
