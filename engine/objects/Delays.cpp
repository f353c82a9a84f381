#include "Delays.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "ObjectHelpers.h"
#include "Containers.h"
#include "TableReaders.h"
#include "Tables.h"
#include "VectorLoops.h"

using orv::writeText;

namespace orv {

float* newDelayLine(long long n) {
    if (n <= 0 || n > MAX_DELAY_SAMPLES) return nullptr;
    return new (std::nothrow) float[(size_t)n]();
}

LineReserve::~LineReserve() {
    if (mapping) munmap(mapping, mapped);
}

bool LineReserve::reserve(long long n, long long keep) {
    if (n <= size) return true;
    // Each room's line starts at another cache line of its first page, so
    // the starts of many short lines do not all meet in the same cache sets.
    static std::atomic<unsigned> colour{0};
    const size_t offset = (colour++ % 64) * 64;
    const size_t bytes = offset + (size_t)n * sizeof(float);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    float* fresh = reinterpret_cast<float*>(static_cast<char*>(p) + offset);
    if (base) memcpy(fresh, base, (size_t)std::min(keep, size) * sizeof(float));
    if (mapping) munmap(mapping, mapped);
    mapping = p;
    mapped = bytes;
    base = fresh;
    size = n;
    return true;
}

}  // namespace orv

namespace {

// A position wrapped into 0 .. n (n > 0); non-finite positions give -1.
double wrapPosition(double p, int n) {
    if (!std::isfinite(p)) return -1.0;
    if (p >= 0.0 && p < n) return p;
    p = std::fmod(p, (double)n);
    if (p < 0.0) p += n;
    return p < n ? p : 0.0;
}

}  // namespace

// delay

delay::delay() {
    orv::setPorts(this, 1, 1, 1, 0);
    reserveRoom();
}

delay::~delay() = default;

// Room for the longest time at this rate, within the bound of every line.
void delay::reserveRoom() {
    const long long n = std::min((long long)((double)MAX_TIME * sampleRate), orv::MAX_DELAY_SAMPLES);
    room.reserve(n, allocated);
    line = room.data();
}

bool delay::kin(float value, unsigned port) {
    if (port == 1) {
        if (length == 0) passValue = value;
        else line[index] = value;
        return true;
    }
    if (port != 0) return false;
    if (!(value >= 0.0f)) throw "delay:: 1st controlinput: can't have a negative delaytime.";
    if (value > MAX_TIME)
        throw "delay:: 1st controlinput: preventing losing performance power: the given value is too big, the "
              "size is in seconds, not in samples.";
    long long n = (long long)((double)value * sampleRate);
    if (n > allocated) {
        // Within the room this maps nothing. Only when no room for the
        // longest time could be had does the room grow to this line here.
        if (n > orv::MAX_DELAY_SAMPLES || !room.reserve(n, 0)) {
            length = 0;
            throw "delay: not enough memory available for this size of delay (seconds!).";
        }
        // A longer line starts cleared, as a new one would; beyond what it
        // held, the room is still zero.
        line = room.data();
        memset(line, 0, allocated * sizeof(float));
        allocated = (int)n;
    }
    length = (int)n;
    index = orv::wrap(index, length);
    return false;
}

bool delay::kout(float& value, unsigned) {
    if (length == 0) {
        value = passValue;
        return true;
    }
    if (++index >= length) index = 0;
    value = line[index];
    return true;
}

