// The waveOut and waveIn calls over the sound path of platform/pcm. Each
// open device has a thread of its own that hands the queued headers to the
// device, one at a time, and marks each done once its transfer returned.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "Pcm.h"
#include "WinMM.h"
#include "WinMMErrors.h"

namespace {

// Checks the arguments, turns the results of pcm into MMRESULT codes and passes the caller's
// headers to a worker through a queue guarded by the device's lock. A header goes through prepare
// and enqueue to the worker's run loop, and its flags tell the caller where it stands. Output
// takes a header off the queue before its transfer, input only after it. Reset and stop park the
// worker before they touch the stream. Close is refused while headers are queued; otherwise it
// joins the worker and deletes the device.
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
const pcm::Buffering outputBuffering{256, 4};
const pcm::Buffering inputBuffering{256, 8};

// Both flags change in one store, so a caller polling dwFlags never finds the header neither
// queued nor done.
void markDone(WAVEHDR* h) { h->dwFlags.store((h->dwFlags.load() & ~WHDR_INQUEUE) | WHDR_DONE); }

}  // namespace

// What the two kinds of device share: the stream, the queue of headers
// (linked through lpNext) and the worker thread's hand-over.
struct WinMMWaveDevice {
    pcm::Stream* stream = nullptr;
    unsigned frameBytes = 0;
    unsigned drainMs = 0;
    std::mutex lock;
    std::condition_variable wake;  // for the worker: a header or the end
    std::condition_variable idle;  // a transfer has returned
    WAVEHDR* head = nullptr;
    WAVEHDR* tail = nullptr;
    // For output this header has already left the queue; for input it is still the head.
    WAVEHDR* current = nullptr;  // in a transfer
    // Neither flag is cleared once set. After a failure, enqueue and waveInStart return
    // MMSYSERR_NODRIVER.
    bool closing = false, failed = false;
    std::thread worker;

    // A started worker must be joined before this runs, since destroying a joinable std::thread
    // terminates the program.
    virtual ~WinMMWaveDevice() { delete stream; }

    void push(WAVEHDR* h) {
        h->lpNext = nullptr;
        if (tail) tail->lpNext = h;
        else head = h;
        tail = h;
    }
    // The queue must not be empty, as head is followed unchecked. Clearing tail with the last
    // header lets push begin a new list.
    WAVEHDR* pop() {
        WAVEHDR* h = head;
        head = h->lpNext;
        if (!head) tail = nullptr;
        return h;
    }
    // The caller holds the lock. On an input device no transfer may be under way, because its
    // header is still in the queue.
    void handBackAll() {
        while (head) markDone(pop());
    }
    // Ends the transfer under way and waits until it has returned; the
    // caller holds the lock and keeps the worker from starting another.
    void park(std::unique_lock<std::mutex>& l) {
        stream->interrupt(true);
        // The wait releases the lock, which the worker needs to clear current and mark its header.
        idle.wait(l, [&] { return !current; });
    }
    void unpark() { stream->interrupt(false); }
    // Stops the worker; the caller has emptied the queue.
    void end() {
        {
            // Setting closing under the lock keeps the worker from testing it and then sleeping
            // through the notification.
            std::lock_guard<std::mutex> g(lock);
            closing = true;
            wake.notify_all();
        }
        // Joined with the lock released, because the worker must take it again to leave its wait.
        worker.join();
    }
};

struct WinMMWaveOut : WinMMWaveDevice {
    // Holds the worker back while waveOutReset waits with the lock released; otherwise it could
    // start the next queued header.
    bool resetting = false;

    void run() {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            wake.wait(l, [&] { return closing || (head && !resetting); });
            if (closing) return;
            WAVEHDR* h = current = pop();
            // Unlocked during the transfer so that other calls can queue headers or interrupt it.
            l.unlock();
            // Only whole frames are played: with 4-byte frames, 1002 bytes give 250 frames and the
            // last 2 bytes are left out.
            const long n = stream->transfer(h->lpData, h->dwBufferLength / frameBytes);
            l.lock();
            current = nullptr;
            markDone(h);
            if (n < 0) {
                failed = true;
                // The remaining headers are marked done too, so a caller waiting for them is not
                // left hanging. The loop then waits for closing.
                handBackAll();
            }
            idle.notify_all();
        }
    }
};

struct WinMMWaveIn : WinMMWaveDevice {
    bool started = false;

