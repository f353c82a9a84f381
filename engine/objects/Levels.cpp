/*
 * Measures signal levels and either reports them or turns them into gain factors. Three of the
 * objects take a root mean square over a ring of recent samples, whose length follows the block
 * size until a length in seconds is set; the fourth tracks a decibel envelope instead, with delay
 * lines for look-ahead. Settings arrive through kin and refuse a bad value by throwing a text.
 * Block size and sample rate changes resize the rings or lines, so lengths must be read afresh in
 * each block.
 */
#include "Levels.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ObjectHelpers.h"

using orv::writeText;

// ------------------------------------------------------------ LevelWindow

namespace orv {

// The old array goes before the new one is requested, so a failed allocation leaves an empty
// window, not the previous one. Zero or negative n also empties it but counts as success. New
// samples start at 0.
bool LevelWindow::resize(int n) {
    delete[] data;
    data = nullptr;
    length = 0;
    index = 0;
    if (n <= 0) return true;
    data = new (std::nothrow) float[n]();
    if (!data) return false;
    length = n;
    return true;
}

void LevelWindow::fill(float v) {
    if (data) std::fill(data, data + length, v);
}

// The order of the samples doesn't matter to a sum of squares, so the ring is read from its start
// whatever index is.
float LevelWindow::rms() const { return blockRms(data, (unsigned)length); }

// Sums in double so that long windows keep their small contributions. No samples, or a null
// pointer, measure 0 instead of dividing by zero. Samples 3 and 4 give sqrt(25 / 2), about 3.54.
float blockRms(const float* x, unsigned n) {
    if (n == 0 || !x) return 0.0f;
    double sum = 0.0;
    for (unsigned i = 0; i < n; i++) sum += (double)x[i] * (double)x[i];
    return (float)std::sqrt(sum / (double)n);
}

// The common checks of a window length of t seconds.
void checkWindow(float t, const char* notPositive, const char* tooBig) {
    // Written as a negated comparison so that NaN is refused too; infinity fails the next check.
    if (!(t > 0.0f)) throw notPositive;
    if (t > MAX_WINDOW_SECONDS) throw tooBig;
}

// Keeps a window set in seconds at the same duration: 441 samples at 44100 become 480 at 48000.
// The old rate is needed for this, so it is overwritten last. A window that follows the block is
// counted in samples and needs no scaling. Resizing also clears the measured samples.
void TimedWindow::samplerateChanged(unsigned rate) {
    if (rate == 0) return;
    if (!followsBlock) resize(toInt((double)length / (double)samplerate * (double)rate));
    samplerate = rate;
}

// Clearing followsBlock makes samplerateChanged rescale the window from now on. A false result
// means the window is now empty.
bool TimedWindow::setSeconds(float t) {
    followsBlock = false;
    return resize(toInt((float)samplerate * t));  // in float, as 0.01 s gives 441 samples
}

}  // namespace orv

// -------------------------------------------------------------------- rms

rms::rms(EngineServices* e, int number) : EngineFiring(e, number) {
    ains = 1;
    kins = 1;
    kouts = 1;
    window.resize(512);
}

bool rms::kin(float value, unsigned) {
    orv::checkWindow(value, "rms:: 1st controlinput: the length must be greater than zero.",
                     "rms:: 1st controlinput: preventing losing performance power: the given value is too big, the "
                     "size is in seconds, not in samples.");
    // checkWindow throws before the window is touched, so a refused length keeps the old
    // measurement. Running out of memory doesn't: the window is then empty and the object reports
    // 0 until a later resize succeeds.
    if (!window.setSeconds(value))
        throw "rms:: 1st controlinput: the buffer length (in seconds!) is too big, not enough memory available.";
    return false;
}

