// The fake device: one interface, opened as device 0, that records its
// settings and the frames written to it. All state is under one lock; the
// wait for frames uses a condition variable.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "Backend.h"
#include "FakeD2xx.h"

namespace d2xxfake {

// Steady rather than wall-clock time, so differences between two readings hold even if the time of
// day is changed.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<uint8_t> Frame::bytes() const {
    std::vector<uint8_t> all;
    for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
}

namespace {

struct Device {
    std::mutex lock;
    std::condition_variable changed;
    Settings settings;
    std::vector<Frame> frames;
    int strayWrites = 0;
    std::map<Call, FT_STATUS> failures;
    // reset() leaves this count alone, so a handle from before a reset differs from the next one
    // handed out: the first open gives (1 << 1) | 1 = 3, the second 5.
    uintptr_t generation = 0;   // each open makes a new handle value
    FT_HANDLE current = nullptr;

    // Takes no lock itself: the callers hold it already, and locking the same std::mutex twice in
    // one thread is undefined behaviour.
    FT_STATUS failure(Call call) const {
        auto it = failures.find(call);
        return it == failures.end() ? FT_OK : it->second;
    }
    // The null test matters while the device is closed: `current` is null then, and a null handle
    // would otherwise compare equal.
    bool valid(FT_HANDLE handle) const { return handle && handle == current; }
};

// Built on first use, which C++ makes thread-safe, and shared by the test functions and the
// back-end.
Device& device() {
    static Device d;
    return d;
}

size_t frameBytes(const Frame& f) {
    size_t n = 0;
    for (const auto& w : f.writes) n += w.size();
    return n;
}

}  // namespace

// Clears the frames and the break flag under one lock, so the flag is never left set without a
// frame to go with it.
void reset() {
    Device& d = device();
    std::lock_guard<std::mutex> g(d.lock);
    d.settings = Settings{};
    d.frames.clear();
    d.strayWrites = 0;
    d.failures.clear();
    d.current = nullptr;
    d.changed.notify_all();
}

void fail(Call call, FT_STATUS status) {
    Device& d = device();
    std::lock_guard<std::mutex> g(d.lock);
    if (status == FT_OK)
        d.failures.erase(call);
    else
        d.failures[call] = status;
}

Settings settings() {
    Device& d = device();
    std::lock_guard<std::mutex> g(d.lock);
    return d.settings;
}

std::vector<Frame> frames() {
    Device& d = device();
    std::lock_guard<std::mutex> g(d.lock);
    return d.frames;
}

int strayWrites() {
    Device& d = device();
    std::lock_guard<std::mutex> g(d.lock);
    return d.strayWrites;
}

bool waitFrames(size_t count, size_t bytesPerFrame, int timeoutMs) {
    Device& d = device();
    std::unique_lock<std::mutex> g(d.lock);
    // Earlier frames count whatever their size, as a later break ended them; the last one counts
    // once it is long enough. With two frames, the last of 3 bytes, and bytesPerFrame 4, n drops
    // from 2 to 1, so a count of 2 goes on waiting.
    auto complete = [&] {
        size_t n = d.frames.size();
        if (n > 0 && frameBytes(d.frames.back()) < bytesPerFrame) --n;
        return n >= count;
    };
    // wait_for releases the lock while it sleeps, so that writes can get in, and tests the
    // condition once more at the timeout.
    return d.changed.wait_for(g, std::chrono::milliseconds(timeoutMs), complete);
}

}  // namespace d2xxfake

namespace d2xxlayer {
namespace {

using d2xxfake::Call;
using d2xxfake::device;

class FakeBackend final : public Backend {
public:
    FT_STATUS open(int deviceNumber, FT_HANDLE* handle) override {
        auto& d = device();
        std::lock_guard<std::mutex> g(d.lock);
        // A scripted failure comes before the checks of device number and open handle, and leaves
        // *handle and the counters as they were.
        if (FT_STATUS s = d.failure(Call::Open)) return s;
        if (deviceNumber != 0) return FT_DEVICE_NOT_FOUND;
        if (d.current) return FT_DEVICE_NOT_OPENED;
        // Handle values are tokens, never dereferenced; odd so they are
        // never mistaken for a real pointer.
        d.current = reinterpret_cast<FT_HANDLE>((++d.generation << 1) | 1);
        d.settings.open = true;
        d.settings.opens++;
        *handle = d.current;
        return FT_OK;
    }

    bool owns(FT_HANDLE handle) override {
        auto& d = device();
        std::lock_guard<std::mutex> g(d.lock);
        return d.valid(handle);
    }