    void run() {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            wake.wait(l, [&] { return closing || (head && started); });
            if (closing) return;
            // The header stays at the head during the transfer, so one that received nothing keeps
            // its place for the next start.
            WAVEHDR* h = current = head;
            // A buffer shorter than one frame gives 0 frames. It is handed back empty below, as it
            // would otherwise stay at the head and be tried again endlessly.
            const unsigned long frames = h->dwBufferLength / frameBytes;
            l.unlock();
            long n = stream->transfer(h->lpData, frames);
            l.lock();
            current = nullptr;
            if (n < 0) failed = true;
            if (n < 0) n = 0;
            // For example, 100 frames of 4 bytes record 400 bytes; a failed transfer records 0.
            h->dwBytesRecorded = (DWORD)n * frameBytes;
            // A stop ends a header partly filled; an empty one stays queued.
            if (n > 0 || frames == 0) markDone(pop());
            if (failed) handBackAll();
            idle.notify_all();
        }
    }
};

namespace {

template <class Caps>
MMRESULT capsOf(pcm::Direction direction, UINT device, Caps* caps, UINT size) {
    if (!caps || size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
    const unsigned count = pcm::deviceCount(direction);
    std::string name;
    // The mapper is not an index, so it is handled before the range check. It needs at least one
    // real device.
    if (device == WAVE_MAPPER) {
        if (count == 0) return MMSYSERR_NODRIVER;
        name = "Microsoft Sound Mapper";
    } else if (device >= count) {
        return MMSYSERR_BADDEVICEID;
    } else {
        name = pcm::deviceName(direction, device);
    }
    *caps = Caps{};
    // A longer name is cut to MAXPNAMELEN - 1 characters and still ends in a null.
    snprintf(caps->szPname, MAXPNAMELEN, "%s", name.c_str());
    return MMSYSERR_NOERROR;
}

MMRESULT resultOf(pcm::Result r) {
    switch (r) {
        case pcm::Ok: return MMSYSERR_NOERROR;
        case pcm::NoDevice: return MMSYSERR_NODRIVER;
        case pcm::Busy: return MMSYSERR_ALLOCATED;
        case pcm::BadFormat: return WAVERR_BADFORMAT;
        default: return MMSYSERR_ERROR;
    }
}

// Opens the device and starts its worker; on failure the device is deleted.
template <class Device>
MMRESULT openDevice(Device* d, pcm::Direction direction, UINT device, const WAVEFORMATEX* format, DWORD flags,
                    const pcm::Buffering& buffering, Device** handle) {
    *handle = nullptr;
    MMRESULT r = MMSYSERR_NOERROR;
    pcm::Format f;
    // Only CALLBACK_NULL without any further flag is accepted, so callers learn of finished
    // headers from dwFlags. The checks run in order and the first failure decides the result.
    if ((flags & CALLBACK_TYPEMASK) != CALLBACK_NULL || (flags & ~CALLBACK_TYPEMASK) != 0) r = MMSYSERR_INVALFLAG;
    else if (!format) r = MMSYSERR_INVALPARAM;
    else if (!pcm::waveFormat(format->wFormatTag, format->nChannels, format->nSamplesPerSec,
                              format->nAvgBytesPerSec, format->nBlockAlign, format->wBitsPerSample, f))
        r = WAVERR_BADFORMAT;
    else if (device != WAVE_MAPPER && device >= pcm::deviceCount(direction)) r = MMSYSERR_BADDEVICEID;
    else r = resultOf(pcm::open(direction, device == WAVE_MAPPER ? -1 : (int)device, f, buffering, &d->stream));
    if (r == MMSYSERR_NOERROR) {
        // Two channels of 16 bits make 4 bytes a frame.
        d->frameBytes = f.channels * f.bits / 8;
        // The time the buffers hold plus 200 ms: for output, 256 * 4 frames at 44100 are 23 ms,
        // giving 223.
        d->drainMs = buffering.periodFrames * buffering.periods * 1000 / f.rate + 200;
        try {
            // Started last, when stream and frameBytes are set, since run uses both without a
            // check. Device is the concrete type, which picks the right run.
            d->worker = std::thread([d] { d->run(); });
        } catch (const std::system_error&) {
            r = MMSYSERR_NOMEM;
        }
    }
    // Deleting the device also deletes its stream if only the thread failed to start.
    if (r != MMSYSERR_NOERROR) delete d;
    else *handle = d;
    return r;
}

MMRESULT checkHeader(const void* handle, const WAVEHDR* h, UINT size) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!h || size < sizeof(WAVEHDR) || !h->lpData) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT prepare(const void* handle, WAVEHDR* h, UINT size) {
    if (MMRESULT r = checkHeader(handle, h, size)) return r;
    h->dwFlags.fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT unprepare(const void* handle, WAVEHDR* h, UINT size) {
    if (MMRESULT r = checkHeader(handle, h, size)) return r;
    // The worker still uses a queued header, so it must stay prepared until it is done.
    if (h->dwFlags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->dwFlags.fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT enqueue(WinMMWaveDevice* d, WAVEHDR* h, UINT size) {
    if (MMRESULT r = checkHeader(d, h, size)) return r;
    const DWORD flags = h->dwFlags.load();
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // From here the failure check and the push are one step, so no header joins the queue after
    // the worker has emptied it on a failure.
    std::lock_guard<std::mutex> g(d->lock);
    if (d->failed) return MMSYSERR_NODRIVER;
    h->dwBytesRecorded = 0;
    h->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE);
    d->push(h);
    d->wake.notify_all();
    return MMSYSERR_NOERROR;
}

// WAVERR_STILLPLAYING while a header is queued; otherwise stops the worker.
MMRESULT endDevice(WinMMWaveDevice* d) {
    {
        std::lock_guard<std::mutex> g(d->lock);
        // Both are tested because an output header in transfer is no longer in the queue. A
        // refusal leaves the device running.
        if (d->head || d->current) return WAVERR_STILLPLAYING;
    }
    // Called outside the block above because end locks the same mutex, which is not recursive.
    d->end();
    return MMSYSERR_NOERROR;
}

}  // namespace

// ---- output ----

UINT waveOutGetNumDevs() { return pcm::deviceCount(pcm::Direction::Playback); }

MMRESULT waveOutGetDevCapsA(UINT device, WAVEOUTCAPSA* caps, UINT size) {
    return capsOf(pcm::Direction::Playback, device, caps, size);
}

MMRESULT waveOutGetErrorTextA(MMRESULT error, char* text, UINT size) { return winmmErrorText(error, text, size); }

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT device, const WAVEFORMATEX* format, DWORD_PTR, DWORD_PTR,
                     DWORD flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    return openDevice(new WinMMWaveOut(), pcm::Direction::Playback, device, format, flags, outputBuffering, handle);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) { return prepare(handle, header, size); }

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size) {
    return unprepare(handle, header, size);
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size) { return enqueue(handle, header, size); }