// A window of no samples (shorter than one sample period) measures 0.
void rms::aprocess(const float** in, float**) {
    const float* x = in[0];
    // When the block is exactly one window, it replaces the whole content. Otherwise the ring
    // keeps older samples: a window of 1024 with blocks of 512 measures the last two blocks
    // together.
    if (window.length == (int)buffersize) {
        std::copy(x, x + buffersize, window.data);
    } else if (window.length > 0) {
        for (unsigned i = 0; i < buffersize; i++) window.put(x[i]);
    }
    callTopEngine(window.rms());
}

void rms::setbuffersize(unsigned size) {
    buffersize = size;
    window.blockSizeChanged(size);
}

void rms::setsamplerate(unsigned rate) { window.samplerateChanged(rate); }

// Only the contents are reset; index can stay, since a ring of equal values has no particular
// start.
void rms::suspend() { window.fill(0.0f); }

void rms::helptext(char* out) {
    writeText(out,
              "rms calculates the power (root mean square) of a signal.\n"
              "It takes an audio signal and returns its power at control rate.\n"
              "control input: the length of the measurement in seconds (default: the buffersize).");
}

void rms::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    if (kind == PORT_AIN) writeText(out, "input");
    else if (kind == PORT_KIN) writeText(out, "measurement length (sec)");
    else if (kind == PORT_KOUT) writeText(out, "rms value");
}

// ------------------------------------------------------------------- gain

gain::gain() {
    ains = 1;
    aouts = 1;
    kins = 2;
    window.resize(512);
}

bool gain::kin(float value, unsigned port) {
    if (port == 0) {
        // NaN and infinity are ignored and the previous wanted power stays, so neither can reach
        // the output factor.
        if (std::isfinite(value)) wanted = value;
    } else if (port == 1) {
        orv::checkWindow(value, "gain:: 2nd controlinput: the length must greater than zero.",
                         "gain:: 2nd controlinput: preventing losing performance power: the given value is too big, "
                         "the size is in seconds, not in samples.");
        // Short of memory, a tiny window replaces the requested one, without an error. The
        // suspend() that follows is needed because resizing leaves zeros.
        if (!window.setSeconds(value)) window.resize(2);
        suspend();
    }
    return false;
}

// A window of no samples gives no level, and so a silent output.
void gain::aprocess(const float** in, float** out) {
    const float* x = in[0];
    float* y = out[0];
    float level;
    if (window.length == (int)buffersize) {
        // Measured straight from the input, so the window's contents go unused while it is as long
        // as the block.
        level = orv::blockRms(x, buffersize);
    } else {
        if (window.length > 0)
            for (unsigned i = 0; i < buffersize; i++) window.put(x[i]);
        level = window.rms();
    }
    // One factor serves the whole block: wanted 0.5 at level 0.25 doubles the signal. The level
    // test prevents a division by zero, and a negative wanted power inverts the signal.
    const float factor = wanted != 0.0f && level != 0.0f ? wanted / level : 0.0f;
    for (unsigned i = 0; i < buffersize; i++) y[i] = x[i] * factor;
}

void gain::setbuffersize(unsigned size) {
    buffersize = size;
    window.blockSizeChanged(size);
}

void gain::setsamplerate(unsigned rate) { window.samplerateChanged(rate); }

// Filling with the wanted power rather than zeros avoids a burst at the start. Take wanted 0.5, a
// window of 1024, a block of 512 and input at 0.1: zeros would give level 0.071 and factor 7.1,
// while this gives level 0.36 and factor 1.4, on the way to the final 5.
void gain::suspend() { window.fill(wanted); }

void gain::helptext(char* out) {
    writeText(out,
              "gain amplifies a signal so that its power equals the given power.\n"
              "control inputs:\n"
              "1: the wanted power (default: 0.707).\n"
              "2: the length of the measurement in seconds (default: the buffersize).");
}

void gain::tooltips(char* out, int kind, int port) {
    static const char* const controls[2] = {"gain", "measurement length (sec)"};
    if (kind == PORT_KIN) orv::portLabel(out, controls, 2, port);
    else if (port == 0 && kind == PORT_AIN) writeText(out, "input");
    else if (port == 0 && (kind == PORT_AOUT || kind == PORT_KOUT)) writeText(out, "output");
}