namespace {

// Exchanges two runs that do not overlap.
void swapRun(float* __restrict a, float* __restrict b, int n) {
    for (int i = 0; i < n; i++) {
        const float t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// The line of n samples from `from` on, wrapping, into `to`.
void lineOut(float* to, const float* line, int n, int from) {
    memcpy(to, line + from, (n - from) * sizeof(float));
    memcpy(to + n - from, line, from * sizeof(float));
}

// n samples into the line from `at` on, wrapping.
void lineIn(float* line, int n, int at, const float* from) {
    memcpy(line + at, from, (n - at) * sizeof(float));
    memcpy(line, from + n - at, at * sizeof(float));
}

}  // namespace

// What comes out is the line from the index on (one sample per slot), then,
// when the block is longer than the line, the block's own first samples;
// the block's last `length` samples stay in the line. Whole runs move at
// once; in place, the line's samples wait in a stack buffer while the
// block moves up.
void delay::aprocess(const float** in, float** out) {
    const float* x = in[0];
    float* y = out[0];
    const int n = (int)buffersize;
    const int L = length;
    if (L == 0) {
        if (x != y) memcpy(y, x, n * sizeof(float));
        return;
    }
    if (L >= n) {
        for (int done = 0; done < n;) {
            const int run = std::min(n - done, L - index);
            if (x == y) {
                swapRun(y + done, line + index, run);
            } else {
                memcpy(y + done, line + index, run * sizeof(float));
                memcpy(line + index, x + done, run * sizeof(float));
            }
            done += run;
            index += run;
            if (index == L) index = 0;
        }
        return;
    }
    const int next = (index + n) % L;
    if (x != y) {
        lineOut(y, line, L, index);
        memcpy(y + L, x, (n - L) * sizeof(float));
        lineIn(line, L, next, x + n - L);
    } else if (L <= HELD) {
        float held[HELD];
        lineOut(held, line, L, index);
        lineIn(line, L, next, y + n - L);
        memmove(y + L, y, (n - L) * sizeof(float));
        memcpy(y, held, L * sizeof(float));
    } else {
        // A line too long for the stack buffer: runs of the line swapped
        // with the block through it, one run after another.
        float held[HELD];
        for (int done = 0; done < n;) {
            const int run = std::min({n - done, L - index, HELD});
            float* l = line + index;
            memcpy(held, y + done, run * sizeof(float));
            memcpy(y + done, l, run * sizeof(float));
            memcpy(l, held, run * sizeof(float));
            done += run;
            index += run;
            if (index == L) index = 0;
        }
        return;
    }
    index = next;
}

void delay::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    float seconds = (float)((double)length / sampleRate);
    sampleRate = (float)rate;
    reserveRoom();
    kin(seconds, 0);
}

void delay::suspend() {
    if (line) memset(line, 0, allocated * sizeof(float));
}

bool delay::conversate(char* text) {
    if (orv::isWord(text, "_UP")) orv::setPorts(this, 0, 0, 2, 1);
    else if (orv::isWord(text, "_DWN")) orv::setPorts(this, 1, 1, 1, 0);
    return false;
}

void delay::helptext(char* out) {
    writeText(out,
              "delay is a single-tap non-fractional audio delayline with a non-variable delaytime.\n"
              "The 1st control input sets the delay time in seconds (0 to 64); it is rounded down to whole "
              "samples, so the precision is in samples. A delay time of 0 passes the input through.\n"
              "PAGE_UP gives the control form, which delays the values at its 2nd control input at sample "
              "precision (for use between audioControl and controlAudio); PAGE_DOWN goes back to audio.");
}

void delay::tooltips(char* out, int kind, int port) {
    static const char* const kinLabels[] = {"length (seconds)", "input"};
    if (kind == PORT_KIN) orv::portLabel(out, kinLabels, 2, port);
    else if (port != 0) return;
    else if (kind == PORT_AIN) writeText(out, "input");
    else writeText(out, "output");
}

// delay1

delay1::delay1() { orv::setPorts(this, 1, 1, 0, 0); }

bool delay1::kin(float value, unsigned) {
    latest = value;
    return true;
}

bool delay1::kout(float& value, unsigned) {
    value = previous;
    previous = latest;
    return true;
}

void delay1::aprocess(const float** in, float** out) {
    const float* x = in[0];
    float* y = out[0];
    float p = previous;
    for (unsigned i = 0; i < buffersize; i++) {
        float v = x[i];
        y[i] = p;
        p = v;
    }
    previous = p;
}

bool delay1::conversate(char* text) {
    if (orv::isWord(text, "_UP")) orv::setPorts(this, 0, 0, 1, 1);
    else if (orv::isWord(text, "_DWN")) orv::setPorts(this, 1, 1, 0, 0);
    return false;
}

void delay1::helptext(char* out) {
    writeText(out,
              "delay1 delays its input by one sample.\n"
              "PAGE_UP gives the control form, which delays a stream of values by one value (for use "
              "between audioControl and controlAudio); PAGE_DOWN goes back to audio.");
}

void delay1::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    writeText(out, kind == PORT_AIN || kind == PORT_KIN ? "input" : "output");
}

