// A small WinMM-shaped layer: the midiIn and midiOut calls the Windows MIDI
// device classes use, the waveOut and waveIn calls of the Windows audio
// objects, and timeGetTime.
//
// MIDI is written over the MIDI services layer (ALSA sequencer, loopback
// or none; see coremidi/CoreMIDILoopback.h). Device numbers are the layer's
// sources (input) and destinations (output) in its order; MIDI_MAPPER opens
// the first destination.
//
// Waveform audio is written over the sound path of platform/pcm (ALSA PCM,
// scripted or none; see pcm/Pcm.h): output device n is its playback device
// n, input device n its capture device n, and WAVE_MAPPER the first of
// each list.
#pragma once
#include <atomic>
#include <cstdint>

#include "Win32.h"

typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uintptr_t DWORD_PTR;
typedef UINT MMRESULT;
typedef struct WinMMInput* HMIDIIN;
typedef struct WinMMOutput* HMIDIOUT;
typedef void (*MIDIINPROC)(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NODEVICE = 68;

constexpr UINT MIDI_MAPPER = (UINT)-1;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD MIDI_IO_STATUS = 0x00000020;

// Input callback message kinds.
constexpr UINT MIM_OPEN = 961, MIM_CLOSE = 962, MIM_DATA = 963, MIM_LONGDATA = 964, MIM_ERROR = 965,
               MIM_LONGERROR = 966, MIM_MOREDATA = 972;

constexpr DWORD MHDR_DONE = 1, MHDR_PREPARED = 2, MHDR_INQUEUE = 4;

struct MIDIHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
};
typedef MIDIHDR* LPMIDIHDR;

constexpr int MAXPNAMELEN = 32;
struct MIDIINCAPSA {
    uint16_t wMid, wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
struct MIDIOUTCAPSA {
    uint16_t wMid, wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
    uint16_t wTechnology, wVoices, wNotes, wChannelMask;
    DWORD dwSupport;
};

UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsA(UINT device, MIDIINCAPSA* caps, UINT size);
MMRESULT midiInGetErrorTextA(MMRESULT error, char* text, UINT size);
// The callback runs on the layer's receiving thread: MIM_DATA for each
// short message after midiInStart (param1 the packed bytes, param2 the
// milliseconds since the start), MIM_LONGDATA for each added header that
// was filled or handed back, MIM_ERROR for a data byte without a status.
MMRESULT midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT size);
MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT size);
MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT size);
MMRESULT midiInStart(HMIDIIN handle);
MMRESULT midiInStop(HMIDIIN handle);
// Stops the input and hands back every added header, marked done.
MMRESULT midiInReset(HMIDIIN handle);
// No callback runs once this returns.
MMRESULT midiInClose(HMIDIIN handle);

UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT device, MIDIOUTCAPSA* caps, UINT size);
MMRESULT midiOutGetErrorTextA(MMRESULT error, char* text, UINT size);
// With CALLBACK_EVENT the callback value is an event, set when a long
// message is done.
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message);
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size);
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size);
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size);
// Hands back a long message still in the queue, marked done.
MMRESULT midiOutReset(HMIDIOUT handle);
MMRESULT midiOutClose(HMIDIOUT handle);

// Tests: while held, long messages stay queued until midiOutReset, as with
// a driver that does not take them.
void OrvWinMMHoldLongOutput(bool hold);

// ---- waveform audio ----

typedef struct WinMMWaveOut* HWAVEOUT;
typedef struct WinMMWaveIn* HWAVEIN;

constexpr UINT WAVE_MAPPER = (UINT)-1;
constexpr WORD WAVE_FORMAT_PCM = 1;

// PCM only: 8-bit (unsigned) or 16-bit samples, 1 to 8 channels;
// nBlockAlign must be nChannels × wBitsPerSample / 8 and nAvgBytesPerSec
// nBlockAlign × nSamplesPerSec.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

constexpr DWORD WHDR_DONE = 0x01, WHDR_PREPARED = 0x02, WHDR_INQUEUE = 0x10;

// A device buffer. Once written (waveOutWrite) or added (waveInAddBuffer)
// it belongs to the device until the device marks it WHDR_DONE, on a
// thread of the layer: dwFlags is atomic so that the owner may watch it.
// lpNext is the layer's own.
struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    std::atomic<DWORD> dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
typedef WAVEHDR* LPWAVEHDR;

// Only szPname is filled in: the device's name, cut to 31 characters
// (WAVE_MAPPER: "Microsoft Sound Mapper").
struct WAVEOUTCAPSA {
    WORD wMid, wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels, wReserved1;
    DWORD dwSupport;
};
struct WAVEINCAPSA {
    WORD wMid, wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels, wReserved1;
};

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT device, WAVEOUTCAPSA* caps, UINT size);
MMRESULT waveOutGetErrorTextA(MMRESULT error, char* text, UINT size);
// CALLBACK_NULL only: the owner watches WHDR_DONE.
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size);
// Queues the header; it is marked done once the device has taken all its
// whole frames. A device that failed refuses it with MMSYSERR_NODRIVER.
MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size);
// Drops what the device holds and hands back every queued header, marked
// done, before it returns.
MMRESULT waveOutReset(HWAVEOUT handle);
// WAVERR_STILLPLAYING while a header is queued; otherwise lets the device
// play what it holds (for at most its buffer's duration and 200 ms) and
// closes it.
MMRESULT waveOutClose(HWAVEOUT handle);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT device, WAVEINCAPSA* caps, UINT size);
// CALLBACK_NULL only.
MMRESULT waveInOpen(HWAVEIN* handle, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags);
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size);
// Queues the header; once recording, it is filled with whole frames,
// dwBytesRecorded set and marked done. Without a queued header the device
// loses what it records.
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size);
MMRESULT waveInStart(HWAVEIN handle);
// Stops recording; a header partly filled is marked done, the others stay
// queued.
MMRESULT waveInStop(HWAVEIN handle);
// Stops recording and hands back every queued header, marked done.
MMRESULT waveInReset(HWAVEIN handle);
// WAVERR_STILLPLAYING while a header is queued.
MMRESULT waveInClose(HWAVEIN handle);

// Milliseconds of the monotonic clock, wrapping at 2^32. The engine has a
// timeGetTime of its own (engine/io/Sockets.cpp); this definition is weak,
// so where both are linked the engine's is used.
DWORD timeGetTime();
