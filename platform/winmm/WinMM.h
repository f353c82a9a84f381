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
//
// Joystick (joyGetPos) and MCI CD audio (mciSendCommandA): see their
// sections below for their back-ends.
#pragma once
#include <atomic>
#include <cstdint>

#include "MMClock.h"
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

// ---- Joystick ------------------------------------------------------------
//
// Back-ends, chosen at each call by the environment variable ORV_JOYSTICK:
//   unset or "linux": the Linux joystick interface. Joystick n is the
//       device js<n> in the folder ORV_JOYSTICK_DIR (default /dev/input),
//       read without waiting; its event records give the state. Axes 0, 1
//       and 2 are x, y and z: the driver's -32767 .. 32767 maps to
//       (v + 32767) * 65535 / 65534, truncated (0 .. 65535, centre 32767);
//       an axis the device does not report reads 0. Buttons 1 to 4 are
//       JOY_BUTTON1 to JOY_BUTTON4. No folder: MMSYSERR_NODRIVER; no
//       device, or one that went away: JOYERR_UNPLUGGED.
//   "none": MMSYSERR_NODRIVER.
//   "scripted": the test back-end of ScriptedDevices.h.

constexpr MMRESULT JOYERR_NOERROR = 0;
constexpr MMRESULT JOYERR_PARMS = 165;
constexpr MMRESULT JOYERR_UNPLUGGED = 167;
constexpr UINT JOY_BUTTON1 = 1, JOY_BUTTON2 = 2, JOY_BUTTON3 = 4, JOY_BUTTON4 = 8;

struct JOYINFO {
    UINT wXpos;
    UINT wYpos;
    UINT wZpos;
    UINT wButtons;
};
// Joysticks 0 to 15; JOYERR_PARMS for another number.
MMRESULT joyGetPos(UINT joystick, JOYINFO* info);

// ---- MCI CD audio ----------------------------------------------------------
//
// The CD audio device only: opened by its type identifier with an element
// "<letter>:"; time format tracks/minutes/seconds/frames; play from a
// position or from the current one, to the end of the disc; stop; close.
// Back-ends, chosen at each MCI_OPEN by the environment variable ORV_CD:
//   unset or "linux": the kernel's CD-ROM interface. Drive D: is the first
//       CD device sr<n> (lowest n) in the folder ORV_CD_DIR (default /dev),
//       E: the second, and so on; letters before D: name no drive. Play
//       goes through the drive's own audio output. Stop remembers the
//       position the drive reports, and a play without a position goes on
//       from there (else from the first track).
//   "none": no drives (MCIERR_INVALID_DEVICE_NAME).
//   "scripted": the test back-end of ScriptedDevices.h.

typedef UINT MCIDEVICEID;
typedef DWORD MCIERROR;

constexpr UINT MCI_OPEN = 0x0803, MCI_CLOSE = 0x0804, MCI_PLAY = 0x0806, MCI_STOP = 0x0808, MCI_SET = 0x080D;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_TYPE_ID = 0x00001000;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
constexpr DWORD MCI_SET_TIME_FORMAT = 0x00000400;
constexpr DWORD MCI_FORMAT_TMSF = 10;
constexpr UINT MCI_DEVTYPE_CD_AUDIO = 516;

constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = 257;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_HARDWARE = 262;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 273;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = 274;
constexpr MCIERROR MCIERR_DEVICE_NOT_READY = 276;
constexpr MCIERROR MCIERR_OUTOFRANGE = 282;
constexpr MCIERROR MCIERR_BAD_TIME_FORMAT = 293;

constexpr DWORD MCI_MAKE_TMSF(BYTE track, BYTE minutes, BYTE seconds, BYTE frames) {
    return (DWORD)track | (DWORD)minutes << 8 | (DWORD)seconds << 16 | (DWORD)frames << 24;
}
constexpr BYTE MCI_TMSF_TRACK(DWORD t) { return (BYTE)t; }
constexpr BYTE MCI_TMSF_MINUTE(DWORD t) { return (BYTE)(t >> 8); }
constexpr BYTE MCI_TMSF_SECOND(DWORD t) { return (BYTE)(t >> 16); }
constexpr BYTE MCI_TMSF_FRAME(DWORD t) { return (BYTE)(t >> 24); }

struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback;
};
struct MCI_OPEN_PARMSA {
    DWORD_PTR dwCallback;
    MCIDEVICEID wDeviceID;
    const char* lpstrDeviceType;  // with MCI_OPEN_TYPE_ID: the type identifier
    const char* lpstrElementName;
    const char* lpstrAlias;
};
struct MCI_SET_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwTimeFormat;
    DWORD dwAudio;
};
struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwFrom;
    DWORD dwTo;
};

// 0 on success, else an MCIERR_ value. Playing returns once the drive has
// started.
MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters);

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

// timeGetTime, the milliseconds of the monotonic clock, is the clock layer's
// (MMClock.h, included above), which the Mac engine links too.