    FT_STATUS close(FT_HANDLE handle) override {
        return withHandle(handle, [](d2xxfake::Settings& s) {
            s.open = false;
            s.closes++;
            s.breakOn = false;
            // withHandle holds the lock here, so `current` is changed directly; from now on the
            // old handle fails valid(), and open can succeed again.
            device().current = nullptr;
            return FT_OK;
        });
    }

    FT_STATUS write(FT_HANDLE handle, const void* buffer, uint32_t bytes, uint32_t* written) override {
        auto& d = device();
        std::lock_guard<std::mutex> g(d.lock);
        if (!d.valid(handle)) return FT_INVALID_HANDLE;
        if (FT_STATUS s = d.failure(Call::Write)) return s;
        auto* p = static_cast<const uint8_t*>(buffer);
        // Bytes sent before the first break, or while the line is held in break, belong to no
        // frame. They are counted per call, not per byte, and the write still answers FT_OK.
        if (d.frames.empty() || d.settings.breakOn)
            d.strayWrites++;
        else
            d.frames.back().writes.emplace_back(p, p + bytes);
        if (written) *written = bytes;
        d.changed.notify_all();
        return FT_OK;
    }

    FT_STATUS resetDevice(FT_HANDLE handle) override {
        return withHandle(handle, Call::Reset, [](d2xxfake::Settings& s) { s.resets++; });
    }

    FT_STATUS setDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits,
                                     uint8_t parity) override {
        return withHandle(handle, Call::DataCharacteristics, [&](d2xxfake::Settings& s) {
            s.wordLength = wordLength;
            s.stopBits = stopBits;
            s.parity = parity;
        });
    }

    FT_STATUS setFlowControl(FT_HANDLE handle, uint16_t flowControl) override {
        return withHandle(handle, Call::FlowControl, [&](d2xxfake::Settings& s) { s.flowControl = flowControl; });
    }

    FT_STATUS clrRts(FT_HANDLE handle) override {
        return withHandle(handle, [](d2xxfake::Settings& s) {
            s.rtsCleared = true;
            return FT_OK;
        });
    }

    FT_STATUS purge(FT_HANDLE handle, uint32_t mask) override {
        return withHandle(handle, [&](d2xxfake::Settings& s) {
            s.purged |= mask;
            return FT_OK;
        });
    }

    FT_STATUS setBreak(FT_HANDLE handle, bool on) override {
        auto& d = device();
        std::lock_guard<std::mutex> g(d.lock);
        if (!d.valid(handle)) return FT_INVALID_HANDLE;
        // Acts on a change of state: a second "on" neither adds a frame nor moves its start time,
        // and an "off" without a break records no end.
        if (on && !d.settings.breakOn) {
            d.frames.emplace_back();
            d.frames.back().breakOnNs = d2xxfake::nowNs();
        } else if (!on && d.settings.breakOn) {
            // back() exists here: breakOn is set together with a new frame, and reset() clears
            // both.
            d.frames.back().breakOffNs = d2xxfake::nowNs();
        }
        d.settings.breakOn = on;
        d.changed.notify_all();
        return FT_OK;
    }

    FT_STATUS setDivisor(FT_HANDLE handle, uint16_t divisor) override {
        return withHandle(handle, Call::Divisor, [&](d2xxfake::Settings& s) { s.divisor = divisor; });
    }

private:
    // Runs `change` on the settings of a valid handle under the lock.
    template <class F>
    static FT_STATUS withHandle(FT_HANDLE handle, F change) {
        auto& d = device();
        std::lock_guard<std::mutex> g(d.lock);
        if (!d.valid(handle)) return FT_INVALID_HANDLE;
        // `change` runs with the lock held, so it must not call a function that locks the device,
        // such as settings() or frames().
        FT_STATUS s = change(d.settings);
        d.changed.notify_all();
        return s;
    }
    // The same for a call that a test can make fail: a failing call
    // changes nothing.
    template <class F>
    static FT_STATUS withHandle(FT_HANDLE handle, Call call, F change) {
        // Takes the lock through the two-argument form, so the handle is checked first: a bad
        // handle answers FT_INVALID_HANDLE even when a failure is scripted for the call.
        return withHandle(handle, [&](d2xxfake::Settings& s) {
            if (FT_STATUS f = device().failure(call)) return f;
            change(s);
            return FT_OK;
        });
    }
};

}  // namespace

Backend& fakeBackend() {
    static FakeBackend backend;
    return backend;
}

}  // namespace d2xxlayer
