/*
 * Turns packets from the MIDI services layer into Windows-style input callbacks, and Windows-style
 * output calls into packets and system-exclusive sends. An input is opened, given prepared headers
 * and started; the receiving thread then reports short messages at once and gathers
 * system-exclusive bytes into the headers in the order they were added. Output runs on the
 * caller's thread, and a long message is finished before its call returns unless it is held. The
 * header flags tell who has a buffer: it must be prepared before queueing and cannot be unprepared
 * while MHDR_INQUEUE is set.
 */
#include "WinMM.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "CoreMIDI.h"
#include "WinMMErrors.h"

// What an HMIDIIN points to, made by midiInOpen and deleted by midiInClose. The headers belong to
// the caller; only pointers are kept. `lock` covers the queue alone: `filling` and `inSysex` are
// used without it by the receiving thread, and by reset and close only once that thread has been
// cut off from the handle.
struct WinMMInput {
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    MIDIEndpointRef source = 0;
    MIDIINPROC callback = nullptr;
    DWORD_PTR instance = 0;
    std::atomic<bool> started{false};
    std::atomic<MIDITimeStamp> startTime{0};
    std::mutex lock;  // the added headers
    std::deque<MIDIHDR*> headers;
    bool inSysex = false;  // receiving thread only
    MIDIHDR* filling = nullptr;
};

// What an HMIDIOUT points to. `lock` guards `queued` and is held through a whole long send, so
// long messages on one handle go out one after another.
struct WinMMOutput {
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    MIDIEndpointRef destination = 0;
    HANDLE event = nullptr;
    std::mutex lock;
    MIDIHDR* queued = nullptr;  // a held long message
};

namespace {

// One switch for all outputs, read at each long message; turning it off does not release a message
// already held.
std::atomic<bool> holdLongOutput{false};

void nameOf(MIDIEndpointRef endpoint, char* out) {
    out[0] = 0;
    if (endpoint) MIDIObjectGetStringProperty(endpoint, kMIDIPropertyName, out, MAXPNAMELEN);
}

// Length with the status byte, by the MIDI standard: 0x90 gives 3, 0xC0 gives 2, 0xF8 gives 1. A
// data byte would also give 3, so callers sort those out first.
int shortLength(Byte status) {
    if (status < 0xC0) return 3;
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    if (status == 0xF2) return 3;
    return 1;
}

// The header being filled, or the next added one; null when none waits.
MIDIHDR* fillingHeader(WinMMInput* in) {
    if (in->filling) return in->filling;
    std::lock_guard<std::mutex> g(in->lock);
    if (in->headers.empty()) return nullptr;
    // From here the header is in `filling` and no longer in the queue, so reset and close have to
    // deal with both places.
    in->filling = in->headers.front();
    in->headers.pop_front();
    in->filling->dwBytesRecorded = 0;
    return in->filling;
}

// The flags change before the callback, so the callback may unprepare the header or add it again
// at once. Call it without `lock`: midiInAddBuffer takes that lock, and a callback adding a buffer
// would deadlock.
void handBack(WinMMInput* in, MIDIHDR* h) {
    h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    in->callback((HMIDIIN)in, MIM_LONGDATA, in->instance, (DWORD_PTR)h, 0);
}

// A system-exclusive byte into the header being filled; a full header or
// the closing 0xF7 hands it back.
void sysexByte(WinMMInput* in, Byte b, DWORD time) {
    MIDIHDR* h = fillingHeader(in);
    // With no header waiting the bytes are dropped, and the loss is reported once, at the closing
    // 0xF7. A header added meanwhile takes the bytes from there on.
    if (!h) {
        if (b == 0xF7) {
            in->inSysex = false;
            in->callback((HMIDIIN)in, MIM_LONGERROR, in->instance, 0, time);
        }
        return;
    }
    if (h->dwBytesRecorded < h->dwBufferLength) h->lpData[h->dwBytesRecorded++] = (char)b;
    if (b == 0xF7) in->inSysex = false;
    // A full header goes back while inSysex stays set, so the block runs on in the next one: 10
    // bytes into headers of 4 arrive as 4, 4 and 2.
    if (b == 0xF7 || h->dwBytesRecorded == h->dwBufferLength) {
        // Cleared before the callback, since the owner may reuse the header from then on; the next
        // byte fetches another.
        in->filling = nullptr;
        handBack(in, h);
    }
}

// Splits each packet into messages. The order of the tests matters: bytes of an open block first,
// then real-time bytes, then the end of a broken block, and only then new messages.
void readProc(const MIDIPacketList* list, void*, void* connection) {
    // The pointer given to MIDIPortConnectSource; the one given when the port was created is null
    // and unused.
    WinMMInput* in = (WinMMInput*)connection;
    if (!in->started.load()) return;
    const MIDIPacket* p = &list->packet[0];
    for (uint32_t k = 0; k < list->numPackets; k++, p = MIDIPacketNext(p)) {
        const MIDITimeStamp start = in->startTime.load();
        // A packet stamped before the start counts as 0 instead of wrapping round: with a start of
        // 1000, 1250 gives 250 and 900 gives 0.
        const DWORD time = (DWORD)(p->timeStamp > start ? p->timeStamp - start : 0);
        unsigned i = 0;
        while (i < p->length) {
            const Byte b = p->data[i];
            if (in->inSysex && (b < 0x80 || b == 0xF7)) {
                sysexByte(in, b, time);
                i++;
                continue;
            }
            // inSysex is left alone, so a clock byte in the middle of a block is reported and the
            // block carries on after it.
            if (b >= 0xF8) {  // real time, also inside a block
                in->callback((HMIDIIN)in, MIM_DATA, in->instance, b, time);
                i++;
                continue;
            }
            // The part received so far goes back without a closing 0xF7, its length in
            // dwBytesRecorded. The status byte itself is not used up here; the tests below handle
            // it.
            if (in->inSysex) {  // a status byte ends an unfinished block
                in->inSysex = false;
                if (in->filling) {
                    MIDIHDR* h = in->filling;
                    in->filling = nullptr;
                    handBack(in, h);
                }
            }
            // The 0xF0 is stored as well, so the headers hold the block with both its end marks.
            if (b == 0xF0) {
                in->inSysex = true;
                sysexByte(in, b, time);
                i++;
                continue;
            }
            // Running status is not followed: a short message must bring its own status byte.
            if (b < 0x80 || b == 0xF7) {  // a data byte without status
                in->callback((HMIDIIN)in, MIM_ERROR, in->instance, b, time);
                i++;
                continue;
            }
            const unsigned need = (unsigned)shortLength(b);
            DWORD message = b;
            unsigned n = 1;
            // Packs the data bytes above the status: 90 3C 64 becomes 0x643C90. The loop stops at
            // the packet's end or at another status byte, so 90 3C F8 reports 0x3C90 as MIM_ERROR.
            while (n < need && i + n < p->length && p->data[i + n] < 0x80) {
                message |= (DWORD)p->data[i + n] << (8 * n);
                n++;
            }
            in->callback((HMIDIIN)in, n == need ? MIM_DATA : MIM_ERROR, in->instance, message, time);
            // Only the bytes taken are skipped, so a status byte that cut the message short is
            // read next as a message of its own.
            i += n;
        }
    }
}

bool validHeader(const MIDIHDR* h, UINT size) { return h && size >= sizeof(MIDIHDR) && h->lpData; }

}  // namespace

