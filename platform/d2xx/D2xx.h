// A small layer shaped like the FTDI D2XX driver calls that lightport uses:
// open, close, write, reset, data characteristics, flow control, clear RTS,
// purge, break on/off and the baud divisor. Every call answers a status,
// FT_OK (0) on success.
//
// Back-ends, chosen at each FT_Open by the environment variable ORV_D2XX:
//   unset or "none": no device on this machine; FT_Open fails with
//                    FT_DEVICE_NOT_FOUND.
//   "fake":          one in-process fake device that records its settings
//                    and every frame with its time (FakeD2xx.h).
#pragma once
#include <cstdint>

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;

// FT_SetDataCharacteristics
constexpr uint8_t FT_BITS_8 = 8;
constexpr uint8_t FT_BITS_7 = 7;
constexpr uint8_t FT_STOP_BITS_1 = 0;
constexpr uint8_t FT_STOP_BITS_2 = 2;
constexpr uint8_t FT_PARITY_NONE = 0;
// FT_SetFlowControl
constexpr uint16_t FT_FLOW_NONE = 0x0000;
// FT_Purge
constexpr uint32_t FT_PURGE_RX = 1;
constexpr uint32_t FT_PURGE_TX = 2;

// The divisor's base clock: baud = FT_BAUD_CLOCK / divisor.
constexpr uint32_t FT_BAUD_CLOCK = 3000000;

extern "C" {
// Opens device `deviceNumber` (0 is the first); a device already held by
// an open handle cannot be opened again.
FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, uint32_t bytes, uint32_t* written);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flowControl, uint8_t xon, uint8_t xoff);
FT_STATUS FT_ClrRts(FT_HANDLE handle);
FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask);
FT_STATUS FT_SetBreakOn(FT_HANDLE handle);
FT_STATUS FT_SetBreakOff(FT_HANDLE handle);
FT_STATUS FT_SetDivisor(FT_HANDLE handle, uint16_t divisor);
}