// fracdelay

fracdelay::fracdelay() { orv::setPorts(this, 0, 0, 7, 2); }

fracdelay::~fracdelay() { delete[] line; }

// An insert or add position: whole samples behind the base, within the line.
int fracdelay::position(float seconds) {
    long long p = (long long)orv::toInt((double)seconds * sampleRate + 0.5) + base;
    return (int)(std::llabs(p) % length);
}

bool fracdelay::kin(float value, unsigned port) {
    if (port == 0) {
        if (!(value > 0.0f)) throw "fracdelay:: 1st input:: can't have a negative or zero delay size.";
        double n = std::floor((double)value * sampleRate + 0.5);
        float* fresh = n < 1.0 ? nullptr : orv::newDelayLine((long long)std::min(n, 1e18));
        if (n >= 1.0 && !fresh) {
            delete[] line;
            line = nullptr;
            length = 0;
            throw "fracdelay:: 1st input:: not enough memory available for this size (in seconds!).";
        }
        delete[] line;
        line = fresh;
        length = fresh ? (int)n : 0;
        base = 0;
        insertPosition = orv::wrap(insertPosition, length);
        addPosition = orv::wrap(addPosition, length);
        return false;
    }
    if (length == 0) return false;
    switch (port) {
        case 1: {
            double p = std::fabs((double)value * sampleRate + base);
            double x = wrapPosition(p, length);
            if (x < 0.0) return false;
            outputValue = interpolation.read(line, length, (float)x);
            pending = 0;
            return true;
        }
        case 2: insertPosition = position(value); return false;
        case 3: line[insertPosition] = value; return false;
        case 4: addPosition = position(value); return false;
        case 5: line[addPosition] += value; return false;
        case 6:
            base = base == 0 ? length - 1 : base - 1;
            insertPosition = insertPosition == 0 ? length - 1 : insertPosition - 1;
            addPosition = addPosition == 0 ? length - 1 : addPosition - 1;
            outputValue = line[base];
            line[base] = 0.0f;
            pending = 1;
            return true;
        default: return false;
    }
}

bool fracdelay::kout(float& value, unsigned port) {
    if (pending != (int)port) return false;
    value = outputValue;
    pending = -1;
    return true;
}

void fracdelay::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    float seconds = (float)((double)length / sampleRate);
    sampleRate = (float)rate;
    if (length > 0) kin(seconds, 0);  // no line yet: nothing to re-create
}

void fracdelay::suspend() {
    if (line) memset(line, 0, length * sizeof(float));
}

void fracdelay::helptext(char* out) {
    writeText(out,
              "fracdelay is a fractional multi-tap delay line driven by control values.\n"
              "1st input: the size of the line in seconds (this clears the line). 2nd: read a tap at a "
              "position in seconds (interpolated), which comes out of the 1st output. 3rd and 4th: the "
              "position and the value to insert; 5th and 6th: the position and the value to add. 7th: "
              "shift the line by one sample; the sample that falls off comes out of the 2nd output.\n"
              "Shift the line once after each input sample.");
}

void fracdelay::tooltips(char* out, int kind, int port) {
    static const char* const kinLabels[] = {"length (seconds)", "tap", "insert position", "insert value",
                                            "add position", "add value", "shift"};
    static const char* const koutLabels[] = {"tap output", "shift sample"};
    if (kind == PORT_KIN) orv::portLabel(out, kinLabels, 7, port);
    else if (kind == PORT_KOUT) orv::portLabel(out, koutLabels, 2, port);
}

// delayEvent

delayEvent::delayEvent() { orv::setPorts(this, 0, 0, 2, 1); }

unsigned delayEvent::now() { return (unsigned)orv::monotonicMs(); }

