// The chosen back-end and its device lists.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Backend.h"
#include "PcmScripted.h"

namespace pcm {
namespace {

// Both lists are empty, so pcm::open answers NoDevice from its own check and this open is not
// reached through it.
class NoneBackend : public Backend {
public:
    const char* name() const override { return "none"; }
    std::vector<std::string> list(Direction) override { return {}; }
    Result open(Direction, const std::string&, const Format&, const Buffering&, Stream**) override {
        return NoDevice;
    }
};

std::mutex lock;  // the back-end and the lists
std::unique_ptr<Backend> backend;
std::vector<std::string> lists[2];

// A null, empty or unknown setting falls through to ALSA. `reload` matters to that back-end alone;
// the other two ignore it.
Backend* choose(const char* setting, bool reload) {
    const std::string s = setting ? setting : "";
    if (s == "none") return makeNoneBackend();
    if (s == "scripted") return makeScriptedBackend();
    return makeAlsaBackend(reload);
}

// The comparison serves as the index: Playback gives 0, Capture gives 1.
std::vector<std::string>& listOf(Direction d) { return lists[d == Direction::Capture]; }

// The caller holds the lock and has made sure that `backend` is set.
void relistLocked() {
    listOf(Direction::Playback) = backend->list(Direction::Playback);
    listOf(Direction::Capture) = backend->list(Direction::Capture);
}

// The back-end, chosen by the setting at first use; the caller holds the lock.
Backend& chosen() {
    if (!backend) {
        // False keeps the ALSA configuration the process has already loaded.
        backend.reset(choose(getenv("ORV_PCM"), false));
        relistLocked();
    }
    return *backend;
}

}  // namespace

Backend* makeNoneBackend() { return new NoneBackend(); }

void relist() {
    std::lock_guard<std::mutex> g(lock);
    chosen();
    relistLocked();
}

const char* backendName() {
    std::lock_guard<std::mutex> g(lock);
    return chosen().name();
}

unsigned deviceCount(Direction direction) {
    std::lock_guard<std::mutex> g(lock);
    chosen();
    return (unsigned)listOf(direction).size();
}

std::string deviceName(Direction direction, unsigned index) {
    std::lock_guard<std::mutex> g(lock);
    chosen();
    const std::vector<std::string>& l = listOf(direction);
    return index < l.size() ? l[index] : std::string();
}

// The lock covers only the choice of the device. Its name is copied, so the lists may be read
// again while the device opens outside the lock. `*stream` is null after every refusal made here.
Result open(Direction direction, int index, const Format& format, const Buffering& buffering, Stream** stream) {
    *stream = nullptr;
    std::string name;
    Backend* b;
    {
        std::lock_guard<std::mutex> g(lock);
        b = &chosen();
        const std::vector<std::string>& l = listOf(direction);
        // With two devices, -1 and 0 give the first, 1 the second, and 2 or -2 NoDevice. An empty
        // list must be refused here, since -1 would otherwise read its element 0.
        if (index < -1 || index >= (int)l.size() || l.empty()) return NoDevice;
        name = l[index < 0 ? 0 : (size_t)index];
    }
    if (format.channels < 1 || format.channels > 8 || (format.bits != 8 && format.bits != 16) ||
        format.rate == 0 || buffering.periodFrames == 0 || buffering.periods == 0)
        return BadFormat;
    return b->open(direction, name, format, buffering, stream);
}

bool waveFormat(unsigned tag, unsigned channels, unsigned rate, unsigned bytesPerSecond, unsigned blockAlign,
                unsigned bits, Format& format) {
    if (tag != 1 || channels < 1 || channels > 8 || (bits != 8 && bits != 16) || rate < 100 || rate > 384000)
        return false;
    // 2 channels of 16 bits at 44100 Hz need a block of 2 * 16 / 8 = 4 bytes and 176400 bytes per
    // second. The ranges tested above keep the product small: at most 16 * 384000, which does not
    // overflow.
    if (blockAlign != channels * bits / 8 || bytesPerSecond != blockAlign * rate) return false;
    format = Format{rate, channels, bits};
    return true;
}

}  // namespace pcm

void OrvPcmUse(const char* name) {
    std::lock_guard<std::mutex> g(pcm::lock);
    // The new back-end is built before reset() destroys the old one. Both happen under the lock,
    // and the lists are refilled before it is released.
    pcm::backend.reset(pcm::choose(name ? name : getenv("ORV_PCM"), true));
    pcm::relistLocked();
}
