// DirectSound over the sound path of platform/pcm: a secondary buffer's
// thread streams its ring to the device and keeps the play position.
#include "DSound.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Pcm.h"

namespace {

typedef std::chrono::steady_clock Clock;

GUID guidOf(const std::string& name) {
    // FNV-1a twice, with two seeds: a stable GUID per name, never null.
    uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    for (uint64_t& x : h) {
        for (unsigned char c : name) x = (x ^ c) * 0x100000001b3ull;
        // Setting the low bit keeps both halves nonzero whatever the hash comes to.
        x |= 1;
    }
    GUID g;
    static_assert(sizeof g == sizeof h, "a GUID is 16 bytes");
    memcpy(&g, h, sizeof g);
    return g;
}

HRESULT resultOf(pcm::Result r) {
    switch (r) {
        case pcm::Ok: return DS_OK;
        case pcm::NoDevice: return DSERR_NODRIVER;
        case pcm::Busy: return DSERR_ALLOCATED;
        case pcm::BadFormat: return DSERR_BADFORMAT;
        default: return DSERR_GENERIC;
    }
}

bool formatOf(const WAVEFORMATEX* f, pcm::Format& out) {
    return pcm::waveFormat(f->wFormatTag, f->nChannels, f->nSamplesPerSec, f->nAvgBytesPerSec, f->nBlockAlign,
                           f->wBitsPerSample, out);
}

class Device;

class Buffer : public IDirectSoundBuffer {
public:
    explicit Buffer(Device* owner) : owner(owner) {}
    ULONG Release() override;
    // Deletes the buffer whatever its count: its device goes.
    void destroy() { delete this; }

protected:
    Device* const owner;
    ULONG refs = 1;
};

class Device : public IDirectSound {
public:
    Device(int index) : index(index) {}
    ULONG Release() override {
        if (--refs > 0) return refs;
        // Each buffer leaves the list before it is destroyed, and destroy() does not go through
        // forget(), so the vector is changed in one place. Pointers to these buffers are dead
        // afterwards, whatever their counts.
        while (!buffers.empty()) {
            Buffer* b = buffers.back();
            buffers.pop_back();
            b->destroy();
        }
        delete this;
        return 0;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer, void* outer) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
        this->level = level;
        return DS_OK;
    }
    void forget(Buffer* b) { buffers.erase(std::remove(buffers.begin(), buffers.end(), b), buffers.end()); }

    // Holds -1 when the object was made from a null GUID.
    const int index;  // in the sound path's playback list
    DWORD level = 0;

private:
    ~Device() override {}
    ULONG refs = 1;
    std::vector<Buffer*> buffers;  // made here and not released yet
};

ULONG Buffer::Release() {
    if (--refs > 0) return refs;
    // Leaving the device's list first keeps Device::Release from destroying this buffer a second
    // time.
    owner->forget(this);
    delete this;
    return 0;
}

