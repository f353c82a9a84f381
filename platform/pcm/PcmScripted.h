// Tests: the choice of back-end, and the scripted back-end.
//
// A scripted playback device takes every frame at once, without keeping
// time, and records it; a capture device gives the bytes queued for it,
// then silence (zero bytes). Devices can be held (they take and give
// nothing until released; an interrupt still ends a transfer) or made to
// fail, as devices that vanished: every transfer fails and no device opens.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "Pcm.h"

// Chooses the back-end anew ("alsa", "scripted" or "none"; null: as ORV_PCM
// says) and reads the device lists again. No stream may be open.
void OrvPcmUse(const char* backend);

// The scripted devices (at first one of each direction, named "scripted");
// the lists are read again, what was played or queued is cleared, and no
// device is held or failing. No stream may be open.
void OrvScriptedPcmDevices(const std::vector<std::string>& playback, const std::vector<std::string>& capture);

struct OrvScriptedPcmState {
    unsigned opens;      // streams opened on the device so far
    bool open;           // a stream is open now
    pcm::Format format;  // of the last stream opened
};
OrvScriptedPcmState OrvScriptedPcmDevice(pcm::Direction direction, unsigned device);

// The bytes played on the device since the last call.
std::vector<unsigned char> OrvScriptedPcmTakePlayed(unsigned device);
// Queues bytes for the capture device to give.
void OrvScriptedPcmCapture(unsigned device, const void* bytes, size_t size);
void OrvScriptedPcmHold(bool hold);
void OrvScriptedPcmFail(bool fail);