MMRESULT winmmErrorText(MMRESULT error, char* text, UINT size) {
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    const char* t;
    switch (error) {
        case MMSYSERR_NOERROR: t = "The specified command was carried out."; break;
        case MMSYSERR_BADDEVICEID: t = "The specified device identifier is out of range."; break;
        case MMSYSERR_ALLOCATED: t = "The specified device is already in use."; break;
        case MMSYSERR_INVALHANDLE: t = "The specified device handle is invalid."; break;
        case MMSYSERR_NODRIVER: t = "There is no driver installed on your system."; break;
        case MMSYSERR_NOMEM: t = "There is not enough memory available for this task."; break;
        case MMSYSERR_INVALFLAG: t = "An invalid flag was passed to a system function."; break;
        case MMSYSERR_INVALPARAM: t = "An invalid parameter was passed to a system function."; break;
        case WAVERR_BADFORMAT: t = "The device does not support the specified waveform-audio format."; break;
        case MIDIERR_UNPREPARED:
        case WAVERR_UNPREPARED: t = "The header was not prepared."; break;
        case MIDIERR_STILLPLAYING:
        case WAVERR_STILLPLAYING: t = "A buffer is still in the queue."; break;
        case MIDIERR_NODEVICE: t = "No MIDI port was found."; break;
        // An unknown code is not a failure: it gets this text and MMSYSERR_NOERROR.
        default: t = "Undefined external error."; break;
    }
    // Cuts the text to fit and ends it with a zero, even for a size of 1.
    snprintf(text, size, "%s", t);
    return MMSYSERR_NOERROR;
}

// ---- input ----

UINT midiInGetNumDevs() { return (UINT)MIDIGetNumberOfSources(); }