// Keeps its format; the device plays each secondary buffer in its own.
class PrimaryBuffer : public Buffer {
public:
    using Buffer::Buffer;
    HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return DSERR_INVALIDCALL; }
    HRESULT GetStatus(DWORD*) override { return DSERR_INVALIDCALL; }
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Play(DWORD, DWORD, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetFormat(const WAVEFORMATEX* f) override {
        if (!f) return DSERR_INVALIDPARAM;
        if (owner->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        return formatOf(f, format) ? DS_OK : DSERR_BADFORMAT;
    }
    HRESULT Stop() override { return DSERR_INVALIDCALL; }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Restore() override { return DS_OK; }

private:
    pcm::Format format{22050, 2, 8};
};

// Positions are counted in frames. `sent` counts the frames handed to the
// device since the last start, move or stop; `next` is the ring frame that
// goes next. The frames heard are modelled as growing at the sample rate
// from an anchor (heardBase at heardTime), set from the device's delay after
// each period, and never beyond `sent`.
class SecondaryBuffer : public Buffer {
public:
    // The members are initialised in the order of their declaration, and each size builds on those
    // before. 16-bit stereo in a ring of 16384 bytes gives align 4, frames 4096, period 512 and
    // lead 1536; a ring of under 8 frames still gets a period of 1. The ring starts silent, which
    // for unsigned 8-bit samples is 0x80.
    SecondaryBuffer(Device* owner, const pcm::Format& f, DWORD bytes)
        : Buffer(owner),
          format(f),
          align(f.channels * f.bits / 8),
          frames(bytes / align),
          period(std::clamp(frames / 8, 1ul, 512ul)),
          lead(3 * period),
          ring(bytes, f.bits == 8 ? 0x80 : 0) {}

    HRESULT open() {
        HRESULT r = resultOf(pcm::open(pcm::Direction::Playback, owner->index, format, {(unsigned)period, 4}, &stream));
        if (r != DS_OK) return r;
        try {
            // The thread sleeps until Play, since `playing` is still false. If it cannot be
            // started, the caller destroys the buffer, and that frees the stream.
            worker = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return DSERR_OUTOFMEMORY;
        }
        return DS_OK;
    }

    // Ends the thread before the stream goes, as the thread uses the stream without the lock. The
    // join comes after the lock is released, because the thread must take the lock to see `quit`.
    ~SecondaryBuffer() override {
        if (worker.joinable()) {
            {
                std::lock_guard<std::mutex> g(lock);
                quit = true;
                playing = false;
                // The stream is null after a Restore that failed to open the device.
                if (stream) stream->interrupt(true);
                changed.notify_all();
            }
            worker.join();
        }
        delete stream;
    }

    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
        std::lock_guard<std::mutex> g(lock);
        if (lost) return DSERR_BUFFERLOST;
        // Keeping the answer in `reported` makes it the floor of the next one, so a new anchor
        // from the device's delay cannot move the play cursor backwards.
        const long long heard = reported = playing ? heardAt(Clock::now()) : reported;
        // sent - heard frames are still to be heard, so the play cursor lies that far behind
        // `next`. In a ring of 4096 frames, next 512, sent 4608 and heard 3600 give 512 - 1008 =
        // -496, wrapped to 3600, which is byte 14400 at 4 bytes a frame.
        if (playCursor) *playCursor = (DWORD)(wrap((long long)next - (sent - heard)) * align);
        if (writeCursor) *writeCursor = (DWORD)(next * align);
        return DS_OK;
    }

    HRESULT GetStatus(DWORD* status) override {
        if (!status) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> g(lock);
        *status = (playing ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0) | (lost ? DSBSTATUS_BUFFERLOST : 0);
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override {
        const DWORD size = (DWORD)ring.size();
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
        if (!part1 || !bytes1 || (flags & ~DSBLOCK_ENTIREBUFFER) || offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        // Locking 1000 bytes at offset 16000 of a 16384-byte ring gives parts of 384 and 616
        // bytes.
        const DWORD first = std::min(bytes, size - offset);
        if (first < bytes && (!part2 || !bytes2)) return DSERR_INVALIDPARAM;
        // Taking the lock orders the writes to come after the thread's reads.
        std::lock_guard<std::mutex> g(lock);
        if (lost) return DSERR_BUFFERLOST;
        *part1 = ring.data() + offset;
        *bytes1 = first;
        if (part2) *part2 = first < bytes ? ring.data() : nullptr;
        if (bytes2) *bytes2 = bytes - first;
        return DS_OK;
    }

    HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override {
        const uintptr_t base = (uintptr_t)ring.data(), at = (uintptr_t)part1;
        const size_t size = ring.size();
        // The first part must lie within the ring; a second must begin at the ring's start and end
        // no later than where the first begins. Nothing is copied here, as the caller wrote
        // straight into the ring.
        if (!part1 || at < base || at - base >= size || bytes1 > size - (at - base) ||
            (part2 && (uintptr_t)part2 != base) || bytes2 > (part2 ? at - base : 0))
            return DSERR_INVALIDPARAM;
        // Taking the lock hands the writes to the thread's next reads.
        std::lock_guard<std::mutex> g(lock);
        return DS_OK;
    }

    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
        if (reserved || priority || flags != DSBPLAY_LOOPING) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> g(lock);
        if (lost) return DSERR_BUFFERLOST;
        // Play on a playing buffer changes nothing. Otherwise counting starts again at `next`, so
        // that the time spent stopped is not taken for frames heard.
        if (!playing) {
            restart(next);
            playing = true;
            changed.notify_all();
        }
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD playCursor) override {
        if (playCursor >= ring.size()) return DSERR_INVALIDPARAM;
        std::lock_guard<std::mutex> g(lock);
        // A byte offset inside a frame is rounded down: 4098 at 4 bytes a frame is frame 1024.
        // Frames already handed to the device are not called back.
        restart(playCursor / align);
        return DS_OK;
    }

    HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }

    HRESULT Stop() override {
        std::unique_lock<std::mutex> l(lock);
        if (!playing) return DS_OK;
        // Taken before the wait below, so the time spent waiting for a transfer does not count as
        // heard.
        const long long heard = heardAt(Clock::now());
        playing = false;
        stream->interrupt(true);
        // The wait releases the lock, which the thread needs to clear `busy`. With `playing`
        // already false the thread starts no further transfer.
        changed.wait(l, [&] { return !busy; });
        stream->stop();
        stream->interrupt(false);
        // Goes back to the first frame not yet heard, so the next Play sends again what was sent
        // but not heard.
        restart((unsigned long)wrap((long long)next - (sent - heard)));
        return DS_OK;
    }

    HRESULT Restore() override {
        std::lock_guard<std::mutex> g(lock);
        if (!lost) return DS_OK;
        // The thread stopped playing when the device failed: the stream is ours.
        delete stream;
        // If the open below fails, `lost` stays true and Play refuses, so the thread does not
        // touch the null stream.
        stream = nullptr;
        if (pcm::open(pcm::Direction::Playback, owner->index, format, {(unsigned)period, 4}, &stream) != pcm::Ok)
            return DSERR_BUFFERLOST;
        lost = false;
        return DS_OK;
    }

private:
    // The C++ remainder of a negative number is negative or zero, hence the added ring length:
    // -496 in a ring of 4096 gives 3600.
    long long wrap(long long frame) const { return ((frame % (long long)frames) + (long long)frames) % (long long)frames; }

    // Unclamped: the frames heard by `t` as the anchor has it.
    long long modelAt(Clock::time_point t) const {
        return heardBase + (long long)(std::chrono::duration<double>(t - heardTime).count() * format.rate);
    }
    // std::clamp needs its bounds in order. They are: `reported` is itself a result of this clamp,
    // `sent` grows between restarts, and restart zeroes both.
    long long heardAt(Clock::time_point t) const { return std::clamp(modelAt(t), reported, sent); }

    void anchor(long long heard, Clock::time_point t) {
        heardBase = heard;
        heardTime = t;
    }

    // Counting starts again at ring frame `from`; a period under way is
    // not used for the anchor.
    void restart(unsigned long from) {
        next = from;
        sent = reported = 0;
        anchor(0, Clock::now());
        epoch++;
    }

    void run() {
        std::vector<unsigned char> block(period * align);
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            changed.wait(l, [&] { return quit || (playing && !lost); });
            if (quit) return;
            const long long ahead = sent - heardAt(Clock::now());
            // Sends when at most two periods are unheard, so that one more reaches `lead` at most.
            // With period 512 and 1200 frames ahead at 44100 Hz, it waits for 1200 - 1024 = 176
            // frames, about 4 ms.
            if (ahead > (long long)(lead - period)) {
                const double seconds = (double)(ahead - (long long)(lead - period)) / format.rate;
                changed.wait_for(l, std::chrono::duration<double>(seconds));
                // Starts over instead of sending, since a stop, a move or `quit` may have come
                // during the wait.
                continue;
            }
            // A period may run over the ring's end: from frame 4000 of 4096, 512 frames are copied
            // as 96 and then 416, leaving `next` at 416.
            for (unsigned long k = 0; k < period;) {
                const unsigned long n = std::min(period - k, frames - next);
                memcpy(block.data() + k * align, ring.data() + next * align, n * align);
                k += n;
                next = (next + n) % frames;
            }
            sent += (long long)period;
            // Both are set before the lock is released: the epoch to notice a restart during the
            // transfer, and `busy` to let Stop wait for it.
            const unsigned e = epoch;
            busy = true;
            // The transfer runs unlocked, so other calls need not wait for the device; it reads
            // the copy in `block`, not the ring.
            l.unlock();
            const long moved = stream->transfer(block.data(), period);
            const long delay = moved < 0 ? 0 : stream->delay();
            const Clock::time_point t = Clock::now();
            l.lock();
            busy = false;
            if (moved < 0) {
                lost = true;
                playing = false;
            } else if (e == epoch) {
                // The device still holds `delay` frames, so sent 1536 and delay 1000 put the heard
                // count at 536.
                if (delay > 0) anchor(sent - delay, t);
                // Late on a device without a clock: the next periods follow
                // at once and catch up, unless more than a ring was missed.
                else if (modelAt(t) > sent + (long long)frames) anchor(sent, t);
            }
            changed.notify_all();
        }
    }

    const pcm::Format format;
    const unsigned align;
    const unsigned long frames;  // of the ring
    const unsigned long period;  // frames handed over at once
    const unsigned long lead;    // at most this many frames sent and not heard
    std::vector<unsigned char> ring;
    pcm::Stream* stream = nullptr;
    std::thread worker;

    std::mutex lock;
    std::condition_variable changed;  // playing, quit, a transfer returned
    bool playing = false, lost = false, quit = false, busy = false;
    unsigned long next = 0;
    long long sent = 0, reported = 0, heardBase = 0;
    Clock::time_point heardTime = Clock::now();
    unsigned epoch = 0;
};

