// A small WinMM-shaped MIDI layer: only the midiIn and midiOut calls the
// Windows MIDI device classes use, written over the MIDI services layer
// (ALSA sequencer, loopback or none; see coremidi/CoreMIDILoopback.h).
// Device numbers are the layer's sources (input) and destinations (output)
// in its order; MIDI_MAPPER opens the first destination.
#pragma once
#include <cstdint>

#include "Win32.h"

typedef unsigned int UINT;
typedef uintptr_t DWORD_PTR;
typedef UINT MMRESULT;
typedef struct WinMMInput* HMIDIIN;
typedef struct WinMMOutput* HMIDIOUT;
typedef void (*MIDIINPROC)(HMIDIIN handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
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