MMRESULT midiInGetDevCapsA(UINT device, MIDIINCAPSA* caps, UINT size) {
    if (!caps || size < sizeof(MIDIINCAPSA)) return MMSYSERR_INVALPARAM;
    if (device >= midiInGetNumDevs()) return MMSYSERR_BADDEVICEID;
    // Everything but the name stays zero.
    memset(caps, 0, sizeof *caps);
    nameOf(MIDIGetSource(device), caps->szPname);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInGetErrorTextA(MMRESULT error, char* text, UINT size) { return winmmErrorText(error, text, size); }

MMRESULT midiInOpen(HMIDIIN* handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    // Only the bits of the callback kind are compared, so others such as MIDI_IO_STATUS are
    // accepted and ignored.
    if ((flags & 0x70000) != CALLBACK_FUNCTION || !callback) return MMSYSERR_INVALPARAM;
    if (device >= midiInGetNumDevs()) return MMSYSERR_BADDEVICEID;
    WinMMInput* in = new WinMMInput();
    in->callback = (MIDIINPROC)callback;
    in->instance = instance;
    in->source = MIDIGetSource(device);
    // The chain stops at the first failure. Disposing of the client also disposes of its port, so
    // the client is all that needs undoing, and only if it was made.
    if (MIDIClientCreate("Orv WinMM input", nullptr, nullptr, &in->client) != noErr ||
        MIDIInputPortCreate(in->client, "Input", readProc, nullptr, &in->port) != noErr ||
        MIDIPortConnectSource(in->port, in->source, in) != noErr) {
        if (in->client) MIDIClientDispose(in->client);
        delete in;
        return MIDIERR_NODEVICE;
    }
    *handle = in;
    // Runs on the caller's thread, after the handle is stored. Input stays silent until
    // midiInStart, because readProc drops packets while `started` is false.
    in->callback(in, MIM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!validHeader(header, size)) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!validHeader(header, size)) return MMSYSERR_INVALPARAM;
    // Covers a header waiting in the queue as well as one being filled, as both keep the flag
    // until they are handed back.
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!validHeader(header, size) || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    std::lock_guard<std::mutex> g(handle->lock);
    // Set under the same lock as the push; otherwise the receiving thread could finish the header
    // first and the flag would be set again behind it.
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    handle->headers.push_back(header);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    // Stored before `started`, so a packet let through by the flag is not timed from an earlier
    // start.
    handle->startTime.store(MIDIGetCurrentTime());
    handle->started.store(true);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    // Headers stay queued, and a read procedure already past its check still finishes its list;
    // only reset and close wait for it.
    handle->started.store(false);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->started.store(false);
    // Disconnecting waits for a running read procedure, so the headers are
    // ours alone afterwards; the source is connected again for a restart.
    MIDIPortDisconnectSource(handle->port, handle->source);
    std::deque<MIDIHDR*> back;
    {
        std::lock_guard<std::mutex> g(handle->lock);
        // The queue is emptied before any callback, so callbacks run without the lock, and a
        // header they add again lands in the new queue instead of being handed back in this loop.
        back.swap(handle->headers);
    }
    // The header being filled was added before those still waiting, so it goes back first and the
    // order of adding is kept.
    if (handle->filling) back.push_front(handle->filling);
    handle->filling = nullptr;
    handle->inSysex = false;
    for (MIDIHDR* h : back) handBack(handle, h);
    // `started` is still false, so nothing is reported until midiInStart.
    MIDIPortConnectSource(handle->port, handle->source, handle);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->started.store(false);
    // Comes before the fields are touched: once it returns no read procedure runs, so the queue
    // needs no lock and the handle can be deleted.
    MIDIClientDispose(handle->client);  // synchronous
    // The headers become free to unprepare but are neither marked done nor reported. An owner that
    // waits for MIM_LONGDATA has to call midiInReset first.
    for (MIDIHDR* h : handle->headers) h->dwFlags &= ~MHDR_INQUEUE;
    if (handle->filling) handle->filling->dwFlags &= ~MHDR_INQUEUE;
    handle->callback(handle, MIM_CLOSE, handle->instance, 0, 0);
    delete handle;
    return MMSYSERR_NOERROR;
}

// ---- output ----

void OrvWinMMHoldLongOutput(bool hold) { holdLongOutput.store(hold); }

UINT midiOutGetNumDevs() { return (UINT)MIDIGetNumberOfDestinations(); }

