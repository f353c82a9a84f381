// The scripted back-end: devices that record what they are given and give
// what a test queued.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "Backend.h"
#include "PcmScripted.h"

namespace pcm {
namespace {

// One device outlives its streams: what was played and the count of opens stay after a stream
// closes, until the device lists are replaced.
struct Device {
    explicit Device(const std::string& name) : name(name) {}
    std::string name;
    OrvScriptedPcmState state{};
    std::vector<unsigned char> data;  // played, or queued for capture
    size_t taken = 0;                 // capture: bytes of `data` given so far
};

// Guards the devices and both flags. relist() holds the lock of the chosen back-end when it calls
// list(), which takes this one, so code holding this lock must not call relist().
std::mutex lock;
std::condition_variable changed;  // hold, failure or an interrupt
std::vector<Device> devices[2] = {{Device{"scripted"}}, {Device{"scripted"}}};
bool held = false, failing = false;

std::vector<Device>& devicesOf(Direction d) { return devices[d == Direction::Capture]; }

// Refers to its device by index and looks it up under the lock on each use, because a pointer into
// the vector would dangle once the lists are rebuilt.
class ScriptedStream : public Stream {
public:
    ScriptedStream(Direction d, size_t index, const Format& f)
        : direction(d), index(index), frameBytes(f.channels * f.bits / 8) {}
    ~ScriptedStream() override {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Device>& l = devicesOf(direction);
        // The list may have become shorter since the stream was opened.
        if (index < l.size()) l[index].state.open = false;
    }

    long transfer(void* frames, unsigned long count) override {
        std::unique_lock<std::mutex> l(lock);
        // Waits only while the devices are held; a failure or an interrupt ends the wait too. The
        // condition is tested again after each wake-up, so a notification that changes nothing for
        // this stream sends it back to sleep.
        changed.wait(l, [&] { return !held || failing || interrupted.load(); });
        // Failure is tested first, so a stream both failing and interrupted returns -1, not 0. The
        // transfer is all or nothing: an interrupt moves no frames.
        if (failing) return -1;
        if (interrupted.load()) return 0;
        std::vector<Device>& list = devicesOf(direction);
        if (index >= list.size()) return -1;
        Device& d = list[index];
        const size_t bytes = count * frameBytes;
        if (direction == Direction::Playback) {
            const unsigned char* p = (const unsigned char*)frames;
            d.data.insert(d.data.end(), p, p + bytes);
        } else {
            // With 10 bytes queued, 4 of them taken and 8 asked for, n is 6: six bytes are copied,
            // two are zeroed and `taken` becomes 10. Later transfers give zeros until more is
            // queued.
            const size_t n = std::min(bytes, d.data.size() - d.taken);
            if (n) memcpy(frames, d.data.data() + d.taken, n);
            memset((unsigned char*)frames + n, 0, bytes - n);
            d.taken += n;
        }
        return (long)count;
    }
    void interrupt(bool on) override {
        std::lock_guard<std::mutex> g(lock);
        // Set under the lock, so the change cannot fall between a waiter's test and its sleep,
        // where the notification would be lost. notify_all is needed because streams share the one
        // condition variable.
        interrupted.store(on);
        changed.notify_all();
    }
    // Frames are recorded the moment they are handed over, so none are ever outstanding and there
    // is nothing to drain.
    long delay() override { return 0; }
    void stop() override {}
    void start() override {}
    void drain(unsigned) override {}

private:
    const Direction direction;
    const size_t index;
    const unsigned frameBytes;
    std::atomic<bool> interrupted{false};
};

class ScriptedBackend : public Backend {
public:
    const char* name() const override { return "scripted"; }
    std::vector<std::string> list(Direction direction) override {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> names;
        for (const Device& d : devicesOf(direction)) names.push_back(d.name);
        return names;
    }
    Result open(Direction direction, const std::string& device, const Format& format, const Buffering&,
                Stream** stream) override {
        std::lock_guard<std::mutex> g(lock);
        std::vector<Device>& l = devicesOf(direction);
        size_t i = 0;
        while (i < l.size() && l[i].name != device) i++;
        // Devices are matched by name, so of two with the same name the first is always the one
        // opened.
        if (i == l.size() || failing) return NoDevice;
        // A device carries one stream at a time; the stream's destructor clears the flag.
        if (l[i].state.open) return Busy;
        l[i].state.opens++;
        l[i].state.open = true;
        l[i].state.format = format;
        *stream = new ScriptedStream(direction, i, format);
        return Ok;
    }
};

// The caller holds the lock and uses the pointer only while holding it, as a rebuilt list
// invalidates it. Null for an index beyond the list.
Device* find(Direction direction, unsigned device) {
    std::vector<Device>& l = devicesOf(direction);
    return device < l.size() ? &l[device] : nullptr;
}

}  // namespace

Backend* makeScriptedBackend() { return new ScriptedBackend(); }

}  // namespace pcm

using namespace pcm;

// The inner block releases the lock before relist(), which may come back into list() of this
// back-end; taking the same mutex twice in one thread would deadlock.
void OrvScriptedPcmDevices(const std::vector<std::string>& playback, const std::vector<std::string>& capture) {
    {
        std::lock_guard<std::mutex> g(pcm::lock);
        devicesOf(Direction::Playback).clear();
        devicesOf(Direction::Capture).clear();
        held = failing = false;
        // Fresh devices start with no data, no opens and nothing taken.
        for (const std::string& n : playback) devicesOf(Direction::Playback).push_back(Device{n});
        for (const std::string& n : capture) devicesOf(Direction::Capture).push_back(Device{n});
    }
    relist();
}

// Returns a copy taken under the lock; an unknown device gives a state of zeros.
OrvScriptedPcmState OrvScriptedPcmDevice(Direction direction, unsigned device) {
    std::lock_guard<std::mutex> g(pcm::lock);
    Device* d = find(direction, device);
    return d ? d->state : OrvScriptedPcmState{};
}

std::vector<unsigned char> OrvScriptedPcmTakePlayed(unsigned device) {
    std::lock_guard<std::mutex> g(pcm::lock);
    std::vector<unsigned char> played;
    // The swap leaves the device's record empty, so the next call returns only what is played
    // after this one.
    if (Device* d = find(Direction::Playback, device)) played.swap(d->data);
    return played;
}

void OrvScriptedPcmCapture(unsigned device, const void* bytes, size_t size) {
    std::lock_guard<std::mutex> g(pcm::lock);
    if (Device* d = find(Direction::Capture, device)) {
        const unsigned char* p = (const unsigned char*)bytes;
        // Appended behind what is still waiting; `taken` keeps its place, so several calls are
        // given out in order.
        d->data.insert(d->data.end(), p, p + size);
    }
}

void OrvScriptedPcmHold(bool hold) {
    std::lock_guard<std::mutex> g(pcm::lock);
    held = hold;
    // Wakes held transfers on release. When the hold is set, nothing moves, and a transfer already
    // past its wait completes.
    changed.notify_all();
}

void OrvScriptedPcmFail(bool fail) {
    std::lock_guard<std::mutex> g(pcm::lock);
    failing = fail;
    // A held transfer wakes and returns -1 even though the hold is still on.
    changed.notify_all();
}
