// The ALSA back-end: ALSA's PCM interface, non-blocking underneath, so that
// a transfer waits in poll() beside an event that interrupts it.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "Backend.h"

namespace pcm {
namespace {

snd_pcm_stream_t streamOf(Direction d) {
    return d == Direction::Playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

void quietHandler(const char*, int, const char*, int, const char*, ...) {}

// ALSA reports every device that does not open; while probing that is expected.
class QuietAlsa {
public:
    QuietAlsa() { snd_lib_error_set_handler(quietHandler); }
    ~QuietAlsa() { snd_lib_error_set_handler(nullptr); }
};

bool opens(const std::string& name, Direction d) {
    snd_pcm_t* p;
    if (snd_pcm_open(&p, name.c_str(), streamOf(d), SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(p);
    return true;
}

long long nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

class AlsaStream : public Stream {
public:
    AlsaStream(snd_pcm_t* pcm, Direction d, unsigned frameBytes, int wake)
        : pcm(pcm), playback(d == Direction::Playback), frameBytes(frameBytes), wake(wake) {
        const int n = snd_pcm_poll_descriptors_count(pcm);
        fds.resize((size_t)(n > 0 ? n : 0) + 1);
    }
    ~AlsaStream() override {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        close(wake);
    }

    long transfer(void* frames, unsigned long count) override {
        unsigned char* p = (unsigned char*)frames;
        unsigned long moved = 0;
        while (moved < count && !interrupted.load()) {
            unsigned char* at = p + moved * frameBytes;
            const snd_pcm_sframes_t n =
                playback ? snd_pcm_writei(pcm, at, count - moved) : snd_pcm_readi(pcm, at, count - moved);
            if (n > 0) moved += (unsigned long)n;
            else if (n == 0 || n == -EAGAIN) await();
            else if (snd_pcm_recover(pcm, (int)n, 1) < 0) return -1;
        }
        return (long)moved;
    }

    void interrupt(bool on) override {
        interrupted.store(on);
        uint64_t v = 1;
        if (on) {
            if (write(wake, &v, sizeof v) < 0) {}
        } else if (read(wake, &v, sizeof v) < 0) {
        }
    }

    long delay() override {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm, &d) < 0) return 0;
        return d > 0 ? (long)d : 0;
    }

    void stop() override {
        snd_pcm_drop(pcm);
        snd_pcm_prepare(pcm);
    }

    void start() override {
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
    }

    void drain(unsigned maxMs) override {
        if (!playback) return;
        // Frames below the start threshold have not started the device yet.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && delay() > 0) snd_pcm_start(pcm);
        const long long end = nowMs() + maxMs;
        while (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && delay() > 0 && nowMs() < end) usleep(2000);
        snd_pcm_drop(pcm);
    }

private:
    // Until the device is ready, an interrupt arrives or half a second has
    // passed; the caller looks again either way. The device reads what its
    // descriptors say: a plug-in (JACK's) clears its own wake-up there, which
    // otherwise stays and returns every poll at once.
    void await() {
        const int n = (int)fds.size() - 1;
        if (n > 0) snd_pcm_poll_descriptors(pcm, fds.data(), (unsigned)n);
        fds[(size_t)n] = pollfd{wake, POLLIN, 0};
        if (poll(fds.data(), fds.size(), 500) > 0 && n > 0) {
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(pcm, fds.data(), (unsigned)n, &revents);
        }
    }

    snd_pcm_t* const pcm;
    const bool playback;
    const unsigned frameBytes;
    const int wake;  // an eventfd, readable while interrupted
    std::atomic<bool> interrupted{false};
    std::vector<pollfd> fds;  // the device's descriptors, then `wake`
};

Result configure(snd_pcm_t* p, Direction d, const Format& f, const Buffering& b) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(p, hw) < 0) return Failed;
    snd_pcm_hw_params_set_rate_resample(p, hw, 1);
    if (snd_pcm_hw_params_set_access(p, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(p, hw, f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(p, hw, f.channels) < 0 || snd_pcm_hw_params_set_rate(p, hw, f.rate, 0) < 0)
        return BadFormat;
    snd_pcm_uframes_t period = b.periodFrames, buffer = (snd_pcm_uframes_t)b.periodFrames * b.periods;
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(p, hw, &period, &dir);
    snd_pcm_hw_params_set_buffer_size_near(p, hw, &buffer);
    if (snd_pcm_hw_params(p, hw) < 0) return Failed;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(p, sw) < 0) return Failed;
    // Playback starts with its first period, capture with its first read.
    const snd_pcm_uframes_t threshold = d == Direction::Playback ? (period < buffer ? period : buffer) : 1;
    snd_pcm_sw_params_set_start_threshold(p, sw, threshold);
    snd_pcm_sw_params_set_avail_min(p, sw, period);
    if (snd_pcm_sw_params(p, sw) < 0) return Failed;
    return snd_pcm_prepare(p) < 0 ? Failed : Ok;
}

class AlsaBackend : public Backend {
public:
    explicit AlsaBackend(bool reload) {
        // The configuration (~/.asoundrc) is read again only when asked:
        // other users of ALSA in the process may hold the loaded one.
        if (!reload) return;
        // Reading it again unloads ALSA's plug-in modules; JACK's client
        // library, which the jack module loads, would lose what it
        // allocated at its start: it stays.
        if (void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(jack);
        snd_config_update_free_global();
    }
    const char* name() const override { return "alsa"; }

    std::vector<std::string> list(Direction direction) override {
        QuietAlsa quiet;
        std::vector<std::string> candidates{"default"};
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
            const char* refused = direction == Direction::Playback ? "Input" : "Output";
            for (void** h = hints; *h; h++) {
                char* name = snd_device_name_get_hint(*h, "NAME");
                char* io = snd_device_name_get_hint(*h, "IOID");
                if (name && !(io && std::string(io) == refused)) candidates.push_back(name);
                free(name);
                free(io);
            }
            snd_device_name_free_hint(hints);
        }
        std::vector<std::string> names;
        for (const std::string& c : candidates) {
            bool seen = false;
            for (const std::string& n : names) seen = seen || n == c;
            if (!seen && opens(c, direction)) names.push_back(c);
        }
        return names;
    }

    Result open(Direction direction, const std::string& device, const Format& format, const Buffering& buffering,
                Stream** stream) override {
        snd_pcm_t* p;
        const int e = snd_pcm_open(&p, device.c_str(), streamOf(direction), SND_PCM_NONBLOCK);
        if (e == -EBUSY || e == -EAGAIN) return Busy;
        if (e < 0) return NoDevice;
        const Result r = configure(p, direction, format, buffering);
        const int wake = r == Ok ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
        if (wake < 0) {
            snd_pcm_close(p);
            return r == Ok ? Failed : r;
        }
        *stream = new AlsaStream(p, direction, format.channels * format.bits / 8, wake);
        return Ok;
    }
};

}  // namespace

Backend* makeAlsaBackend(bool reload) { return new AlsaBackend(reload); }

}  // namespace pcm