HRESULT Device::CreateSoundBuffer(const DSBUFFERDESC* d, IDirectSoundBuffer** buffer, void* outer) {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!d || d->dwSize < sizeof(DSBUFFERDESC) ||
        (d->dwFlags & ~(DSBCAPS_PRIMARYBUFFER | DSBCAPS_GETCURRENTPOSITION2)))
        return DSERR_INVALIDPARAM;
    if (level == 0) return DSERR_PRIOLEVELNEEDED;
    Buffer* b;
    if (d->dwFlags & DSBCAPS_PRIMARYBUFFER) {
        if (d->dwBufferBytes != 0 || d->lpwfxFormat) return DSERR_INVALIDPARAM;
        b = new PrimaryBuffer(this);
    } else {
        pcm::Format f;
        if (!d->lpwfxFormat) return DSERR_INVALIDPARAM;
        if (!formatOf(d->lpwfxFormat, f)) return DSERR_BADFORMAT;
        const DWORD align = d->lpwfxFormat->nBlockAlign;
        if (d->dwBufferBytes < DSBSIZE_MIN || d->dwBufferBytes > DSBSIZE_MAX || d->dwBufferBytes % align)
            return DSERR_INVALIDPARAM;
        SecondaryBuffer* s;
        try {
            s = new SecondaryBuffer(this, f, d->dwBufferBytes);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        // A buffer that failed to open is not on the list yet, so it is destroyed directly, and
        // *buffer stays null.
        if (HRESULT r = s->open()) {
            s->destroy();
            return r;
        }
        b = s;
    }
    buffers.push_back(b);
    *buffer = b;
    return DS_OK;
}

}  // namespace

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, void* context) {
    if (!callback) return DSERR_INVALIDPARAM;
    const unsigned count = pcm::deviceCount(pcm::Direction::Playback);
    if (count == 0 || !callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
    for (unsigned i = 0; i < count; i++) {
        const std::string name = pcm::deviceName(pcm::Direction::Playback, i);
        GUID g = guidOf(name);
        if (!callback(&g, name.c_str(), name.c_str(), context)) break;
    }
    return DS_OK;
}

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** directSound, void* outer) {
    if (!directSound) return DSERR_INVALIDPARAM;
    *directSound = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    const unsigned count = pcm::deviceCount(pcm::Direction::Playback);
    // Here -1 stands for no GUID given and -2 for no match yet. Devices of the same name share a
    // GUID, and the loop ends at the first match, so the earliest one is taken.
    int index = device ? -2 : -1;
    for (unsigned i = 0; device && i < count && index == -2; i++) {
        const GUID g = guidOf(pcm::deviceName(pcm::Direction::Playback, i));
        if (memcmp(&g, device, sizeof g) == 0) index = (int)i;
    }
    if (count == 0 || index == -2) return DSERR_NODRIVER;
    *directSound = new Device(index);
    return DS_OK;
}