// ---------------------------------------------------------------- balance

balance::balance() {
    ains = 2;
    aouts = 1;
    kins = 1;
    buffersize = 512;  // the window follows the block size while they are equal
    resize(512);
}

// Both windows anew, or (memory short) both as they were.
bool balance::resize(int n) {
    orv::LevelWindow a, b;
    if (!a.resize(n) || !b.resize(n)) return false;
    // Nothing is exchanged until both allocations have succeeded. The two windows must keep equal
    // length and index, because aprocess watches only signal.index to know that both are full.
    std::swap(signal.data, a.data);
    std::swap(reference.data, b.data);
    signal.length = reference.length = std::max(n, 0);
    signal.index = reference.index = 0;
    return true;
}

bool balance::kin(float value, unsigned) {
    orv::checkWindow(value, "balance:: 1st controlinput: the length parameter can't be negative or zero",
                     "balance:: 1st controlinput: preventing losing performance power: the given value is too big, "
                     "the size is in seconds, not in samples.");
    // 0.1 s more than asked.
    if (!resize(orv::toInt((value + 0.1f) * samplerate)))
        throw "balance:: 1st controlinput: the buffer length (in seconds!) is too big, not enough memory available.";
    suspend();
    return false;
}

void balance::aprocess(const float** in, float** out) {
    const float* x = in[0];
    const float* ref = in[1];
    float* y = out[0];
    if (signal.length > 0) {
        for (unsigned i = 0; i < buffersize; i++) {
            signal.put(x[i]);
            reference.put(ref[i]);
            // Index 0 after a put means the ring has just wrapped, so levels are taken once per
            // full window, not per block: with 1024 samples and blocks of 512, every second block.
            // Until then the target holds. A silent signal gets factor 1, a silent reference
            // factor 0.
            if (signal.index == 0) {
                const float s = signal.rms(), r = reference.rms();
                target = s != 0.0f ? r / s : 1.0f;
            }
        }
    }
    // A fade of RAMP_STEPS steps whatever the block: a longer block holds
    // the target after it, a shorter one jumps to the target at its end.
    const float step = (target - applied) * (1.0f / (float)RAMP_STEPS);
    for (unsigned i = 0; i < buffersize; i++) {
        y[i] = x[i] * applied;
        // The last step assigns the target itself, so rounding in the additions can't leave an
        // offset.
        if (i + 1 < (unsigned)RAMP_STEPS) applied += step;
        else applied = target;
    }
    applied = target;
}

void balance::setbuffersize(unsigned size) {
    // Equal lengths are the sign that the window follows the block, so the comparison must come
    // before buffersize is overwritten.
    if (signal.length == (int)buffersize) resize((int)size);
    buffersize = size;
}

void balance::setsamplerate(unsigned rate) {
    if (rate > 0) samplerate = (float)rate;
}

void balance::suspend() {
    signal.fill(0.0f);
    reference.fill(0.0f);
    // The applied factor is left alone, so the next block fades from it to 1 instead of jumping.
    target = 1.0f;
}

void balance::helptext(char* out) {
    writeText(out,
              "balance modifies the first input to the power of the second (reference) input.\n"
              "control input: the length of the measurement in seconds (default: the buffersize).\n"
              "Unlike MPEG-4 SA, balance fades slowly to each new amplitude factor, against clicks.");
}

void balance::tooltips(char* out, int kind, int port) {
    static const char* const inputs[2] = {"input", "reference signal"};
    if (kind == PORT_AIN) orv::portLabel(out, inputs, 2, port);
    else if (port == 0 && kind == PORT_AOUT) writeText(out, "output");
    else if (port == 0 && kind == PORT_KIN) writeText(out, "measurement length (sec)");
}

// ------------------------------------------------------------- compressor

