// A small DirectSound-shaped layer: the calls of the Windows audioOut's
// DirectSound kind, written over the sound path of platform/pcm (see
// pcm/Pcm.h).
//
// DirectSoundEnumerateA lists, when there is any playback device, first the
// primary device (no GUID, "Primary Sound Driver", module ""), then every
// playback device of the sound path in its order, with a GUID made from
// its name and that name as description and module. DirectSoundCreate
// takes a GUID of that list, or null for the first playback device.
//
// A secondary buffer is a ring in memory; once it plays, a thread of its
// own streams the ring, period by period, to the device, opened when the
// buffer was made, in the buffer's format (the sound path converts). The
// primary buffer only checks and keeps its format. The thread keeps at most
// three periods (of up to 512 frames, an eighth of the ring or less) ahead
// of the frame being heard: it reads the device's delay, and paces a device
// that takes frames without keeping time (ALSA's null and file devices) by
// the monotonic clock, so that the play position moves with real time on
// any device. A device that fails loses the buffer (DSBSTATUS_BUFFERLOST)
// until Restore opens it again.
//
// Only looping play is offered. Releasing the DirectSound object releases
// the buffers made from it.
#pragma once
#include <cstdint>

#include "WinMM.h"

typedef int32_t HRESULT;
typedef uint32_t ULONG;

struct GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
};

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = (HRESULT)0x8878000A;
constexpr HRESULT DSERR_INVALIDPARAM = (HRESULT)0x80070057;
constexpr HRESULT DSERR_INVALIDCALL = (HRESULT)0x88780032;
constexpr HRESULT DSERR_GENERIC = (HRESULT)0x80004005;
constexpr HRESULT DSERR_PRIOLEVELNEEDED = (HRESULT)0x88780046;
constexpr HRESULT DSERR_OUTOFMEMORY = (HRESULT)0x8007000E;
constexpr HRESULT DSERR_BADFORMAT = (HRESULT)0x88780064;
constexpr HRESULT DSERR_NODRIVER = (HRESULT)0x88780078;
constexpr HRESULT DSERR_BUFFERLOST = (HRESULT)0x88780096;
constexpr HRESULT DSERR_NOAGGREGATION = (HRESULT)0x80040110;

// Cooperative levels.
constexpr DWORD DSSCL_NORMAL = 1, DSSCL_PRIORITY = 2, DSSCL_EXCLUSIVE = 3, DSSCL_WRITEPRIMARY = 4;

// Buffer flags: the primary buffer, and the accurate play position (which
// every buffer here has).
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr DWORD DSBSIZE_MIN = 4, DSBSIZE_MAX = 0x0FFFFFFF;
constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
constexpr DWORD DSBSTATUS_PLAYING = 0x00000001, DSBSTATUS_BUFFERLOST = 0x00000002, DSBSTATUS_LOOPING = 0x00000004;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

struct DSBUFFERDESC {
    DWORD dwSize;  // sizeof(DSBUFFERDESC)
    DWORD dwFlags;
    DWORD dwBufferBytes;  // 0 for the primary buffer; whole frames otherwise
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;  // null for the primary buffer
};

class IDirectSoundBuffer {
public:
    virtual ULONG Release() = 0;
    // Byte offsets in the ring: the frame being heard, and the end of what
    // the device has been given (writing from there on is safe).
    virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // Bytes from `offset` on, wrapping to the ring's start in a second part
    // (null and 0 when there is none). With DSBLOCK_ENTIREBUFFER the whole
    // ring.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                         DWORD flags) = 0;
    // DSBPLAY_LOOPING only; `reserved` and `priority` 0.
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD playCursor) = 0;
    // The primary buffer's format; needs DSSCL_PRIORITY or above.
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    // The play position stays where the device had got to.
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
    virtual HRESULT Restore() = 0;

protected:
    virtual ~IDirectSoundBuffer() {}
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;

class IDirectSound {
public:
    virtual ULONG Release() = 0;
    // Needs a cooperative level first.
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                      void* outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;

protected:
    virtual ~IDirectSound() {}
};
typedef IDirectSound* LPDIRECTSOUND;

// The GUID lives for the call only. A callback returning FALSE ends the
// enumeration.
typedef BOOL (*LPDSENUMCALLBACKA)(GUID* guid, const char* description, const char* module, void* context);
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context);

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** directSound, void* outer);
