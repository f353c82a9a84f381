/*
 * Turns stepped control values into exponential glides, runs a second-order section, and builds
 * four filters on one circular delay line. Settings arrive through kin and stay in members, from
 * which kout or aprocess computes each block. The four line filters differ mainly in the step they
 * hand to runLine, which reads the oldest cell, lets the step overwrite it and moves writeIndex
 * on. That loop relies on re_dline keeping length at one or more, writeIndex inside the line and
 * the cells beyond length at zero. Refused inputs throw C strings.
 */
#include "DelayLineFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ObjectHelpers.h"
#include "SecondOrderSection.h"

// ---------------------------------------------------------------- port

port::port() {
    kins = 2;
    kouts = 1;
}

bool port::kin(float value, unsigned p) {
    if (p == 0) {
        latest = value;
        // The first value sets start, current and target alike, so the output begins there instead
        // of gliding up from zero.
        if (firstPending) {
            startValue = current = target = value;
            firstPending = 0;
        }
        return true;
    }
    // Takes effect at the next kout, even in mid-transition: the curve is recomputed from elapsed,
    // so the output can jump to where the new half time puts it.
    if (p == 1) halfTime = value;
    return false;
}

// Moves the glide on by one timeStep per call, so its speed is right only with one call per block.
// A new target restarts from the value reached so far, which keeps the curve continuous.
bool port::kout(float& value, unsigned) {
    if (latest != target) {
        // A transition never starts from a non-finite value: it would stay.
        if (!std::isfinite(current)) current = latest;
        startValue = current;
        elapsed = 0;
        target = latest;
    }
    if (current != target) {
        elapsed += timeStep;
        // A half-transition time of zero or below jumps to the target.
        const double c = halfTime > 0 ? std::exp2(-(double)elapsed / (double)halfTime) : 0.0;
        // Computed from startValue each time, so rounding errors do not add up. From 0 to 1 with a
        // half time of 0.1 s, c is 0.5 after 0.1 s and 0.25 after 0.2 s, giving 0.5 and 0.75.
        current = (float)((double)startValue + ((double)target - (double)startValue) * (1.0 - c));
    }
    value = current;
    return true;
}

// Block size and rate may change in either order; each setter recomputes timeStep from the other's
// stored value.
void port::setbuffersize(unsigned size) {
    buffersize = size;
    timeStep = (float)size / samplerate;
}

void port::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    samplerate = (float)rate;
    timeStep = (float)buffersize / samplerate;
}

void port::helptext(char* out) {
    orv::writeText(out,
                   "'port' converts a step-valued signal into a portamento signal.\n"
                   "control inputs:\n"
                   "1: the k-rate signal: set the input & get the output.\n"
                   "2: the half-transition time (default: 0) in seconds.");
}

void port::tooltips(char* out, int kind, int p) {
    if (kind == PORT_KIN && p == 0)
        orv::writeText(out, "k-rate signal: set input & get output");
    else if (kind == PORT_KIN && p == 1)
        orv::writeText(out, "half-transition time");
    else if (kind == PORT_KOUT)
        orv::writeText(out, "output");
}

// ---------------------------------------------------------------- biquad

biquad::biquad() {
    ains = 1;
    aouts = 1;
    kins = 5;
}

bool biquad::kin(float value, unsigned p) {
    switch (p) {
    case 0: b0 = value; break;
    case 1: b1 = value; break;
    case 2: b2 = value; break;
    case 3: a1 = value; break;
    case 4: a2 = value; break;
    }
    return false;
}

// The state is copied out and stored back, so the recursion continues across block borders.
void biquad::aprocess(const float** in, float** out) {
    orv::TransposedState s{z1, z2};
    orv::runSection<orv::TransposedForm, false>({b0, b1, b2, a1, a2}, s, in[0], out[0], buffersize);
    z1 = s.z1;
    z2 = s.z2;
}

// Clears only the signal memory; the coefficients stay.
void biquad::suspend() { z1 = z2 = 0; }

void biquad::helptext(char* out) {
    orv::writeText(out,
                   "biquad: a normative filter using the canonical second-order filter in a "
                   "'Transposed Direct Form II' structure.\n"
                   "control inputs:\n"
                   "1: b0\n2: b1\n3: b2\n4: a1\n5: a2\n"
                   "y = b0*x + b1*x[-1] + b2*x[-2] - a1*y[-1] - a2*y[-2]; all coefficients default to 0.");
}

void biquad::tooltips(char* out, int kind, int p) {
    static const char* const names[5] = {"b0", "b1", "b2", "a1", "a2"};
    if (kind == PORT_AIN)
        orv::writeText(out, "input");
    else if (kind == PORT_AOUT)
        orv::writeText(out, "output");
    else if (kind == PORT_KIN && p >= 0 && p < 5)
        orv::writeText(out, names[p]);
}

// ---------------------------------------------------------------- delay lines

