/*
 * Opens, feeds and closes the WinMM devices behind the MIDI objects and turns WinMM error codes
 * into thrown texts. Input arrives in a driver callback, which passes short messages and filled
 * system-exclusive blocks to the shared handlers and leaves its own errors in atomics; the next
 * kin or conversate throws a driver error found there. Output goes straight to the device, and a
 * long message holds the caller until the driver is done with the bytes. Changing the port of an
 * open device closes and reopens it.
 */
#include "MidiWin.h"

#include <cstring>
#include <vector>

#include "ObjectHelpers.h"
#include "Tables.h"

namespace win {

namespace {

const char* const NOT_STARTED = "MidiOut:: you have to start this device before you can play MIDI.";

}  // namespace

// ---- input ----

MidiInDevice::MidiInDevice() {
    memset(headers, 0, sizeof headers);
    memset(blocks, 0, sizeof blocks);
}

// The driver holds this object's address and its header blocks, so the device is closed before
// they go.
MidiInDevice::~MidiInDevice() { close(); }

int MidiInDevice::numberofdevices() { return (int)midiInGetNumDevs(); }

// `out` needs room for 256 characters; it stays empty when the index is out of range or the driver
// gives no capabilities.
void MidiInDevice::devicename(unsigned index, char* out) {
    out[0] = 0;
    MIDIINCAPSA caps;
    if (index < midiInGetNumDevs() && midiInGetDevCapsA(index, &caps, sizeof caps) == MMSYSERR_NOERROR)
        snprintf(out, 256, "%s", caps.szPname);
}

// The number is checked before selectedPort changes, so a refused port leaves the present one in
// use.
void MidiInDevice::setport(unsigned port) {
    if ((int)port < 0 || port >= midiInGetNumDevs()) throw "midiIn: that devicenumber does not exist on this system.";
    selectedPort = (int)port;
    if (isOpen) {
        close();
        open();
    }
}

// Also gives back a device that open set up only in part: isOpen is still 0 then, so close would
// return without releasing it.
void MidiInDevice::fail(MMRESULT result) {
    char text[256];
    midiInGetErrorTextA(result, text, sizeof text);
    if (handle) {
        midiInReset(handle);
        midiInClose(handle);
        handle = nullptr;
    }
    isOpen = 0;
    throw orv::formatText("midiIn:: %s", text);
}

void MidiInDevice::open() {
    if (isOpen) close();
    MMRESULT r = midiInOpen(&handle, (UINT)selectedPort, (DWORD_PTR)&MidiInDevice::callback, (DWORD_PTR)this,
                            CALLBACK_FUNCTION | MIDI_IO_STATUS);
    if (r != MMSYSERR_NOERROR) {
        handle = nullptr;
        fail(r);
    }
    for (int i = 0; i < HEADERS; i++) {
        MIDIHDR& h = headers[i];
        memset(&h, 0, sizeof h);
        h.lpData = blocks[i];
        h.dwBufferLength = BLOCK;
        h.dwUser = (DWORD_PTR)i;
        h.dwFlags = 0;
        // A header must be prepared before the driver takes it, and the buffers are queued before
        // midiInStart so that the first system-exclusive data finds a place.
        if ((r = midiInPrepareHeader(handle, &h, sizeof h)) != MMSYSERR_NOERROR) fail(r);
        if ((r = midiInAddBuffer(handle, &h, sizeof h)) != MMSYSERR_NOERROR) fail(r);
    }
    if ((r = midiInStart(handle)) != MMSYSERR_NOERROR) fail(r);
    isOpen = 1;
}

void MidiInDevice::close() {
    if (!isOpen) return;
    midiInReset(handle);
    midiInClose(handle);  // no callback runs after it
    handle = nullptr;
    isOpen = 0;
}

void MidiInDevice::callback(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
    if (param1 == 254) return;  // active sensing
    ((MidiInDevice*)instance)->MidiInProc(kind, param1, param2);
}

// Runs in the driver's callback, so its own errors are stored in atomics for the patch's side to
// pick up.
void MidiInDevice::MidiInProc(UINT kind, DWORD_PTR param1, DWORD_PTR param2) {
    switch (kind) {
        case MIM_DATA:
        case MIM_MOREDATA: MidiShortInput((uint32_t)param1, (uint32_t)param2); break;
        case MIM_LONGDATA: {
            MIDIHDR* h = (MIDIHDR*)param1;
            // A buffer can come back empty, for instance after a reset; then there is nothing to
            // pass on.
            if (h->dwBytesRecorded) MidiLongInput(h->lpData, h->dwBytesRecorded);
            h->dwFlags = 0;
            MMRESULT r = midiInPrepareHeader(handle, h, sizeof *h);
            if (r == MMSYSERR_NOERROR) r = midiInAddBuffer(handle, h, sizeof *h);
            callbackResult.store(r);
            break;
        }
        case MIM_ERROR: driverError.store(1); break;
        default: break;
    }
}

void midiIn::setport(unsigned port) {
    MidiInDevice::setport(port);
    shownPort = (int)port;
}

bool midiIn::kin(float value, unsigned port) {
    bool result = MidiInDevice::kin(value, port);
    // The exchange clears the flag, so one error is thrown once; the result of the shared kin is
    // then lost.
    if (driverError.exchange(0))
        throw "midiIn:: received wrong MIDI (probably continues messages)- start midiIn, then send a 'systemReset' "
              "message (or turn your device off&on).";
    return result;
}

// "setport 2" selects port 2, while "setport x" has no number and changes nothing. Neither reaches
// the shared conversate, but a pending driver error is still thrown after the port has changed.
bool midiIn::conversate(char* text) {
    if (!text || text[0] == '_') return false;
    if (strncmp(text, "setport ", 8) == 0) {
        char* end = nullptr;
        long n = strtol(text + 8, &end, 10);
        if (end != text + 8) {
            if (n < 0 || n > 0x7FFFFFFF) throw "midiIn: that devicenumber does not exist on this system.";
            setport((unsigned)n);
        }
    }
    if (driverError.exchange(0))
        throw "midiIn:: received wrong midi, probably following continuous messages - start midiIn, then turn your "
              "device off and on.";
    if (strncmp(text, "setport ", 8) == 0) return false;
    return MidiInDevice::conversate(text);
}

// WinMM packs a clock as the status byte alone, so the whole value is 248;
// the shared filter, which reads the status byte, then has nothing left.
void midiIn::MidiShortInput(uint32_t message, uint32_t time) {
    if (clockFilter && message == 248) return;
    ::midiIn::MidiShortInput(message, time);
}

// ---- output ----

MidiOutDevice::MidiOutDevice() {
    isOpen = 0;
    // A manual-reset event: it stays signalled until ResetEvent, so a block that finishes before
    // the wait begins is not missed.
    doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    memset(&sysexHeader, 0, sizeof sysexHeader);
}

// The driver signals doneEvent for an open device, so the handle is closed after the device.
MidiOutDevice::~MidiOutDevice() {
    close();
    CloseHandle(doneEvent);
}

int MidiOutDevice::numberofdevices() { return (int)midiOutGetNumDevs(); }

void MidiOutDevice::devicename(unsigned index, char* out) {
    out[0] = 0;
    MIDIOUTCAPSA caps;
    if (index < midiOutGetNumDevs() && midiOutGetDevCapsA(index, &caps, sizeof caps) == MMSYSERR_NOERROR)
        snprintf(out, 256, "%s", caps.szPname);
}

void MidiOutDevice::setport(unsigned port) {
    // As a signed number 4294967295 becomes -1, the MIDI mapper, which needs no entry in the
    // device list.
    const int n = (int)port;
    if (n < -1 || n >= (int)midiOutGetNumDevs()) throw "MidiOut:: this devicenumber doesn't exist.";
    device = n;
    if (isOpen) {
        close();
        open();
    }
}

void MidiOutDevice::fail(MMRESULT result) {
    lastResult = result;
    char text[256];
    midiOutGetErrorTextA(result, text, sizeof text);
    throw orv::formatText("midiOut:: %s", text);
}

void MidiOutDevice::open() {
    if (isOpen) return;
    MMRESULT r = midiOutOpen(&handle, (UINT)device, (DWORD_PTR)doneEvent, 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) {
        handle = nullptr;
        fail(r);
    }
    isOpen = 1;
}

void MidiOutDevice::close() {
    if (!isOpen) return;
    midiOutReset(handle);
    midiOutClose(handle);
    handle = nullptr;
    isOpen = 0;
}

// A note-on lying in memory as the bytes 90 3C 64 00 goes out as 0x00643C90, with the status in
// the low byte.
void MidiOutDevice::MidiShortOutput(uint32_t message) {
    if (!isOpen) throw NOT_STARTED;
    DWORD packed;
    memcpy(&packed, &message, 4);  // the value's bytes in memory order are the WinMM packing
    if ((lastResult = midiOutShortMsg(handle, packed)) != MMSYSERR_NOERROR) fail(lastResult);
}

void MidiOutDevice::MidiLongOutput(const char* data, unsigned long length) {
    if (!isOpen) throw NOT_STARTED;
    if (length == 0 || length > 0xFFFFFFFFul) return;
    memset(&sysexHeader, 0, sizeof sysexHeader);
    sysexHeader.lpData = (char*)data;
    sysexHeader.dwBufferLength = sysexHeader.dwBytesRecorded = (DWORD)length;
    sysexHeader.dwFlags = 0;
    if ((lastResult = midiOutPrepareHeader(handle, &sysexHeader, sizeof sysexHeader)) != MMSYSERR_NOERROR)
        fail(lastResult);
    // Clears what opening the device or an earlier block left signalled; otherwise the wait below
    // could end before this block is sent.
    ResetEvent(doneEvent);
    if ((lastResult = midiOutLongMsg(handle, &sysexHeader, sizeof sysexHeader)) != MMSYSERR_NOERROR) {
        midiOutUnprepareHeader(handle, &sysexHeader, sizeof sysexHeader);
        fail(lastResult);
    }
    if (!(sysexHeader.dwFlags & MHDR_DONE)) {
        // Five milliseconds for each byte, so 1000 bytes may take 5 seconds. The cap stays below
        // 0xFFFFFFFF, which Win32 reads as an endless wait.
        const unsigned long long wait = 5ull * length;
        DWORD w = WaitForSingleObject(doneEvent, wait < 0xFFFFFFF0ull ? (DWORD)wait : 0xFFFFFFF0u);
        if (w == WAIT_FAILED) {
            // The bytes belong to the caller once this returns: the output
            // hands the header back before the throw.
            midiOutReset(handle);
            midiOutUnprepareHeader(handle, &sysexHeader, sizeof sysexHeader);
            throw "sending sysex: out of time.";
        }
        // Too slow: the reset makes the driver give the block up, so that the header can be
        // unprepared. The caller gets no error.
        if (w == WAIT_TIMEOUT) midiOutReset(handle);
    }
    midiOutUnprepareHeader(handle, &sysexHeader, sizeof sysexHeader);
}

midiOut::midiOut() {
    port = -1;
    blocked = 0;
}

// `port` follows only after the device class has accepted the number, so a throw leaves it as it
// was.
void midiOut::setport(unsigned p) {
    MidiOutDevice::setport(p);
    port = (int)p;
}

void midiOut::sendShort(uint32_t message) { MidiShortOutput(message); }

void midiOut::sendLong(const unsigned char* bytes, unsigned long count) {
    MidiLongOutput(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace win
