// The D2XX calls: FT_Open picks the back-end named by ORV_D2XX; every other
// call goes to the back-end that owns the handle.
#include <cstdlib>
#include <cstring>

#include "Backend.h"

using d2xxlayer::Backend;

namespace {

// Routes the D2XX calls to one of two back-ends. FT_Open reads the setting afresh and passes the
// request to the back-end it names. Later calls ask the fake back-end whether it owns the handle,
// so a changed setting does not redirect handles already open.
Backend& chosenBackend() {
    const char* name = std::getenv("ORV_D2XX");
    if (name && std::strcmp(name, "fake") == 0) return d2xxlayer::fakeBackend();
    return d2xxlayer::noneBackend();
}

Backend& ownerOf(FT_HANDLE handle) {
    Backend& fake = d2xxlayer::fakeBackend();
    // A handle the fake does not own goes to the none back-end, which then supplies the status.
    return fake.owns(handle) ? fake : d2xxlayer::noneBackend();
}

}  // namespace

extern "C" {

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    return chosenBackend().open(deviceNumber, handle);
}

FT_STATUS FT_Close(FT_HANDLE handle) { return ownerOf(handle).close(handle); }

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t bytes, uint32_t* written) {
    // Cleared before the check, so a refused call reports 0 bytes. A null buffer passes when bytes
    // is 0.
    if (written) *written = 0;
    if (!buffer && bytes > 0) return FT_INVALID_PARAMETER;
    return ownerOf(handle).write(handle, buffer, bytes, written);
}

FT_STATUS FT_ResetDevice(FT_HANDLE handle) { return ownerOf(handle).resetDevice(handle); }

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
    return ownerOf(handle).setDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t, uint8_t) {
    return ownerOf(handle).setFlowControl(handle, flowControl);
}

FT_STATUS FT_ClrRts(FT_HANDLE handle) { return ownerOf(handle).clrRts(handle); }

FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) { return ownerOf(handle).purge(handle, mask); }

FT_STATUS FT_SetBreakOn(FT_HANDLE handle) { return ownerOf(handle).setBreak(handle, true); }

FT_STATUS FT_SetBreakOff(FT_HANDLE handle) { return ownerOf(handle).setBreak(handle, false); }

// A divisor of 12 stands for 3000000 / 12 = 250000 baud.
FT_STATUS FT_SetDivisor(FT_HANDLE handle, uint16_t divisor) { return ownerOf(handle).setDivisor(handle, divisor); }
}