namespace {
const char* const MEMORY_TEXT = "error: not enough memory available for this size of delay (seconds!).";

// The value written back into a line: a non-finite one would circulate for good.
inline float clean(float v) { return std::isfinite(v) ? v : 0.0f; }

// The initialisers are positional and must follow the field order of DelayLineTexts. Objects keep
// only a pointer to their table, so the tables need static lifetime.
const DelayLineTexts allpassTexts = {
    "allpass:: 1st input: the time argument must be greater than zero.",
    "allpass:: 1st input: the time argument must be at least one sample big.",
    "allpass: an allpass filter.\n"
    "control inputs:\n"
    "1: feedback delay in seconds (default: 0.03).\n"
    "2: gain (default: 0.83), limited to the range -1 to 1.\n"
    "Only constants connected to the control inputs keep this object within the MPEG-4 SA standard."};
const DelayLineTexts allpassrevTexts = {
    "allpassrev:: 1st input: the time argument must be greater than zero.",
    "allpassrev:: 1st input: the time argument must be at least one sample big.",
    "allpassrev: an allpass reverberation filter.\n"
    "control inputs:\n"
    "1: feedback delay in seconds (default: 0.03).\n"
    "2: gain (default: 0.83), limited to the range -1 to 1.\n"
    "This object is not part of MPEG-4 SA."};
const DelayLineTexts combTexts = {
    "comb:: 1st input: the time argument must be greater than zero.",
    "comb:: 1st input: the time argument must be at least one sample big.",
    "comb: a comb filter.\n"
    "control inputs:\n"
    "1: feedback delay in seconds (default: 0.03).\n"
    "2: gain (default: 0.83), limited to the range -1 to 1.\n"
    "Only constants connected to the control inputs keep this object within the MPEG-4 SA standard."};
const DelayLineTexts comblpfTexts = {
    "comblpf:: 1st input: the time argument cannot be zero.",
    "comblpf:: 1st input: the time argument must be at least one sample big.",
    "comblpf: a comb filter with a lowpass filter in it's feedback loop.\n"
    "control inputs:\n"
    "1: delay in seconds (default: 0.33, at most 40).\n"
    "2: feedback gain: the lowpass coefficient (default: 0.2), from zero to below one.\n"
    "3: overall gain (default: 0.15), from zero to below one.\n"
    "This object is not part of MPEG-4 SA."};
}  // namespace

allpass::allpass() : allpass(allpassTexts) {}

// Creates a line at once, so runLine and suspend can rely on one being there before any time input
// arrives.
allpass::allpass(const DelayLineTexts& t) : texts(&t) {
    ains = 1;
    aouts = 1;
    kins = 2;
    re_dline(orv::toInt(0.03f * samplerate + 0.5f));
}

allpass::~allpass() { delete[] line; }

void allpass::re_dline(int L) {
    if (L < 1) L = 1;
    if (L > MAX_DELAY) throw MEMORY_TEXT;
    if (L > allocated) {
        // Allocated before the old line is released, so the throw below leaves the object usable.
        // The new cells beyond the copied ones are zero.
        float* fresh = new (std::nothrow) float[L]();
        if (!fresh) throw MEMORY_TEXT;
        if (line) std::memcpy(fresh, line, sizeof(float) * (size_t)allocated);
        delete[] line;
        line = fresh;
        allocated = L;
    } else {
        // Clears what the shorter line leaves behind. Going from 1000 samples to 400 and back to
        // 1000, cells 400 to 999 then read as silence, not as old sound.
        std::fill(line + L, line + allocated, 0.0f);
        writeIndex = orv::wrap(writeIndex, L);
    }
    length = L;
}

void allpass::setTime(float seconds, const char* tooShort) {
    // In float, as every time input; the helper saturates huge values,
    // which the line's bound then refuses.
    const int L = orv::toInt(seconds * samplerate + 0.5f);
    if (L <= 0) throw tooShort;
    re_dline(L);
}

void allpass::setGain(float value) {
    // NaN fails both comparisons below and would pass the clamp, so the previous gain is kept.
    if (std::isnan(value)) return;
    gain = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
}

bool allpass::kin(float value, unsigned p) {
    if (p == 0) {
        // Written as a negation so that NaN is refused too.
        if (!(value > 0)) throw texts->notPositive;
        setTime(value, texts->tooShort);
    } else if (p == 1) {
        setGain(value);
    }
    return false;
}

void allpass::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    // Keeps the duration, not the sample count: 1323 samples at 44100 Hz become 1440 at 48000 Hz.
    // It needs the old rate, so it comes before the assignment.
    const double rescaled = (double)length * (double)rate / (double)samplerate;
    samplerate = (float)rate;
    const int L = orv::toInt(rescaled);
    re_dline(L < 1 ? 1 : L);
}

void allpass::suspend() {
    // Clearing up to length is enough, since re_dline keeps the cells beyond it at zero.
    std::fill(line, line + length, 0.0f);
    writeIndex = 0;
}