MMRESULT waveOutReset(HWAVEOUT handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> l(handle->lock);
    // Set before park gives up the lock. The worker marks the interrupted header itself;
    // handBackAll then marks the queued ones.
    handle->resetting = true;
    handle->park(l);
    handle->handBackAll();
    handle->stream->stop();
    handle->unpark();
    handle->resetting = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = endDevice(handle)) return r;
    // The worker is gone by now, so no transfer runs beside the drain. After a failure it is
    // skipped.
    if (!handle->failed) handle->stream->drain(handle->drainMs);
    delete handle;
    return MMSYSERR_NOERROR;
}

// ---- input ----

UINT waveInGetNumDevs() { return pcm::deviceCount(pcm::Direction::Capture); }

MMRESULT waveInGetDevCapsA(UINT device, WAVEINCAPSA* caps, UINT size) {
    return capsOf(pcm::Direction::Capture, device, caps, size);
}

MMRESULT waveInOpen(HWAVEIN* handle, UINT device, const WAVEFORMATEX* format, DWORD_PTR, DWORD_PTR,
                    DWORD flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    return openDevice(new WinMMWaveIn(), pcm::Direction::Capture, device, format, flags, inputBuffering, handle);
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) { return prepare(handle, header, size); }

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    return unprepare(handle, header, size);
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) { return enqueue(handle, header, size); }

MMRESULT waveInStart(HWAVEIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> g(handle->lock);
    if (handle->failed) return MMSYSERR_NODRIVER;
    // A second start changes nothing. Headers may be queued before the first one, as the worker
    // waits for started.
    if (!handle->started) {
        handle->stream->start();
        handle->started = true;
        handle->wake.notify_all();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> l(handle->lock);
    // Cleared before park, so the worker cannot begin another transfer while the lock is released.
    handle->started = false;
    handle->park(l);
    handle->stream->stop();
    handle->unpark();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN handle) {
    if (MMRESULT r = waveInStop(handle)) return r;
    std::lock_guard<std::mutex> g(handle->lock);
    // Headers that received nothing come back with dwBytesRecorded at 0. Resetting first lets
    // waveInClose succeed, since it refuses while any are queued.
    handle->handBackAll();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = endDevice(handle)) return r;
    delete handle;
    return MMSYSERR_NOERROR;
}