bool delayEvent::kin(float value, unsigned port) {
    if (port == 1) {
        delayMs = value > 0.0f ? (unsigned)orv::toInt(value) : 0;  // a negative delay counts as none
        return false;
    }
    if (port != 0) return false;
    unsigned when = now() + delayMs;
    int next = (writeIndex + 1) % RING;
    // A full ring keeps its oldest values: the newest waiting one is replaced.
    int slot = next == readIndex ? (writeIndex + RING - 1) % RING : writeIndex;
    values[slot] = value;
    due[slot] = when;
    if (next != readIndex) writeIndex = next;
    return false;
}

bool delayEvent::kout(float& value, unsigned) {
    if (readIndex == writeIndex) return false;
    // The difference in 32 bits stays right across a wrap of the clock.
    if ((int)(now() - due[readIndex]) <= 0) return false;
    value = values[readIndex];
    readIndex = (readIndex + 1) % RING;
    return true;
}

void delayEvent::helptext(char* out) {
    writeText(out,
              "delayEvent delays control values by a time in milliseconds.\n"
              "1st input: the values to delay; 2nd input: the delay in milliseconds. At most 63 values "
              "wait at once; a further value replaces the newest waiting one.");
}

void delayEvent::tooltips(char* out, int kind, int port) {
    static const char* const kinLabels[] = {"input signal", "delay length (ms)"};
    if (kind == PORT_KIN) orv::portLabel(out, kinLabels, 2, port);
    else if (kind == PORT_KOUT && port == 0) writeText(out, "delayed output");
}

// delayOK

delayOK::delayOK() {
    orv::setPorts(this, 2, 1, 0, 0);
    line = orv::newDelayLine(length);
    if (!line) throw "delayOK:: can't allocate enough memory for this size of delay";
    allocated = length;
}

delayOK::~delayOK() { delete[] line; }

// Where a tap with this delay time reads: behind the sample just written,
// or that sample itself when the time is not within the maximum. The line
// holds length - 1 past samples; a longer delay (the maximum time has a
// fraction, or the rate rose) reads the oldest instead of wrapping round.
float delayOK::readPosition(float seconds) const {
    double p = writeIndex;
    if (seconds > 0.0f && seconds <= maxTime) p -= std::min((double)seconds * sampleRate, (double)(length - 1));
    return (float)std::max(wrapPosition(p, length), 0.0);
}

float delayOK::read(float position) const { return interpolation.read(line, length, position); }

void delayOK::aprocess(const float** in, float** out) {
    const int n = (int)buffersize;
    const int taps = (int)aouts;
    if (length == 0) {
        for (int i = 0; i < n; i++) {
            float x = in[0][i];
            for (int k = 0; k < taps; k++) out[k][i] = x;
        }
        return;
    }
    interpolation.use([&](const auto& kernel) { run(kernel, in, out, n, taps); });
}

namespace {

// A delay of d samples (0 <= d <= length - 1) as a whole step back from the
// sample just written and the fraction of the way to the next sample: the
// index and fraction of the linear read stay the same while d holds.
struct Reach {
    int back = 0;
    float frac = 0.0f;
    float delay = 0.0f;  // for the windowed-sinc read
    void set(float d) {
        delay = d;
        back = (int)d;
        frac = d - (float)back;
        if (frac > 0.0f) back++, frac = 1.0f - frac;
    }
};

// `count` linear reads of one tap, from the sample written at w on, in runs
// that cross neither the line's end nor the read's.
void readRuns(const float* l, int size, const Reach& r, int w, int count, float* y) {
    int i = w - r.back;
    if (i < 0) i += size;
    for (int done = 0; done < count;) {
        int run;
        if (r.frac == 0.0f) {
            run = std::min(count - done, size - i);
            memcpy(y + done, l + i, run * sizeof(float));
        } else if (i == size - 1) {
            y[done] = orv::LinearKernel{}.at(l, size, i, r.frac);
            run = 1;
        } else {
            run = std::min(count - done, size - 1 - i);
            orv::lerpRun(l + i, r.frac, y + done, run);
        }
        done += run;
        i += run;
        if (i == size) i = 0;
    }
}

// A block whose delays all hold: the input goes into the line in runs that
// end at the line's end and are short enough that no read meets a slot the
// same run writes later (a run shorter than the line less the longest
// delay); each tap then reads the run. Returns the write index after it.
int heldBlock(float* l, int size, int w, const float* x, float* const* out, const Reach* r, int taps, int n) {
    int longest = 0;
    for (int k = 0; k < taps; k++) longest = std::max(longest, r[k].back);
    const int most = longest > 0 ? size - longest : n;
    for (int done = 0; done < n;) {
        const int run = std::min({n - done, size - w, most});
        memcpy(l + w, x + done, run * sizeof(float));
        for (int k = 0; k < taps; k++) readRuns(l, size, r[k], w, run, out[k] + done);
        done += run;
        w += run;
        if (w == size) w = 0;
    }
    return w;
}

}  // namespace