namespace {
// The longest look-ahead, so a setting cannot ask for an unbounded line.
constexpr float MAX_LOOK_AHEAD = 10.0f;
const char* const kCompressorMemory = "compressor:: 7th input: not enough memory available for this look-ahead time.";

// Full scale (1.0) is 90 dB.
inline float levelDb(float x) { return 20.0f * std::log10(std::fabs(x)) + 90.0f; }
}  // namespace

compressor::compressor() : N(orv::toInt(lookAhead * samplerate)) {
    ains = 2;
    aouts = 1;
    kins = 7;
    // At least one element, because aprocess reads and writes the line even when N is 0.
    grow(std::max(N, 1));
}

compressor::~compressor() {
    delete[] audioLine;
    delete[] levelLine;
}

// The lines only grow; growing clears them.
bool compressor::grow(int n) {
    if (n <= allocated) return true;
    float* a = new (std::nothrow) float[n]();
    float* l = new (std::nothrow) float[n]();
    // Both lines are obtained before either old one is freed, so on failure the object goes on
    // with its old lines. Deleting a null pointer is harmless.
    if (!a || !l) {
        delete[] a;
        delete[] l;
        return false;
    }
    delete[] audioLine;
    delete[] levelLine;
    audioLine = a;
    levelLine = l;
    allocated = n;
    audioIndex = levelIndex = 0;
    return true;
}

bool compressor::kin(float value, unsigned port) {
    switch (port) {
    case 0:
        if (!(value >= 0.0f)) throw "compressor:: 1st input: the threshold can't be negative.";
        threshold = value;
        break;
    case 1:
        // The low knee must lie between the threshold and the current high knee, so to raise both
        // knees, set the high one first. Here and below, the negated comparisons also refuse NaN.
        if (!(value >= threshold)) throw "compressor:: 2nd input: the loknee can't be lower than the threshold.";
        if (value > hiKnee) throw "compressor:: 2nd input: the loknee can't be higher than the hiknee";
        loKnee = value;
        break;
    case 2:
        if (!(value >= loKnee)) throw "compressor:: 3rd input: the hiknee can't be lower than the loknee.";
        hiKnee = value;
        break;
    case 3:
        // curve divides by the ratio, hence no zero.
        if (value == 0.0f || std::isnan(value)) throw "compressor:: 4th input: the ratio can't be zero (it can be negative).";
        ratio = value;
        break;
    case 4:
        // The attack slope divides by this time.
        if (!(value > 0.0f)) throw "compressor:: 5th input: the attack time can't be negative or zero.";
        attack = value;
        break;
    case 5:
        if (!(value >= 0.0f)) throw "compressor:: 6th input: the release time can't be negative.";
        release = value;
        break;
    case 6: {
        if (!(value > 0.0f)) throw "compressor:: 7th input: the look-ahead time can't be negative or zero.";
        if (value > MAX_LOOK_AHEAD) throw "compressor:: 7th input: the look-ahead time can't be more than 10 seconds.";
        const int n = orv::toInt(value * samplerate);
        // The lines grow before lookAhead and N change, so a refusal leaves the old delay working.
        // A shorter time only lowers N and keeps the arrays.
        if (!grow(n)) throw kCompressorMemory;
        lookAhead = value;
        N = n;
        break;
    }
    default:
        break;
    }
    return false;
}

// This curve gives, at and above the high knee, envelope / R plus half the
// knee width scaled by (1 - 1/R), in dB, as the factor itself: a rising
// gain for loud signals. Kept as it is, in this one place.
float compressor::curve(float level, float previous) const {
    if (level < threshold) return 0.0f;
    // With a threshold of 0, the envelope's lower limit lands exactly here, so the last factor is
    // held rather than the signal muted.
    if (level == threshold) return previous;
    if (level < hiKnee) return 1.0f;
    // With ratio 7 and knees 30 and 31, level 70 gives 10 + 0.43 dB, a factor of about 3.32.
    return std::pow(10.0f, (level / ratio + (hiKnee - loKnee) * 0.5f * (1.0f - 1.0f / ratio)) / 20.0f);
}

