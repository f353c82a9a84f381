// The millisecond clock of the multimedia timer, timeGetTime, in both
// engine forms: the WinMM layer offers it, and the Mac engine's network
// code and the Windows audio and MIDI objects time their waits with it.
#pragma once
#include <cstdint>

// Milliseconds of the monotonic clock, unsigned 32-bit (it wraps); a change
// of the time of day does not move it.
uint32_t timeGetTime();