MMRESULT midiOutGetDevCapsA(UINT device, MIDIOUTCAPSA* caps, UINT size) {
    if (!caps || size < sizeof(MIDIOUTCAPSA)) return MMSYSERR_INVALPARAM;
    if (device != MIDI_MAPPER && device >= midiOutGetNumDevs()) return MMSYSERR_BADDEVICEID;
    memset(caps, 0, sizeof *caps);
    if (device == MIDI_MAPPER) snprintf(caps->szPname, MAXPNAMELEN, "Microsoft MIDI Mapper");
    else nameOf(MIDIGetDestination(device), caps->szPname);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutGetErrorTextA(MMRESULT error, char* text, UINT size) { return winmmErrorText(error, text, size); }

MMRESULT midiOutOpen(HMIDIOUT* handle, UINT device, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    const DWORD kind = flags & 0x70000;
    // Outputs report by event or not at all; a function callback is refused.
    if (kind != CALLBACK_NULL && kind != CALLBACK_EVENT) return MMSYSERR_INVALPARAM;
    const UINT count = midiOutGetNumDevs();
    // With two destinations, 0, 1 and MIDI_MAPPER open and 2 is out of range. With none, the
    // mapper fails with its own error, MIDIERR_NODEVICE.
    if (device == MIDI_MAPPER ? count == 0 : device >= count)
        return device == MIDI_MAPPER ? MIDIERR_NODEVICE : MMSYSERR_BADDEVICEID;
    WinMMOutput* out = new WinMMOutput();
    out->destination = MIDIGetDestination(device == MIDI_MAPPER ? 0 : device);
    out->event = kind == CALLBACK_EVENT ? (HANDLE)callback : nullptr;
    if (MIDIClientCreate("Orv WinMM output", nullptr, nullptr, &out->client) != noErr ||
        MIDIOutputPortCreate(out->client, "Output", &out->port) != noErr) {
        if (out->client) MIDIClientDispose(out->client);
        delete out;
        return MIDIERR_NODEVICE;
    }
    *handle = out;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    const Byte status = (Byte)(message & 0xFF);
    // Without a status byte of a short message nothing is sent.
    if (status < 0x80 || status == 0xF0 || status == 0xF7) return MMSYSERR_NOERROR;
    Byte packet[sizeof(MIDIPacketList) + 16];
    MIDIPacketList* list = (MIDIPacketList*)packet;
    // The reverse of the packing in readProc: 0x643C90 gives 90 3C 64. shortLength decides how
    // many are sent, so the third byte is ignored for a 0xC0 message.
    const Byte bytes[3] = {status, (Byte)(message >> 8), (Byte)(message >> 16)};
    MIDIPacketListAdd(list, sizeof packet, MIDIPacketListInit(list), 0, (unsigned long)shortLength(status), bytes);
    return MIDISend(handle->port, handle->destination, list) == noErr ? MMSYSERR_NOERROR : MIDIERR_NODEVICE;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!validHeader(header, size)) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!validHeader(header, size)) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The layer below sends at once, so a long message is done on return
// unless long output is held.
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!validHeader(header, size) || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    std::lock_guard<std::mutex> g(handle->lock);
    // At most one message is held per handle; the next is refused, its flags unchanged, until
    // midiOutReset.
    if (handle->queued) return MIDIERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    if (holdLongOutput.load()) {
        // Stays MHDR_INQUEUE, and the event is not set, until midiOutReset takes it back.
        handle->queued = header;
        return MMSYSERR_NOERROR;
    }
    MIDISysexSendRequest request{};
    request.destination = handle->destination;
    request.data = (const Byte*)header->lpData;
    request.bytesToSend = header->dwBufferLength;
    OSStatus status = MIDISendSysex(&request);
    // Marked done even when the send failed, so an owner waiting on the event is not left hanging;
    // the failure shows only in the result. The flags come before the event, so the woken thread
    // finds them final.
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    if (handle->event) SetEvent(handle->event);
    return status == noErr ? MMSYSERR_NOERROR : MIDIERR_NODEVICE;
}

MMRESULT midiOutReset(HMIDIOUT handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> g(handle->lock);
    // A held message is marked done and signalled although its bytes were not sent. With none
    // held, nothing changes and the event is not set.
    if (MIDIHDR* h = handle->queued) {
        handle->queued = nullptr;
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        if (handle->event) SetEvent(handle->event);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    {
        // The inner block releases the lock before the handle, which contains it, is deleted. On
        // MIDIERR_STILLPLAYING the handle remains open and usable.
        std::lock_guard<std::mutex> g(handle->lock);
        if (handle->queued) return MIDIERR_STILLPLAYING;
    }
    MIDIClientDispose(handle->client);
    delete handle;
    return MMSYSERR_NOERROR;
}