template <class Step>
void allpass::runLine(const float* src, float* dst, Step step) {
    float* d = line;
    int w = writeIndex;
    const int L = length;
    unsigned i = 0;
    const unsigned n = buffersize;
    // In runs up to the end of the line, so the sample loop never wraps.
    while (i < n) {
        // With a line of 1000, writeIndex 900 and a block of 512, the runs are 100 and 412
        // samples, and writeIndex ends at 412. A line shorter than the block simply takes more
        // runs.
        unsigned run = (unsigned)(L - w);
        if (run > n - i) run = n - i;
        float* cell = d + w;
        for (unsigned k = 0; k < run; k++) dst[i + k] = step(src[i + k] + orv::DENORMAL_OFFSET, cell[k]);
        i += run;
        w += (int)run;
        if (w >= L) w = 0;
    }
    writeIndex = w;
}

void allpass::aprocess(const float** in, float** out) {
    const float g = gain;
    runLine(in[0], out[0], [g](float x, float& cell) {
        // An impulse of 1 at gain 0.5 gives -0.5 at once and stores 0.75, which comes out one line
        // length later, followed by 0.375.
        const float y = cell - g * x;
        cell = clean(g * y + x);
        return y;
    });
}

void allpass::helptext(char* out) { orv::writeText(out, texts->help); }

void allpass::tooltips(char* out, int kind, int p) {
    if (kind == PORT_AIN)
        orv::writeText(out, "input");
    else if (kind == PORT_AOUT)
        orv::writeText(out, "output");
    else if (kind == PORT_KIN && p == 0)
        orv::writeText(out, "feedback delay (seconds)");
    else if (kind == PORT_KIN && p == 1)
        orv::writeText(out, "gain");
}

allpassrev::allpassrev() : allpass(allpassrevTexts) {}

bool allpassrev::kin(float value, unsigned p) {
    allpass::kin(value, p);
    // Uses the gain after the base has clamped it: an input of 3 gives gain 1 and scale 0.
    if (p == 1) scale = 1.0f - gain * gain;
    return false;
}

void allpassrev::aprocess(const float** in, float** out) {
    const float g = gain, s = scale;
    runLine(in[0], out[0], [g, s](float x, float& cell) {
        const float d = cell;
        // The cell holds the unscaled recursion and the output applies the scale. At a constant
        // gain the response equals that of allpass: -0.5, 0.75, 0.375 for an impulse at gain 0.5.
        cell = clean(g * d + x);
        return s * d - g * x;
    });
}

comb::comb() : allpass(combTexts) {}

void comb::aprocess(const float** in, float** out) {
    const float g = gain;
    runLine(in[0], out[0], [g](float x, float& cell) {
        // The output is the delayed cell alone, so the input is first heard one line length later;
        // at gain 0.5 the echoes are 1, 0.5, 0.25.
        const float y = cell;
        cell = clean(g * y + x);
        return y;
    });
}

comblpf::comblpf() : allpass(comblpfTexts) { kins = 3; }

bool comblpf::kin(float value, unsigned p) {
    switch (p) {
    case 0:
        if (value == 0) throw comblpfTexts.notPositive;
        // A negative time counts by its magnitude.
        value = std::fabs(value);
        if (value > 40.0f) throw "comblpf:: 1st input: value too big, the time argument is in seconds, not in samples.";
        setTime(value, comblpfTexts.tooShort);
        break;
    case 1:
        if (!(value >= 0 && value < 1)) throw "comblpf: 2nd input: 'gain1' must between zero and one.";
        // The low-pass amplifies a steady signal by 1 / (1 - g1), so this quotient is the gain
        // round the loop and must stay below one. With loopGain 0.12, a value of 0.8 gives 0.6 and
        // passes, while 0.9 gives 1.2 and is refused. The range check above rules out a zero
        // divisor.
        if (std::fabs(loopGain / (1.0f - value)) >= 1.0f) throw "comblpf:: 2nd input: this gain value is too high.";
        gain = value;
        break;
    case 2:
        if (!(value >= 0 && value < 1)) throw "comblpf: 3rd input: 'gain' must between zero and one.";
        // The factor cancels the low-pass's steady gain, making the loop gain equal the input
        // value. It uses the g1 of this moment; a later change of g1 does not rescale loopGain.
        loopGain = (1.0f - gain) * value;
        break;
    }
    return false;
}

void comblpf::aprocess(const float** in, float** out) {
    const float g1 = gain, loop = loopGain;
    float s = lowpass;
    runLine(in[0], out[0], [g1, loop, &s](float x, float& cell) {
        const float y = cell;
        // Uses the low-pass state from before this sample, so each trip through the feedback takes
        // one sample more than the line: echoes of an impulse start at L, then 2L + 1.
        cell = clean(x + loop * s);
        s = g1 * s + y;
        return y;
    });
    lowpass = s;
}

void comblpf::tooltips(char* out, int kind, int p) {
    static const char* const names[3] = {"delay", "feedback gain", "overall gain"};
    if (kind == PORT_KIN) {
        if (p >= 0 && p < 3) orv::writeText(out, names[p]);
    } else {
        // Only the control labels differ from the base, whose second one would read "gain".
        allpass::tooltips(out, kind, p);
    }
}
