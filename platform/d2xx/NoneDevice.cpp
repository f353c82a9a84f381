// The back-end of a machine without the interface: nothing can be opened,
// so no handle is ever valid.
#include "Backend.h"

namespace d2xxlayer {
namespace {

class NoneBackend final : public Backend {
public:
    // The handle pointer is left untouched, so a caller must go by the status and not read
    // *handle.
    FT_STATUS open(int, FT_HANDLE*) override { return FT_DEVICE_NOT_FOUND; }
    // False for every handle, in step with open never giving one out.
    bool owns(FT_HANDLE) override { return false; }
    FT_STATUS close(FT_HANDLE) override { return FT_INVALID_HANDLE; }
    // Fails without looking at the buffer, and `written` keeps whatever the caller had in it.
    FT_STATUS write(FT_HANDLE, const void*, uint32_t, uint32_t*) override { return FT_INVALID_HANDLE; }
    FT_STATUS resetDevice(FT_HANDLE) override { return FT_INVALID_HANDLE; }
    FT_STATUS setDataCharacteristics(FT_HANDLE, uint8_t, uint8_t, uint8_t) override { return FT_INVALID_HANDLE; }
    FT_STATUS setFlowControl(FT_HANDLE, uint16_t) override { return FT_INVALID_HANDLE; }
    FT_STATUS clrRts(FT_HANDLE) override { return FT_INVALID_HANDLE; }
    FT_STATUS purge(FT_HANDLE, uint32_t) override { return FT_INVALID_HANDLE; }
    FT_STATUS setBreak(FT_HANDLE, bool) override { return FT_INVALID_HANDLE; }
    FT_STATUS setDivisor(FT_HANDLE, uint16_t) override { return FT_INVALID_HANDLE; }
};

}  // namespace

Backend& noneBackend() {
    // One stateless object, built on first use, so each call gives the same reference.
    static NoneBackend backend;
    return backend;
}

}  // namespace d2xxlayer
