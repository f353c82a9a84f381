// The sound path under our WinMM waveform calls and our DirectSound layer:
// playback and capture devices, each opened as a stream of interleaved PCM
// frames whose transfers return once the device has taken (or given) them.
//
// ORV_PCM chooses the back-end when the path is first used: "alsa" (ALSA's
// PCM interface; also when unset), "scripted" (see PcmScripted.h) or "none"
// (no devices).
//
// ALSA devices, per direction: "default" first, then every PCM of ALSA's
// name hints (the list `aplay -L` prints, which also holds every PCM defined
// in ~/.asoundrc), in that order, each name once, keeping those whose hint
// allows the direction and that open for it. The lists are read once, when
// the path is first used. A device is opened by its index in its list; -1
// opens the first one.
#pragma once
#include <string>

namespace pcm {

enum class Direction { Playback, Capture };

struct Format {
    unsigned rate;      // Hz
    unsigned channels;  // 1 to 8
    unsigned bits;      // 8 (unsigned) or 16 (signed, little-endian)
};

// The device buffering asked for; a device may settle on near values.
struct Buffering {
    unsigned periodFrames;
    unsigned periods;
};

enum Result { Ok = 0, NoDevice, Busy, BadFormat, Failed };

// One open device. interrupt() may be called from any thread; the other
// members from one thread at a time.
class Stream {
public:
    virtual ~Stream() {}  // closes the device, dropping what it holds
    // Moves `count` frames to (playback) or from (capture) the device and
    // returns once all have moved: the number moved, fewer when interrupted,
    // negative when the device failed and cannot go on.
    virtual long transfer(void* frames, unsigned long count) = 0;
    // While on, a transfer under way returns and later ones return at once.
    virtual void interrupt(bool on) = 0;
    // Playback: frames handed over and not heard yet; 0 for a device that
    // takes frames without keeping time (ALSA's null and file devices).
    virtual long delay() = 0;
    // Drops what the device holds; playback starts again with the next
    // transfer, capture with start() or the next transfer.
    virtual void stop() = 0;
    // Capture: recording starts now.
    virtual void start() = 0;
    // Playback: waits at most `maxMs` until the device has played what it
    // holds.
    virtual void drain(unsigned maxMs) = 0;
};

const char* backendName();  // "alsa", "scripted" or "none"
unsigned deviceCount(Direction direction);
std::string deviceName(Direction direction, unsigned index);  // "" beyond the list
Result open(Direction direction, int index, const Format& format, const Buffering& buffering, Stream** stream);

// The format of a PCM wave-format record (tag 1), checked as a whole: its
// block alignment and bytes per second must follow from the rest. False
// for any other record.
bool waveFormat(unsigned tag, unsigned channels, unsigned rate, unsigned bytesPerSecond, unsigned blockAlign,
                unsigned bits, Format& format);

}  // namespace pcm