// Per sample the rule of readPosition: the delay is kept within the line, so
// one wrap brings the position in. Delay times that hold over the block
// (linear reads) go by runs; otherwise a time that holds from sample to
// sample is converted once.
template <class Kernel>
void delayOK::run(const Kernel& kernel, const float** in, float** out, int n, int taps) {
    const float* x = in[0];
    float* const l = line;
    const int size = length;
    const float L = (float)size, longest = (float)(size - 1), rate = sampleRate, most = maxTime;
    auto samples = [&](float t) { return t > 0.0f && t <= most ? std::min(t * rate, longest) : 0.0f; };
    auto readAt = [&](int w, const Reach& r) {
        if constexpr (std::is_same_v<Kernel, orv::LinearKernel>) {
            int i = w - r.back;
            if (i < 0) i += size;
            return kernel.at(l, size, i, r.frac);
        } else {
            float p = (float)w - r.delay;
            if (p < 0.0f) p += L;
            return orv::readAt(kernel, l, size, p);
        }
    };
    int w = writeIndex;
    if constexpr (std::is_same_v<Kernel, orv::LinearKernel>) {
        bool held = true;
        for (int k = 0; k < taps && held; k++) held = orv::holdsOver(in[k + 1], n);
        if (held) {
            Reach r[TAPS];
            for (int k = 0; k < taps; k++) r[k].set(samples(in[k + 1][0]));
            writeIndex = heldBlock(l, size, w, x, out, r, taps, n);
            return;
        }
    }
    if (taps == 1) {  // the common form, with every pointer in a register
        const float* t = in[1];
        float* y = out[0];
        float time = t[0];
        Reach r;
        r.set(samples(time));
        for (int i = 0; i < n; i++) {
            float ti = t[i];  // inputs before outputs: buffers may be shared
            l[w] = x[i];
            if (ti != time) time = ti, r.set(samples(ti));
            y[i] = readAt(w, r);
            if (++w == size) w = 0;
        }
        writeIndex = w;
        return;
    }
    float time[TAPS];
    Reach r[TAPS];
    for (int k = 0; k < taps; k++) time[k] = in[k + 1][0], r[k].set(samples(time[k]));
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < taps; k++)
            if (in[k + 1][i] != time[k]) time[k] = in[k + 1][i], r[k].set(samples(time[k]));
        l[w] = x[i];
        for (int k = 0; k < taps; k++) out[k][i] = readAt(w, r[k]);
        if (++w == size) w = 0;
    }
    writeIndex = w;
}

bool delayOK::kin(float value, unsigned port) {
    if (port >= 1 && port <= 8) {
        if (length > 0) taps[port - 1] = readPosition(value);
        return false;
    }
    if (port != 0 || length == 0) return false;
    if (++writeIndex >= length) writeIndex = 0;
    for (float& p : taps) {
        p += 1.0f;
        if (p >= (float)length) p -= (float)length;
    }
    line[writeIndex] = value;
    return true;
}

bool delayOK::kout(float& value, unsigned port) {
    if (port >= TAPS || length == 0) return false;
    value = read(taps[port]);
    return true;
}