void compressor::aprocess(const float** in, float** out) {
    const float* x = in[0];
    const float* control = in[1];
    float* y = out[0];
    // Times become sample counts, so that a level difference divided by them is a change in dB per
    // sample.
    const float attackSamples = samplerate * attack;
    const float releaseSamples = samplerate * release;
    float floor = releaseFloor;
    for (unsigned n = 0; n < buffersize; n++) {
        const float input = x[n];
        // Read before write: the slot holds the sample from N samples ago, which makes the line a
        // delay of N.
        const float delayed = audioLine[audioIndex];
        audioLine[audioIndex] = input;
        // The test is >= because a shorter look-ahead can leave the index beyond the new N; it
        // then returns to 0 after one access inside the allocated line.
        if (++audioIndex >= N) audioIndex = 0;
        const float current = levelDb(control[n]);
        const float delayedLevel = levelLine[levelIndex];
        levelLine[levelIndex] = current;
        if (++levelIndex >= N) levelIndex = 0;
        if (delayedLevel > envelope) {
            // Recomputed from the remaining distance at each sample, so the envelope closes in
            // ever more slowly instead of arriving after exactly the attack time.
            slope = (delayedLevel - envelope) / attackSamples;
        } else {
            // The rise in dB that the present slope would make over the look-ahead time; a falling
            // slope gives 0.
            floor = std::max(slope * samplerate * lookAhead, 0.0f);
        }
        // Compares the incoming level with the one now leaving the delay, so a release starts
        // before the quieter audio is heard. Coming second, it overrides an attack slope. If
        // neither case applies, the last slope continues. A release time of 0 gives minus
        // infinity, which the limit below turns into envelope 0.
        if (current > floor && current < delayedLevel) slope = (current - delayedLevel) / releaseSamples;
        envelope += slope;
        if (!(envelope >= 0.0f)) envelope = 0.0f;
        gainFactor = curve(envelope, gainFactor);
        y[n] = delayed * gainFactor;
    }
    // Kept for the next block, which may test the floor before computing a new one.
    releaseFloor = floor;
}

void compressor::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    samplerate = (float)rate;
    const int n = orv::toInt(lookAhead * samplerate);
    if (grow(n)) {
        N = n;
        return;
    }
    // Without memory for the longer delay, the whole existing line is used, so the look-ahead is
    // shorter in time but the indices stay in bounds. lookAhead keeps the requested seconds for
    // the next rate change.
    N = allocated;
    throw kCompressorMemory;
}

void compressor::suspend() {
    // Clears all allocated samples, not just the first N, so a later, longer look-ahead can't
    // replay old audio.
    std::fill(audioLine, audioLine + allocated, 0.0f);
    std::fill(levelLine, levelLine + allocated, 0.0f);
    audioIndex = levelIndex = 0;
}

void compressor::helptext(char* out) {
    writeText(out,
              "compressor is an audio compressor/limiter/expander with look-ahead.\n"
              "audio inputs: 1: the signal to compress; 2: the reference (controlling) signal.\n"
              "control inputs (levels in dB, full scale is 90 dB):\n"
              "1: threshold (default: 0)\n"
              "2: low knee (default: 30)\n"
              "3: high knee (default: 31)\n"
              "4: ratio (default: 7)\n"
              "5: attack in seconds (default: 2)\n"
              "6: release in seconds (default: 2)\n"
              "7: look ahead in seconds (default: 0.3)");
}

void compressor::tooltips(char* out, int kind, int port) {
    // Entries stand in port order, as in aprocess and kin, and the counts passed below must match
    // the table sizes.
    static const char* const inputs[2] = {"input", "controlling signal"};
    static const char* const controls[7] = {"treshold", "low knee", "high knee", "ratio",
                                            "attack", "release", "look ahead"};
    if (kind == PORT_AIN) orv::portLabel(out, inputs, 2, port);
    else if (kind == PORT_KIN) orv::portLabel(out, controls, 7, port);
    else if (port == 0 && kind == PORT_AOUT) writeText(out, "output");
}
