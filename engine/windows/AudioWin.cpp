/*
 * Plays and records sound through MME, DirectSound or ASIO devices, with at most one output and
 * one input object at a time. A port number is turned into a kind and a device by Numbering, and
 * setport() stores both for the next open(). open() copies kind to runningKind, which aprocess()
 * and close() follow, so a new choice does not disturb a running device. aprocess() converts
 * between the engine's float blocks and 16-bit device buffers, whose lengths need not match, and
 * waits a bounded time for the device. ASIO streams run through ASIOcenter, which is given the
 * wishes of streamWish() and whose buffers arrive by handOver().
 */
#include "AudioWin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioController.h"
#include "AudioObjects.h"
#include "ObjectHelpers.h"

namespace win {

// Set by a constructor, cleared by the destructor or by a constructor that fails midway.
std::atomic<bool> audioOut::instanciated{false};
std::atomic<bool> audioIn::instanciated{false};

namespace {

DirectSoundTable dsTable;
bool dsTableRead = false;

// Returning FALSE ends the enumeration, here once the table is full. DirectSound passes a null
// guid for its default device; it is stored as an all-zero GUID, which isNullGuid() recognises
// when the device is opened.
BOOL addDirectSoundDevice(GUID* guid, const char* description, const char*, void* context) {
    DirectSoundTable* t = static_cast<DirectSoundTable*>(context);
    if (t->count >= DirectSoundTable::CAPACITY) return FALSE;
    DirectSoundTable::Entry& e = t->entries[t->count++];
    e.guid = guid ? *guid : GUID{};
    snprintf(e.description, sizeof e.description, "%s", description ? description : "");
    return t->count < DirectSoundTable::CAPACITY;
}

bool isNullGuid(const GUID& g) {
    static const GUID none{};
    return memcmp(&g, &none, sizeof g) == 0;
}

// The ports after the default port 0: MME devices, DirectSound table
// entries from 1 (entry 0 is the DirectSound default), then the audio
// controller's (ASIO) devices.
struct Numbering {
    // With 2 MME devices, 3 DirectSound ports and 1 ASIO device, count() is 7: ports 1 and 2 are
    // MME devices 0 and 1, ports 3 to 5 are DirectSound entries 1 to 3, and port 6 is ASIO device
    // 0.
    unsigned mme, directSound, asio;
    unsigned count() const { return 1 + mme + directSound + asio; }
    // Port n from 1: its kind and device within the kind.
    bool select(unsigned n, int& kind, int& device) const {
        // Port 0 is refused too, as it stands for no fixed device; devicename() and setport() deal
        // with it before they call this.
        if (n == 0 || n >= count()) return false;
        n -= 1;
        if (n < mme) {
            kind = MME;
            device = (int)n;
        } else if ((n -= mme) < directSound) {
            kind = DIRECTSOUND;
            device = (int)n + 1;
        } else {
            kind = ASIO;
            device = (int)(n - directSound);
        }
        return true;
    }
};

// With no DirectSound device there is no entry after the default one.
unsigned directSoundPorts() {
    // The table's count includes the default entry, so 4 entries give 3 ports.
    const int d = directSoundDevices().count;
    return d > 1 ? (unsigned)d - 1 : 0;
}

Numbering numberingOf(bool output) {
    // The counts are asked anew on each call, so a port number holds only as long as the set of
    // devices does not change. Inputs get no DirectSound ports.
    const unsigned asio = (unsigned)ASIOcenter.numberofdevices();
    return output ? Numbering{waveOutGetNumDevs(), directSoundPorts(), asio} : Numbering{waveInGetNumDevs(), 0, asio};
}

// An ASIO device's name, with "ASIO: " in front unless it says so itself.
void asioName(unsigned device, char* out) {
    // `out` must hold 2048 bytes, the limit given to snprintf.
    char name[sizeof(AudioDeviceInfo::name)];
    ASIOcenter.devicename(device, name);
    snprintf(out, 2048, strncmp(name, "ASIO", 4) == 0 ? "%s" : "ASIO: %s", name);
}

// A protocol number as a port or device index: negatives name none.
unsigned indexOf(long n) { return n < 0 || n > 0x7FFFFFFF ? 0xFFFFFFFFu : (unsigned)n; }

// The buffer count of "setbuf": held within 2 to 40, and at most 40 for
// ASIO, where 0 lets the driver choose.
unsigned heldBuffers(long long n, int kind) {
    // A request for 50 is held to 40 for each kind; 1 becomes 2 for a wave or DirectSound device
    // but stays 1 for ASIO.
    if (kind == ASIO) return (unsigned)std::clamp(n, 0LL, (long long)WaveBuffers::MOST);
    return (unsigned)std::clamp(n, 2LL, (long long)WaveBuffers::MOST);
}

WAVEFORMATEX formatOf(const AudioDeviceSettings& s) {
    WAVEFORMATEX f{WAVE_FORMAT_PCM, (WORD)s.channels, (DWORD)s.sampleRate, 0,
                   (WORD)(s.channels * s.bitsPerSample / 8), (WORD)s.bitsPerSample, 0};
    // Needs nBlockAlign from the line above: two 16-bit channels make 4 bytes a frame, so 44100
    // frames a second make 176400 bytes.
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    return f;
}

// One device buffer's duration, rounded up.
DWORD bufferMsOf(unsigned samples, unsigned channels, unsigned rate) {
    // `samples` counts all channels together: 1024 samples in 2 channels at 44100 are 512 frames,
    // 11 whole milliseconds, plus 1 gives 12. Zero channels count as one, and a zero rate avoids
    // the division.
    return rate ? (DWORD)((unsigned long long)samples / (channels ? channels : 1) * 1000 / rate + 1) : 12;
}

bool anyDone(WaveBuffers& h) {
    for (unsigned i = 0; i < h.count; i++)
        if (h[i].dwFlags.load() & WHDR_DONE) return true;
    return false;
}

}  // namespace

const DirectSoundTable& directSoundDevices() {
    // The table is read at the first request and kept; later requests see the same entries until
    // readDirectSoundDevices() is called again.
    if (!dsTableRead) readDirectSoundDevices();
    return dsTable;
}

void readDirectSoundDevices() {
    // The callback appends, so a repeated read must start from an empty table.
    dsTable.count = 0;
    DirectSoundEnumerateA(addDirectSoundDevice, &dsTable);
    dsTableRead = true;
}

// Makes room for the largest buffer count at once, so reset() can change the count without
// allocating. The old memory is freed, so the device must not hold any of these buffers at that
// moment.
void WaveBuffers::size(unsigned samples) {
    length = samples;
    this->samples.reset(new int16_t[(size_t)MOST * samples]());
}

void WaveBuffers::reset(unsigned n) {
    // Points each header in use at its own stretch of the sample memory and wipes what the last
    // run left; size() must have run before.
    count = std::min(n, MOST);
    memset(samples.get(), 0, (size_t)count * length * sizeof(int16_t));
    for (unsigned i = 0; i < count; i++) {
        WAVEHDR& h = headers[i];
        h.lpData = (char*)data(i);
        h.dwBufferLength = length * sizeof(int16_t);
        h.dwBytesRecorded = 0;
        h.dwUser = 0;
        h.dwLoops = 0;
        h.lpNext = nullptr;
        h.reserved = 0;
        h.dwFlags.store(WHDR_DONE);  // the first writes do not wait
    }
}

// ---------------------------------------------------------------- both

int AudioDeviceObject::numberofdevices() { return (int)numberingOf(output).count(); }

// An unknown port, or a device that does not answer, leaves the text empty. The buffer must hold
// 2048 bytes.
void AudioDeviceObject::devicename(unsigned n, char* out) {
    int k, device;
    out[0] = 0;
    if (n == 0) {
        orv::writeText(out, "Default device");
    } else if (!numberingOf(output).select(n, k, device)) {
        return;
    } else if (k == DIRECTSOUND) {
        snprintf(out, 2048, "DS: %s", directSoundDevices().entries[device].description);
    } else if (k == ASIO) {
        asioName((unsigned)device, out);
    } else if (output) {
        WAVEOUTCAPSA caps;
        if (waveOutGetDevCapsA((UINT)device, &caps, sizeof caps) == MMSYSERR_NOERROR)
            snprintf(out, 2048, "%s", caps.szPname);
    } else {
        WAVEINCAPSA caps;
        if (waveInGetDevCapsA((UINT)device, &caps, sizeof caps) == MMSYSERR_NOERROR)
            snprintf(out, 2048, "%s", caps.szPname);
    }
}

// Port 0 is the first ASIO device, with the driver's own buffer count, when
// there is one; else MME's default device.
void AudioDeviceObject::setport(unsigned n) {
    // A port out of range throws before any field changes, so the earlier choice stays in force.
    const Numbering ports = numberingOf(output);
    if (n >= ports.count())
        throw output ? "audioOut:: the selected port does not exist on this system."
                     : "audioIn:: the selected port does not exist on this system.";
    port = n;
    // Device -1 means the system's default: the wave opens turn a negative device into
    // WAVE_MAPPER.
    int k = MME, device = -1;
    if (n != 0) {
        ports.select(n, k, device);
    } else if (ports.asio > 0) {
        k = ASIO;
        device = 0;
        storeBuffers(0);
    }
    kind = k;
    settings.device = device;
}

// Zero asks for the kind's default, so the port must be chosen first: an MME input gets 10 and an
// ASIO device 0.
void AudioDeviceObject::setbuf(int n) { storeBuffers(heldBuffers(n == 0 ? defaultBuffers() : n, kind)); }

bool AudioDeviceObject::deviceCommand(char* text, unsigned& ports) {
    long n;
    // "getname" is the one command that returns true: its answer overwrites the command in `text`.
    // The others act on the object and return false.
    if (audioDevices::numberAfter(text, "getname ", n)) {
        devicename(indexOf(n), text);
        return true;
    }
    if (audioDevices::numberAfter(text, "setport ", n)) {
        setport(indexOf(n));
    } else if (!audioDevices::numberAfter(text, "setbuf ", n)) {
        audioDevices::stepChannels(text, ports);
    } else if (n >= 0) {
        // Only counts from 0 up go through setbuf(). A negative one is added to the default
        // instead: "setbuf -5" on an MME input stores 10 + 5 = 15.
        setbuf((int)std::min(n, 0x7FFFFFFFL));
    } else {
        // The kind's default plus |n|.
        storeBuffers(heldBuffers((long long)defaultBuffers() - (long long)n, kind));
    }
    return false;
}

void AudioDeviceObject::streamOpen(bool open) {
    if (open) {
        runningKind = ASIO;
        isOpen = 1;
    } else if (runningKind == ASIO) {
        // The end of an ASIO stream must not mark a wave or DirectSound device as closed while
        // this object has it open.
        isOpen = 0;
    }
}

// ---------------------------------------------------------------- audioOut

audioOut::audioOut() : AudioDeviceObject(true) {
    // exchange() tests and sets in one step. On this throw the flag stays set, since it belongs to
    // the object that already exists.
    if (instanciated.exchange(true))
        throw "you can only have one audioOut - select the existing object and press PAGE_UP to get more inputs.";
    try {
        const char* os = getenv("OS");
        isNT = os && strstr(os, "NT");  // known before the port is chosen
        ains = 2;
        // Dated a second back, so that conversate() does not take a new object for one that is
        // playing.
        lastWriteTime = timeGetTime() - 1000;
        // The order matters: setport() settles the kind, from which setbuf(0) takes its default
        // count.
        setport(0);
        setbuf(0);
        setDeviceBuffer(512);
    } catch (...) {
        instanciated = false;
        throw;
    }
    // Registered last, so ASIOcenter never holds a pointer to an object whose constructor failed.
    ASIOcenter.audioOutObject = this;
}

audioOut::~audioOut() {
    // An exception leaving a destructor would end the program, so errors of the close are dropped.
    try {
        close();
    } catch (...) {
    }
    if (ASIOcenter.audioOutObject == this) ASIOcenter.audioOutObject = nullptr;
    instanciated = false;
}

// On Windows NT the multimedia output gives way to the default DirectSound device.
void audioOut::setport(unsigned n) {
    // The base method has already stored the port, and the switch to DirectSound is complete
    // before the throw below. That throw is therefore only a warning: the object remains usable on
    // the default DirectSound device.
    AudioDeviceObject::setport(n);
    if (!isNT || kind != MME) return;
    kind = DIRECTSOUND;
    settings.device = -1;
    storeBuffers(9);
    if (n != 0)
        throw "audioOut:: warning: you have selected a multimedia output port, which is disabled in Windows NT "
              "based systems in Orv - select a DirectSound (DS:) or ASIO (ASIO) driver instead.";
}

unsigned audioOut::defaultBuffers() const {
    if (kind == DIRECTSOUND) return 9;
    if (kind == MME) return isNT ? 9 : 20;
    return 0;
}

// The count is kept twice: openWave() and streamWish() read settings.buffers, while
// openDirectSound() reads bufferCountCopy.
void audioOut::storeBuffers(unsigned count) {
    settings.buffers = (int32_t)count;
    bufferCountCopy = count;
}

// Frames are stereo and 16-bit: 512 frames are 2048 bytes or 1024 samples. dropBuffer has the same
// size because a whole block is written there when the device has no buffer free.
void audioOut::setDeviceBuffer(unsigned frames) {
    bufferBytes = frames * 4;
    deviceBuffer.reset(new int16_t[frames * 2]());
    dropBuffer.reset(new int16_t[frames * 2]());
    settings.bufferLength = (int32_t)(frames * 2);
    headers.size(frames * 2);
}

void audioOut::open() {
    if (isOpen) return;
    runningKind = kind;
    writePosition = 0;
    wait.reset();
    if (kind == ASIO) {
        ASIOcenter.open();
        // ASIOcenter.open() returns no result here, so its own flag tells whether a stream runs.
        isOpen = ASIOcenter.isOpen.load() != 0;
    } else if (kind == MME) {
        openWave();
    } else {
        openDirectSound();
    }
}

void audioOut::openWave() {
    blockSamples = (unsigned)settings.bufferLength;
    // The device runs on this copy; later changes to settings wait for the next open.
    active = settings;
    const WAVEFORMATEX f = formatOf(active);
    wait.bufferMs = bufferMsOf(blockSamples, f.nChannels, f.nSamplesPerSec);
    auto fail = [this](MMRESULT r) {
        // Closes before asking for the text, so the object is back in its closed state when the
        // exception leaves.
        close();
        char text[256];
        waveOutGetErrorTextA(r, text, sizeof text);
        throw orv::formatText("audioOut:: %s", text);
    };
    result = waveOutOpen(&handle, active.device < 0 ? WAVE_MAPPER : (UINT)active.device, &f, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        // Keeps close() from resetting and closing a handle that was never opened.
        handle = nullptr;
        fail(result);
    }
    headers.reset(heldBuffers(active.buffers, MME));
    for (unsigned i = 0; i < headers.count; i++)
        if ((result = waveOutPrepareHeader(handle, &headers[i], sizeof(WAVEHDR))) != MMSYSERR_NOERROR) fail(result);
    header = 0;
    bufferHeld = false;
    writeBuffer = headers.data(0);
    isOpen = 1;
}

void audioOut::openDirectSound() {
    // aprocess() makes the same test before calling open(), which spares it an exception on each
    // block at other rates.
    if (sampleRate != 44100)
        throw "audioOut:: warning: you have selected a DirectSound device; currently only 44100 kHz is supported for "
              "DirectSound.";
    dsBuffers = heldBuffers(bufferCountCopy, DIRECTSOUND);
    // DirectSound blocks are gathered in deviceBuffer and copied into the ring once full, whereas
    // MME fills the device's buffers directly.
    writeBuffer = deviceBuffer.get();
    blockSamples = (unsigned)settings.bufferLength;
    wait.bufferMs = bufferMsOf(blockSamples, waveFormat.nChannels, waveFormat.nSamplesPerSec);
    const DirectSoundTable& t = directSoundDevices();
    const int d = settings.device;
    // Null selects the default device; it is used for a negative device, one beyond the table and
    // an entry stored without a GUID.
    const GUID* guid = d >= 0 && d < t.count && !isNullGuid(t.entries[d].guid) ? &t.entries[d].guid : nullptr;
    auto fail = [this](const char* text) {
        // Can be called at each stage, since closeDirectSound() skips the objects not yet created.
        closeDirectSound();
        throw text;
    };
    if (DirectSoundCreate(guid, &directSound, nullptr) != DS_OK) {
        directSound = nullptr;
        throw "audioOut:: DirectX: could not open that device.";
    }
    // DirectSound lets the primary buffer's format be set only at priority level or above, so this
    // must come before SetFormat().
    if (directSound->SetCooperativeLevel(GetForegroundWindow(), DSSCL_EXCLUSIVE) != DS_OK)
        fail("audioOut:: DirectX: could not lock that device.");
    const DSBUFFERDESC primaryDescription{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr};
    if (directSound->CreateSoundBuffer(&primaryDescription, &primary, nullptr) != DS_OK)
        fail("audioOut:: DirectX: could not open this device correctly.");
    if (primary->SetFormat(&waveFormat) != DS_OK)
        fail("audioOut:: DirectX: could not set the samplerate and bitlength for this device.");
    // The ring holds a whole number of blocks: 9 of 2048 bytes make 18432.
    ringBytes = bufferBytes * dsBuffers;
    DSBUFFERDESC ring{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, ringBytes, 0, &waveFormat};
    if (directSound->CreateSoundBuffer(&ring, &secondary, nullptr) != DS_OK)
        fail("audioOut:: DirectX: could not initialise this device correctly.");
    void* all = nullptr;
    DWORD allBytes = 0;
    if (secondary->Lock(0, ringBytes, &all, &allBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER) != DS_OK)
        fail("audioOut:: DirectX: could not open this device correctly.");
    // The ring starts looping before the first block arrives, so it must begin as silence.
    memset(all, 0, allBytes);
    writeCursor = 0;
    if (secondary->Unlock(all, allBytes, nullptr, 0) != DS_OK || secondary->Play(0, 0, DSBPLAY_LOOPING) != DS_OK)
        fail("audioOut:: DirectX: could not open this device correctly.");
    isOpen = 1;
}

void audioOut::close() {
    if (runningKind == ASIO) {
        if (isOpen) ASIOcenter.close();
    } else if (handle) {
        // Until one buffer is done, or not at all when the device stopped taking them.
        const DWORD start = timeGetTime();
        while (!wait.isStopped() && !anyDone(headers) && timeGetTime() - start < DeviceWait::BOUND_MS) Sleep(1);
        // The reset makes the device give all its buffers back; a buffer still queued could not be
        // unprepared, and the device could not be closed.
        waveOutReset(handle);
        for (unsigned i = 0; i < headers.count; i++) waveOutUnprepareHeader(handle, &headers[i], sizeof(WAVEHDR));
        waveOutClose(handle);
        handle = nullptr;
    } else {
        closeDirectSound();
    }
    bufferHeld = false;
    isOpen = 0;
}

void audioOut::closeDirectSound() {
    if (secondary) {
        // Stopped before its release, and both sound buffers are released before the device object
        // that created them. Nulled pointers make a second call do nothing.
        secondary->Stop();
        secondary->Release();
        secondary = nullptr;
    }
    if (primary) primary->Release();
    primary = nullptr;
    if (directSound) directSound->Release();
    directSound = nullptr;
}

void audioOut::aprocess(const float** in, float**) {
    // A wave or DirectSound device is opened by the first block that needs it, and again after
    // conversate() has closed it. ASIO is not opened from here.
    if (!isOpen && kind != ASIO) {
        writePosition = 0;
        if (kind != DIRECTSOUND || sampleRate == 44100) {
            try {
                open();
            } catch (...) {
                // The block is dropped; the next one tries again.
            }
        }
    }
    if (!isOpen) return;
    if (runningKind == ASIO) {
        silencePending = 0;
        // asioBuffer is null outside a handed-over block, and the sound is then dropped.
        if (asioBuffer) audioDevices::writeChannels(in, ains, asioBuffer, deviceChannels, buffersize);
        return;
    }
    // conversate() measures the idle time from here.
    lastWriteTime = timeGetTime();
    const float* left = in[0];
    const float* right = in[1];
    for (unsigned f = 0; f < buffersize;) {
        // Asked once at the start of each device block. If none comes free in time, the block goes
        // to dropBuffer and writeWave() discards it.
        if (writePosition == 0 && runningKind == MME && !bufferHeld) takeBuffer();
        // The smaller of what the engine still has and what the device block can take. With 64
        // frames to write and writePosition at 1000 of 1024 samples, 12 frames complete the block
        // and 52 start the next.
        const unsigned n = std::min(buffersize - f, (blockSamples - writePosition) / 2);
        int16_t* d = writeBuffer + writePosition;
        for (unsigned k = 0; k < n; k++) {
            d[2 * k] = toSample(left[f + k]);
            d[2 * k + 1] = toSample(right[f + k]);
        }
        f += n;
        writePosition += 2 * n;
        if (writePosition >= blockSamples) {
            writePosition = 0;
            if (runningKind == MME) writeWave();
            else writeDirectSound();
        }
    }
    wait.reportOnce("audioOut:: the sound device takes no more sound; blocks are dropped until it takes them again.");
}

// A buffer is filled only once the device has handed it back.
void audioOut::takeBuffer() {
    WAVEHDR& h = headers[header];
    bufferHeld = wait.until([&h] { return (h.dwFlags.load() & WHDR_DONE) != 0; });
    // Cleared while the buffer is filled; the device sets it again when it has played the buffer.
    if (bufferHeld) h.dwFlags.fetch_and(~WHDR_DONE);
    writeBuffer = bufferHeld ? headers.data(header) : dropBuffer.get();
}

void audioOut::writeWave() {
    if (!bufferHeld) return;  // the block is dropped
    result = waveOutWrite(handle, &headers[header], sizeof(WAVEHDR));
    // Buffers are used in a fixed circle, so the next one is the one that was handed over longest
    // ago.
    header = (header + 1) % headers.count;
    bufferHeld = false;
}

void audioOut::writeDirectSound() {
    // A device that failed: the block is skipped, and takes its time so that
    // the engine's loop does not run on unpaced.
    auto skip = [this] { Sleep(wait.bufferMs); };
    DWORD status = 0, play = 0, written = 0;
    if (secondary->GetStatus(&status) != DS_OK) return skip();
    // A lost buffer must be restored, rewound and started again before it can take sound.
    if ((status & DSBSTATUS_BUFFERLOST) &&
        (secondary->Restore() != DS_OK || secondary->SetCurrentPosition(0) != DS_OK ||
         secondary->Play(0, 0, DSBPLAY_LOOPING) != DS_OK))
        return skip();
    if (secondary->GetCurrentPosition(&play, &written) != DS_OK) return skip();
    // Bytes played since the write cursor, less the block: room when not negative.
    auto room = [this](DWORD p) {
        // With a ring of 18432 bytes, a block of 2048 and the write cursor at 4096, a play
        // position of 5120 gives -1024: wait. A position of 1024 has wrapped, counts as 19456 and
        // gives 13312: room. Equal positions count as a full ring.
        return (long long)(p < writeCursor ? p + ringBytes : p) - writeCursor - bufferBytes;
    };
    const DWORD start = timeGetTime(), limit = wait.bound();
    for (int tries = 0; room(play) < 0; tries++) {
        const DWORD waited = timeGetTime() - start;
        // Two limits end the wait: the number of tries and the time. The block is then dropped
        // without moving the write cursor.
        if (tries == 21 || waited >= limit) {
            wait.ranOut();
            return;
        }
        // The time the missing bytes take to play, rounded up: 1024 bytes at 176400 a second give
        // 5 + 1 = 6 ms.
        const DWORD ms = (DWORD)(-room(play) * 1000 / waveFormat.nAvgBytesPerSec) + 1;
        Sleep(std::min(ms, limit - waited));
        if (secondary->GetCurrentPosition(&play, &written) != DS_OK) return skip();
    }
    wait.met();
    void *first = nullptr, *second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    if (secondary->Lock(writeCursor, bufferBytes, &first, &firstBytes, &second, &secondBytes, 0) != DS_OK)
        return skip();
    memcpy(first, writeBuffer, firstBytes);
    // Lock() returns a second piece when the locked stretch runs over the end of the ring.
    if (second && secondBytes) memcpy(second, (const char*)writeBuffer + firstBytes, secondBytes);
    // The modulo leads back to the start: after the block at 16384 in a ring of 18432 bytes, the
    // cursor is 0.
    writeCursor = (writeCursor + firstBytes + secondBytes) % ringBytes;
    secondary->Unlock(first, firstBytes, second, secondBytes);
}

void audioOut::setsamplerate(unsigned rate) {
    // The rate is stored for all kinds before the reopening, so if open() throws, the new rate
    // stays and the device is closed.
    sampleRate = rate;
    settings.sampleRate = (int32_t)rate;
    waveFormat.nSamplesPerSec = rate;
    waveFormat.nAvgBytesPerSec = rate * waveFormat.nBlockAlign;
    if (!isOpen) return;
    close();
    Sleep(50);
    open();
}

bool audioOut::conversate(char* text) {
    if (!text) {
        // Without text the call asks whether the object is still playing: yes, if a block reached
        // a wave or DirectSound device within the last half second.
        if (timeGetTime() - lastWriteTime < 501) return true;
        // The engine's own loop asks: a device nobody plays to is let go.
        if (isOpen && runningKind != ASIO) {
            try {
                close();
            } catch (...) {
            }
        }
        return false;
    }
    return deviceCommand(text, ains);
}

void audioOut::helptext(char* out) { audioDevices::outHelp(out); }

void audioOut::tooltips(char* out, int portKind, int number) { audioDevices::outTooltip(out, portKind, number); }

void audioOut::handOver(const float* const*, float* const* out, unsigned channels, unsigned) {
    // Valid for the stream's current buffer only; null takes it away. silencePending stays 1 until
    // aprocess() runs on ASIO, which shows that a block came.
    asioBuffer = out ? out[0] : nullptr;
    deviceChannels = channels;
    silencePending = 1;
}

StreamWish audioOut::streamWish() const {
    // The default device is stored as -1, which becomes index 0 here. The first field tells
    // whether ASIO is wanted at all.
    return {kind == ASIO, (unsigned)std::max(settings.device, 0), sampleRate, buffersize, (unsigned)settings.buffers,
            ains};
}


// ---------------------------------------------------------------- audioIn

audioIn::audioIn() : AudioDeviceObject(false) {
    if (instanciated.exchange(true))
        throw "you can only have one audioIn - doubleclick on the existing audioIn to select an ASIO driver and "
              "select this object and press PAGE_UP to get more outputs.";
    try {
        aouts = 2;
        // As for the output, the port comes first, since the default buffer count depends on its
        // kind.
        setport(0);
        setbuf(0);
        setDeviceBuffer(512);
    } catch (...) {
        instanciated = false;
        throw;
    }
    ASIOcenter.audioInObject = this;
}

audioIn::~audioIn() {
    try {
        close();
    } catch (...) {
    }
    if (ASIOcenter.audioInObject == this) ASIOcenter.audioInObject = nullptr;
    instanciated = false;
}

unsigned audioIn::defaultBuffers() const {
    if (kind == MME) return 10;
    if (kind == ASIO) return 0;
    // Left for DirectSound, a kind that numberingOf() never gives an input.
    return 2;
}

void audioIn::setDeviceBuffer(unsigned frames) {
    settings.bufferLength = active.bufferLength = (int32_t)(frames * 2);
    // As long as a full block, because aprocess() reads it like a recorded buffer when the device
    // gives nothing.
    silentBuffer.reset(new int16_t[frames * 2]());
    headers.size(frames * 2);
}

void audioIn::open() {
    if (isOpen) return;
    runningKind = kind;
    wait.reset();
    if (kind == ASIO) {
        ASIOcenter.open();
        isOpen = ASIOcenter.isOpen.load() != 0;
    } else {
        openWave();
    }
}

void audioIn::openWave() {
    blockSamples = (unsigned)settings.bufferLength;
    readPosition = blockSamples;  // the first block takes a buffer
    active = settings;
    const WAVEFORMATEX f = formatOf(active);
    wait.bufferMs = bufferMsOf(blockSamples, f.nChannels, f.nSamplesPerSec);
    auto fail = [this](MMRESULT r) {
        close();
        // The thrown pointer outlives this call, so the text cannot sit on the stack; each thread
        // has its own copy.
        static thread_local char text[140];
        waveOutGetErrorTextA(r, text, sizeof text);
        throw (const char*)text;
    };
    result = waveInOpen(&handle, active.device < 0 ? WAVE_MAPPER : (UINT)active.device, &f, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        handle = nullptr;
        fail(result);
    }
    headers.reset(heldBuffers(active.buffers, MME));
    // A buffer must be prepared before it is queued, and all are queued before the start, so that
    // recording has room from its first sample.
    for (unsigned i = 0; i < headers.count; i++) {
        if ((result = waveInPrepareHeader(handle, &headers[i], sizeof(WAVEHDR))) != MMSYSERR_NOERROR ||
            (result = waveInAddBuffer(handle, &headers[i], sizeof(WAVEHDR))) != MMSYSERR_NOERROR)
            fail(result);
    }
    if ((result = waveInStart(handle)) != MMSYSERR_NOERROR) fail(result);
    header = 0;
    reading = -1;
    isOpen = 1;
}

void audioIn::close() {
    if (runningKind == ASIO) {
        if (isOpen) ASIOcenter.close();
    } else if (handle) {
        waveInStop(handle);
        // Returns the queued buffers, without which they could not be unprepared.
        waveInReset(handle);
        for (unsigned i = 0; i < headers.count; i++) waveInUnprepareHeader(handle, &headers[i], sizeof(WAVEHDR));
        waveInClose(handle);
        handle = nullptr;
    }
    reading = -1;
    isOpen = 0;
}

void audioIn::aprocess(const float**, float** out) {
    if (!isOpen || runningKind == ASIO) {
        audioDevices::readChannels(isOpen ? asioBuffer : nullptr, deviceChannels, out, aouts, buffersize);
        return;
    }
    float* left = out[0];
    float* right = out[1];
    for (unsigned f = 0; f < buffersize;) {
        // A device buffer may serve several engine blocks, or a block several buffers;
        // readPosition carries the place over between calls.
        if (readPosition >= blockSamples) {
            readPosition = 0;
            takeBuffer();
        }
        const unsigned n = std::min(buffersize - f, (blockSamples - readPosition) / 2);
        const int16_t* s = readBuffer + readPosition;
        for (unsigned k = 0; k < n; k++) {
            left[f + k] = s[2 * k] * scale;
            right[f + k] = s[2 * k + 1] * scale;
        }
        f += n;
        readPosition += 2 * n;
    }
    // Wave input is stereo, so further outputs are silenced rather than left with old contents.
    for (unsigned c = 2; c < aouts; c++) memset(out[c], 0, buffersize * sizeof(float));
    wait.reportOnce("audioIn:: the sound device gives no more sound; the input is silent until it gives sound again.");
}

// The buffer read last goes back to the device only now, so that the
// device never fills a buffer while it is read.
void audioIn::takeBuffer() {
    if (reading >= 0) result = waveInAddBuffer(handle, &headers[(unsigned)reading], sizeof(WAVEHDR));
    reading = -1;
    WAVEHDR& h = headers[header];
    // On a timeout `header` does not move, so the next call waits for the same buffer and the
    // recorded order is kept.
    if (!wait.until([&h] { return (h.dwFlags.load() & WHDR_DONE) != 0; })) {
        readBuffer = silentBuffer.get();
        return;
    }
    h.dwFlags.fetch_and(~WHDR_DONE);
    int16_t* d = headers.data(header);
    // What the device did not fill is silence.
    const unsigned got = std::min<unsigned>(h.dwBytesRecorded / sizeof(int16_t), blockSamples);
    memset(d + got, 0, (blockSamples - got) * sizeof(int16_t));
    readBuffer = d;
    // Remembered so that the next call can queue this buffer again.
    reading = (int)header;
    header = (header + 1) % headers.count;
}

void audioIn::setsamplerate(unsigned rate) {
    settings.sampleRate = (int32_t)rate;
    if (!isOpen) return;
    // The new rate reaches a running device only by closing and reopening it; open() may throw and
    // leave the input closed.
    close();
    Sleep(300);
    open();
}

bool audioIn::conversate(char* text) {
    // Without text the answer is whether the input is open; unlike the output, it is not closed
    // for being idle.
    if (!text) return isOpen != 0;
    return deviceCommand(text, aouts);
}

void audioIn::helptext(char* out) { audioDevices::inHelp(out); }

void audioIn::tooltips(char* out, int portKind, int number) { audioDevices::inTooltip(out, portKind, number); }

void audioIn::handOver(const float* const* in, float* const*, unsigned channels, unsigned) {
    // aprocess() reads from this buffer while the ASIO stream is open; null takes it away.
    asioBuffer = in ? in[0] : nullptr;
    deviceChannels = channels;
}

StreamWish audioIn::streamWish() const {
    return {kind == ASIO, (unsigned)std::max(settings.device, 0), (unsigned)settings.sampleRate, buffersize,
            (unsigned)settings.buffers, aouts};
}


// Throws a text instead of returning when an object of the kind already exists; the argument is
// not used.
Baseclass* makeAudioOut(char*) { return new audioOut(); }
Baseclass* makeAudioIn(char*) { return new audioIn(); }

}  // namespace win