void delayOK::reall(float seconds) {
    if (seconds == 0.0f) {
        length = 0;
        return;
    }
    long long n = (long long)orv::toInt((double)seconds * sampleRate);
    if (!(seconds > 0.0f) || n <= 0) return;  // negative or under one sample: refused
    if (n == length) return;
    if (n > length) {
        if (n > allocated) {
            float* fresh = orv::newDelayLine(n);
            if (!fresh) {
                length = 0;
                throw "delayOK:: can't allocate enough memory for this size of delay";
            }
            delete[] line;
            line = fresh;
            allocated = (int)n;
        } else {
            memset(line, 0, n * sizeof(float));
        }
    }
    maxTime = seconds;
    length = (int)n;
    writeIndex = orv::wrap(writeIndex, length);
    for (float& p : taps) p = (float)std::max(wrapPosition(p, length), 0.0);
}

void delayOK::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    sampleRate = (float)rate;
    // The line follows the maximum time, so every tap stays within it.
    if (length > 0) reall(maxTime);
    kin(maxTime, 1);
}

void delayOK::suspend() {
    if (line) memset(line, 0, allocated * sizeof(float));
}

bool delayOK::conversate(char* text) {
    if (!text) return false;
    const bool up = strcmp(text, "_UP") == 0;
    if (up || strcmp(text, "_DWN") == 0) {
        // "_UP" walks audio form (7 taps .. 1 tap) -> control form (1 tap .. 7 taps); "_DWN" back.
        if (controlForm == up) {
            if (controlForm && kins <= 7) kins++, kouts++;
            else if (!controlForm && ains <= 7) ains++, aouts++;
        } else if ((controlForm ? kouts : aouts) > 1) {
            if (controlForm) kins--, kouts--;
            else ains--, aouts--;
        } else {
            controlForm = up;
            if (up) orv::setPorts(this, 0, 0, 2, 1);
            else orv::setPorts(this, 2, 1, 0, 0);
        }
        return false;
    }
    reall(atoff(text));
    return false;
}

void delayOK::helptext(char* out) {
    writeText(out,
              "delayOK is a fractional multi-tap delay line with variable delay times, at audio rate or, "
              "after PAGE_UP, at control rate.\n"
              "The 1st input is the signal; every further input is the delay time (in seconds) of the "
              "output of the same number. PAGE_UP and PAGE_DOWN remove or add taps (1 to 7). Double click "
              "to set the maximum delay time in seconds; a delay time of 0 or beyond the maximum gives no "
              "delay.\nWarning: a new delay time is taken at once, without interpolation, so a jump in "
              "delay time can click.");
}

void delayOK::tooltips(char* out, int kind, int port) {
    if (port < 0) return;
    if (kind == PORT_AIN || kind == PORT_KIN) {
        if (port == 0) writeText(out, "audio input");
        else writeText(out, orv::formatText("delaytime (sec) for output %i", port));
    } else if (kind == PORT_AOUT || kind == PORT_KOUT) {
        writeText(out, orv::formatText("output for delaytime given at input %i", port + 1));
    }
}

// sblock

sblock::sblock(EngineServices* e, int n) : EngineFiring(e, n) { orv::setPorts(this, 1, 0, 1, 1); }

bool sblock::kin(float value, unsigned port) {
    const bool bound = value >= 0.0f || value == -1.0f;
    switch (port) {
        case 0: table.set(value, orv::tableTexts("sblock", "1st")); break;
        case 1:
            running = value != 0.0f;
            if (running) writePosition = std::max(start, 0);
            break;
        case 2:
            // -1 asks for circular writing, which begins at the table's start.
            if (bound) start = orv::toInt(value), writePosition = std::max(start, 0);
            break;
        case 3:
            if (bound) end = orv::toInt(value);
            break;
    }
    return false;
}

void sblock::aprocess(const float** in, float** out) {
    const float* x = in[0];
    const int n = (int)buffersize;
    float* y = aouts ? out[0] : nullptr;
    table_storage* t = table.get();
    float fired = 0.0f;
    long long begin = -1;  // where this block went, when it was written
    orv::AudioTableLock g(running ? t : nullptr);
    if (g.held()) {  // a table being replaced right now counts as none for this block
        const int size = t->data ? t->size : 0;
        if (end == -1) {
            if (size >= n) memcpy(t->data, x, n * sizeof(float));
        } else if (start >= 0) {
            if (writePosition < end && (long long)writePosition + n <= size) {
                memcpy(t->data + writePosition, x, n * sizeof(float));
                begin = writePosition;
                writePosition += n;
            }
            fired = (float)writePosition;
        } else {
            if (size > 0) {
                int p = orv::wrap(writePosition, size);
                begin = p;
                for (int done = 0; done < n;) {
                    int run = std::min(n - done, size - p);
                    memcpy(t->data + p, x + done, run * sizeof(float));
                    done += run;
                    p = 0;
                }
                writePosition = (int)begin + n;
            }
            fired = (float)writePosition;
        }
    }
    // The input has been copied, so the output may overwrite it now.
    if (y) {
        memset(y, 0, n * sizeof(float));
        if (begin >= 0) y[0] = (float)begin;
    }
    callTopEngine(fired);
}

bool sblock::conversate(char* text) {
    if (!text) return false;
    advanced = strcmp(text, "_UP") == 0;
    end = advanced ? 0 : -1;
    if (advanced) orv::setPorts(this, 1, 1, 4, 1);
    else orv::setPorts(this, 1, 0, 1, 1);
    return false;
}

void sblock::helptext(char* out) {
    writeText(out,
              "sblock writes its audio input into a table, block by block, so that the table serves as a "
              "delay line (read it back with sblockOut).\n"
              "Standard form: every audio buffer is written to the start of the table; the output is "
              "always 0.\n"
              "Advanced form (press PAGE_UP): inputs table, start/stop, start point and stop point. With a "
              "start point of 0 or more it records once from the start point up to the stop point; with a "
              "start point of -1 it writes round and round the whole table. The audio output carries the "
              "position where the buffer was written (give it to sblockOut), the control output the last "
              "written point in the table.");
}

void sblock::tooltips(char* out, int kind, int port) {
    static const char* const kinLabels[] = {"table", "start/stop", "start point", "stop point"};
    if (kind == PORT_KIN) orv::portLabel(out, kinLabels, (int)kins, port);
    else if (port != 0) return;
    else if (kind == PORT_AIN) writeText(out, "input");
    else if (kind == PORT_KOUT) writeText(out, advanced ? "last written point in the table." : "'0'");
}

// sblockOut

sblockOut::sblockOut() { orv::setPorts(this, 2, 1, 1, 0); }

bool sblockOut::kin(float value, unsigned) {
    table.set(value, orv::tableTexts("sblockOut", "1st"));
    return false;
}

void sblockOut::aprocess(const float** in, float** out) {
    const int n = (int)buffersize;
    float* y = out[0];
    table_storage* t = table.get();
    orv::AudioTableLock g(t);
    if (!g.held()) {  // no table, or one being replaced right now
        memset(y, 0, n * sizeof(float));
        return;
    }
    const int size = t->data ? t->size : 0;
    const float* d = in[1];
    interpolation.use([&](const auto& kernel) {
        double r = in[0][0];
        for (int i = 0; i < n; i++, r += 1.0) {
            double p = d[i] >= 0.0f ? r - d[i] : r;
            double x = size > 0 ? wrapPosition(p, size) : -1.0;
            y[i] = x < 0.0 ? 0.0f : orv::readInRange(kernel, t->data, size, (float)x);
        }
    });
}

void sblockOut::helptext(char* out) {
    writeText(out,
              "sblockOut reads a table written by sblock (advanced form) at a distance behind the position "
              "where sblock wrote.\n"
              "1st audio input: the audio output of sblock; 2nd audio input: the delay time in samples "
              "(fractions are interpolated; a negative time reads at the written position). The control "
              "input takes the table.");
}

void sblockOut::tooltips(char* out, int kind, int port) {
    static const char* const ainLabels[] = {"sblock output", "delay time (in samples)"};
    if (kind == PORT_AIN) orv::portLabel(out, ainLabels, 2, port);
    else if (port != 0) return;
    else if (kind == PORT_AOUT) writeText(out, "audio output");
    else if (kind == PORT_KIN) writeText(out, "a table");
}
