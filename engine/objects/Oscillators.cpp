/*
 * Generates signals at audio or control rate: four oscillators read a table, and one computes a
 * sine by recursion. Control values arrive in kin, which sets tables, loops, frequencies and
 * triggers; aprocess or kout then moves a phase and delivers samples. The table readers hold the
 * table's lock while they read, and interpolate with the kernel that the quality setting selects.
 * oscil and doscil keep a fixed-point phase, which their vector loops and single steps share,
 * while loscil and koscil use a float phase in table elements. Phases persist from one call to the
 * next.
 */
#include "Oscillators.h"

#include "VectorLoops.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

void silence(float* out, unsigned n) { std::memset(out, 0, n * sizeof(float)); }

// A whole-table wrap also counts as one loop; the count saturates.
void countLoop(int& count) {
    // Stopping at INT_MAX avoids signed overflow when an oscillator plays for ever.
    if (count < INT_MAX) count++;
}

// Brings a finite phase back into 0 .. size by whole table lengths.
// One table length off, the common case, is a single exact subtraction
// or addition with the same result as fmod.
inline float wrapPhase(float phase, float size) {
    // With size 512, a phase of 520 becomes 8 here, and -3 becomes 509 on the next line. A phase
    // of 5000 needs the fmod below and gives 392. The phase must be finite, since fmod of infinity
    // is NaN.
    if (phase > size && phase - size < size) return phase - size;
    if (phase < 0.0f && phase + size >= 0.0f) return phase + size;
    phase = std::fmod(phase, size);
    if (phase < 0.0f) phase += size;
    return phase;
}

// Refuses loop counts below zero other than -1 (NaN included).
bool validLoops(float value) { return value >= 0.0f || value == -1.0f; }

}  // namespace

// ---------------------------------------------------------------- oscil

oscil::oscil() { orv::setPorts(this, 1, 1, 2, 0); }

// Takes the table on port 0 and the loop count on port 1 in both forms. Port 2 exists in the
// control form, where a frequency is stored and true asks for one output value.
bool oscil::kin(float value, unsigned port) {
    if (port == 0) {
        table.set(value, orv::tableTexts("oscil", "1st"));
        return false;
    }
    if (port == 1) {
        if (!validLoops(value)) throw "oscil:: 3rd input: 'loops' can only have the negative value '-1'.";
        // Asked before the count changes, since the new values would hide that the last run had
        // ended. A finished oscillator restarts at the table's beginning; one that is still
        // sounding keeps its phase and just gets a fresh count.
        if (finished()) phase.at = 0;
        loops = orv::toInt(value);
        loopcount = 0;
        return false;
    }
    if (port == 2 && form == 1) {
        frequency = value;
        return true;
    }
    return false;
}

// size x sample period, in fixed-point units: one Hz's step.
double oscil::unitsPerHz() const {
    // At 1 Hz the phase crosses the table once a second. For 1024 elements at 44100 samples per
    // second that is about 0.0232 elements per sample, so 440 Hz steps by about 10.2; ldexp turns
    // elements into fixed-point units.
    return (double)phase.scale.n * (double)sampleperiod * std::ldexp(1.0, phase.scale.shift);
}

namespace {

// The % operator takes the sign of x, so -3 with m = 10 gives -3 and needs m added to become 7. m
// must be positive.
int64_t floorMod(int64_t x, int64_t m) {
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

}  // namespace

// Past the end (beyond range) or below 0 the phase wraps by whole tables;
// a non-finite step starts again at 0.
inline bool oscil::advance(int64_t& phase, double units, int64_t range) {
    // Below this bound, adding the rounded step to a phase inside the table cannot overflow 64
    // bits. Larger finite steps are first reduced by fmod, which removes whole tables and leaves
    // the position the same.
    constexpr double BIG = 4611686018427387904.0;  // 2^62
    if (std::fabs(units) < BIG) {
        const int64_t next = phase + orv::roundToFixed(units);
        // Landing exactly on range is not yet a wrap: the phase may rest on the end, and the next
        // forward step is the one that counts as a loop.
        if (next >= 0 && next <= range) {
            phase = next;
            return false;
        }
        phase = floorMod(next, range);
        return true;
    }
    if (!std::isfinite(units)) {
        phase = 0;
        return false;
    }
    phase = floorMod(phase + orv::roundToFixed(std::fmod(units, (double)range)), range);
    return true;
}

// Control form: one call makes one sample step, and the step comes before the read, as in the
// audio form. Without a table, or after the last loop, it still returns true and sends 0.
bool oscil::kout(float& value, unsigned) {
    table_storage* t = table.get();
    if (form != 1) return false;
    value = 0.0f;
    if (!t || finished()) return true;
    std::lock_guard<std::mutex> g(t->mutex);
    if (t->size <= 0 || !t->data) return true;
    // The table may have another size than at the last call, so the scale is brought up to date
    // before its range is used.
    phase.follow(t->size);
    if (advance(phase.at, unitsPerHz() * (double)frequency, phase.scale.range)) {
        countLoop(loopcount);
        if (finished()) return true;
    }
    value = interpolation.use([&](const auto& k) { return orv::readFixed(k, t->data, phase.scale, phase.at); });
    return true;
}

namespace {

// Where n steps of inc take a phase within 0 .. range, and how many times
// it wraps on the way (|inc| < range): a forward phase wraps past the end
// and may rest on it, a backward one wraps below 0.
int64_t stepsAhead(int64_t phase, int64_t inc, unsigned n, int64_t range, int64_t& wraps) {
    // With range 100, five steps of 30 from 90 reach 240, which is 2 wraps and ends at 40. Four
    // steps of -30 from 10 reach -110, also 2 wraps, and end at 90. The - 1 in the forward formula
    // lets a reach of exactly 200 count one wrap and rest on 100.
    const int64_t reach = phase + (int64_t)n * inc;
    wraps = 0;
    if (reach > range) {
        wraps = (reach - 1) / range;
        return reach - wraps * range;
    }
    if (reach < 0) {
        wraps = (range - 1 - reach) / range;
        return reach + wraps * range;
    }
    return reach;
}

}  // namespace

// The samples from the block's start on while the frequency holds its
// first value, where no last loop can end: one increment, the vector loop,
// and the wraps counted at once. 0 when the block needs the sample path.
unsigned oscil::steadyRun(const float* d, const float* freq, float* out) {
    // Handles the leading samples of a block that share one frequency. It returns how many it
    // wrote, and leaves phase and count untouched when it returns 0.
    const unsigned count = buffersize;
    const orv::PhaseScale& scale = phase.scale;
    const int64_t range = scale.range, at = phase.at;
    if (count == 0 || !scale.vectorisable() || at < 0 || at > range) return 0;
    const float f0 = freq[0];
    const double units = unitsPerHz() * (double)f0;
    // Written as a negated comparison so that a NaN step is refused too.
    if (!(std::fabs(units) < (double)range)) return 0;
    const int64_t inc = orv::roundToFixed(units);
    // Checked again after rounding, because a step just below range can round up to it.
    if (inc <= -range || inc >= range) return 0;
    int64_t wraps;
    if (loops >= 0) {
        stepsAhead(at, inc, count, range, wraps);
        // If the last loop could end within the block, nothing is done here: the slower paths find
        // the sample at which silence begins.
        if (loopcount + wraps >= loops) return 0;
    }
    const uint32_t start = at == range ? 0u : (uint32_t)at;
    // A backward step is passed as its forward equivalent: with range 100, a step of -30 becomes
    // 70 and reaches the same positions modulo the table.
    const orv::LinearRun run{d, scale, start, (uint32_t)(inc < 0 ? inc + range : inc), freq, f0};
    const unsigned done = orv::linearRun(run, out, count);
    // The run may have stopped early at a change of frequency, so position and wraps are computed
    // again for the samples actually written.
    phase.at = stepsAhead(at, inc, done, range, wraps);
    loopcount = wraps >= INT_MAX - loopcount ? INT_MAX : loopcount + (int)wraps;
    return done;
}

// A frequency that moves: the phase steps exactly, a chunk of samples at a
// time, and the vector loop reads the chunk at the positions it reached.
// Stops (returning where) at a chunk whose steps leave the fast range or
// in which the last loop ends, for the sample-by-sample path. Playing for
// ever, the passes are not counted (nothing reads the count then), so the
// positions come by the vector loop too.
unsigned oscil::movingRun(const float* d, const float* freq, float* out, unsigned from) {
    const orv::PhaseScale& scale = phase.scale;
    const int64_t range = scale.range;
    if (!scale.vectorisable() || phase.at < 0 || phase.at > range) return from;
    constexpr unsigned CHUNK = 256;
    alignas(32) int32_t inc[CHUNK];
    alignas(32) uint32_t at[CHUNK];
    const double perHz = unitsPerHz();
    const unsigned count = buffersize;
    while (from < count) {
        const unsigned n = std::min(CHUNK, count - from);
        // Every frequency of the chunk is read before its output is written.
        if (!orv::scaledSteps(freq + from, (int)n, perHz, (double)(range - 1), inc)) break;
        if (loops < 0) {
            const uint32_t start = phase.at == range ? 0u : (uint32_t)phase.at;
            orv::positionsAfter(scale, start, inc, at, n);
            // The phase rests on the end when its last move reached it from below.
            unsigned k = n;
            while (k > 0 && inc[k - 1] == 0) k--;
            // Position 0 in the array can mean the start or the end of the table. It means the end
            // if the last nonzero step went forward into it: with range 100, 70 plus 30 is stored
            // as 0, but the phase is 100. The difference matters later, as a forward step counts a
            // wrap from the end and not from 0.
            const bool atEnd = k == 0 ? phase.at == range
                                      : at[n - 1] == 0 && inc[k - 1] > 0 && (k == 1 ? start : at[k - 2]) != 0;
            phase.at = atEnd ? range : at[n - 1];
        } else {
            int64_t p = phase.at, wraps = 0;
            for (unsigned k = 0; k < n; k++) {
                p += inc[k];
                if (p > range) p -= range, wraps++;
                else if (p < 0) p += range, wraps++;
                // The end is read as position 0, where the table wraps, while p itself keeps the
                // end value.
                at[k] = p == range ? 0u : (uint32_t)p;
            }
            // Leaves before phase.at and loopcount are stored, so the sample path starts this
            // chunk again from an unchanged state.
            if (loopcount + wraps >= loops) break;
            phase.at = p;
            loopcount += (int)wraps;
        }
        orv::linearReads(d, scale, at, out + from, n);
        from += n;
    }
    return from;
}

// Writes one audio block in up to three stages, each continuing at the sample and phase where the
// one before stopped. Kernels other than the linear one go straight to the sample loop, which
// handles any step and finds the end of the last loop.
template <class Kernel>
void oscil::block(const Kernel& kernel, const float* d, const float* freq, float* out) {
    unsigned i = 0;
    if constexpr (std::is_same_v<Kernel, orv::LinearKernel>) {
        i = steadyRun(d, freq, out);
        if (i < buffersize) i = movingRun(d, freq, out, i);
    }
    const unsigned count = buffersize;
    const double perHz = unitsPerHz();
    const orv::PhaseScale& scale = phase.scale;
    int64_t p = phase.at;
    for (; i < count; i++) {
        if (advance(p, perHz * (double)freq[i], scale.range)) {
            countLoop(loopcount);
            if (finished()) {
                // The loop count is used up at this sample, so it and the rest of the block are
                // silent.
                silence(out + i, count - i);
                break;
            }
        }
        out[i] = orv::readFixed(kernel, d, scale, p);
    }
    phase.at = p;
}

void oscil::aprocess(const float** in, float** out) {
    table_storage* t = table.get();
    if (form != 0) return;
    orv::AudioTableLock lock(t);
    // held() is tested first, so the table is not dereferenced unless its lock was obtained.
    if (!lock.held() || finished() || t->size <= 0 || !t->data) {
        silence(out[0], buffersize);
        return;
    }
    phase.follow(t->size);
    interpolation.use([&](const auto& kernel) { block(kernel, t->data, in[0], out[0]); });
}

void oscil::setsamplerate(unsigned rate) {
    // A rate of 0 is ignored and the last period kept, which avoids a division by zero.
    if (rate) sampleperiod = 1.0f / (float)rate;
}

bool oscil::conversate(char* text) {
    if (orv::isWord(text, "_UP") && form == 1) {
        form = 0;
        orv::setPorts(this, 1, 1, 2, 0);
    } else if (orv::isWord(text, "_DWN") && form == 0) {
        form = 1;
        orv::setPorts(this, 0, 0, 3, 1);
    }
    return false;
}

void oscil::helptext(char* out) {
    orv::writeText(out,
        "oscil: loops through the whole table (1st input) as one period, at the frequency of its audio input; "
        "it interpolates between the table values with the interpolation quality of the engine.\n"
        "The 'loops' input sets how many periods are played before it falls silent (-1: for ever); "
        "setting it again restarts a finished oscillator.\n"
        "PAGE_DOWN gives the sample-precision control form: every value on the frequency input makes one sample step "
        "on the control output, meant for values fired at sample precision by audioControl. PAGE_UP returns to audio.");
}

void oscil::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "table");
    else if (kind == PORT_KIN && port == 1) orv::writeText(out, "loops");
    else if (form == 1 && kind == PORT_KIN && port == 2) orv::writeText(out, "sample-precision frequency");
    else if (form == 0 && kind == PORT_AIN && port == 0) orv::writeText(out, "frequency");
    else if (port == 0 && ((form == 0 && kind == PORT_AOUT) || (form == 1 && kind == PORT_KOUT))) orv::writeText(out, "signal");
}

// ---------------------------------------------------------------- loscil

loscil::loscil() { orv::setPorts(this, 1, 1, 6, 0); }

bool loscil::kin(float value, unsigned port) {
    switch (port) {
    case 0: {
        table.set(value, orv::tableTexts("loscil", "1st"), [this](orv::TableInput r) {
            if (r == orv::TABLE_CLEARED) return;
            {
                table_storage* t = table.get();
                std::lock_guard<std::mutex> g(t->mutex);
                // Zero stands for "not given": fields already set keep their value, and the others
                // take the table's. The inner braces end the lock before the exception below can
                // be thrown.
                if (loopend == 0.0f) loopend = t->loopEnd;
                if (loopstart == 0.0f) loopstart = t->loopStart;
                // A table without a base frequency leaves the base period unset.
                if (baseperiod == 0.0f && t->baseCps > 0.0f) baseperiod = 1.0f / t->baseCps;
            }
            ratio = sampleperiod * baseperiod;
            if (loopstart > loopend) {
                // Corrected before the throw, so the object is left with an ordered pair of loop
                // points.
                loopstart = 0.0f;
                throw "loscil:: 1st input: warning: the table loopend point comes before the loopstart point. The loopstart point is set to zero.";
            }
        });
        return false;
    }
    case 1:
        if (!(value >= 0.0f)) throw "loscil:: 3rd controlinput: the basefreq can't be negative";
        // The base period is stored instead of the frequency, because aprocess multiplies by it. A
        // period of 0 makes ratio, factor and step 0.
        baseperiod = value > 0.0f ? 1.0f / value : 0.0f;  // 0 Hz: not given, the phase stands still
        ratio = sampleperiod * baseperiod;
        return false;
    case 2:
        if (!(value >= 0.0f && value < loopend))
            throw "loscil:: 3th controlinput: the loopstart point can't be less than loopend, or negative.";
        loopstart = value;
        return false;
    case 3:
        if (!(value > loopstart && value >= 0.0f))
            throw "loscil:: 4th controlinput: the loopend point can't be more than loopstart, or negative.";
        loopend = value;
        return false;
    case 4:
        // A retrigger goes to the start of the table, not to loopstart, so the part before the
        // loop is heard again.
        looping = 1;
        phase = 0.0f;
        return false;
    case 5:
        looping = 0;
        return false;
    }
    return false;
}

void loscil::aprocess(const float** in, float** out) {
    table_storage* t = table.get();
    float* o = out[0];
    orv::AudioTableLock lock(t);
    if (!lock.held() || t->size <= 0) {
        silence(o, buffersize);
        return;
    }
    const float* d = t->data;
    const int n = t->size;
    const float size = (float)n;
    // Table positions per sample for each Hz. A table with base frequency 440 whose rate equals
    // the engine's gives 1/440, so an input of 880 steps by 2 and sounds an octave higher.
    factor = (float)t->samplerate * ratio;
    const float* freq = in[0];
    interpolation.use([&](const auto& kernel) {
        for (unsigned i = 0; i < buffersize; i++) {
            // A non-finite frequency makes the phase non-finite as well. NaN fails all the range
            // tests below and would stay for good, so the phase restarts at 0.
            if (!std::isfinite(phase)) phase = 0.0f;
            if ((loopend != 0.0f && phase >= loopend) || phase >= size) phase = looping ? loopstart : size - 1.0f;
            const float step = factor * freq[i];
            // Below the loop start only a phase moving backward wraps to the
            // loop end; a forward one plays the start of the table first.
            if (phase < 0.0f || (phase < loopstart && step < 0.0f)) {
                // A loop end of 0 means that none is set, and the whole table serves as the loop.
                if (looping) phase = loopend != 0.0f ? loopend : phase + size;
                else phase = 0.0f;
            }
            o[i] = orv::readAt(kernel, d, n, phase);
            phase += step;
        }
    });
}

void loscil::setsamplerate(unsigned rate) {
    if (!rate) return;
    sampleperiod = 1.0f / (float)rate;
    // ratio depends on both the sample period and the base period, so it is recomputed wherever
    // either changes.
    ratio = sampleperiod * baseperiod;
}

void loscil::helptext(char* out) {
    orv::writeText(out,
        "loscil: a sampler. It plays a recorded table (1st input), resampled from the table's base frequency and "
        "sample rate to the frequency of its audio input, and loops between the loop points.\n"
        "The base frequency, loop start and loop end are taken from the table when they are not given on their inputs. "
        "A value on the retrigger input starts playing from the beginning with looping on; a value on the release "
        "input stops looping, so the rest of the table plays and its last value is held.");
}

void loscil::tooltips(char* out, int kind, int port) {
    static const char* const inputs[6] = {"table", "base frequency", "loop start", "loop end", "retrigger and loop", "release"};
    if (kind == PORT_KIN && port >= 0 && port < 6) orv::writeText(out, inputs[port]);
    else if (kind == PORT_AIN && port == 0) orv::writeText(out, "frequency");
    else if (kind == PORT_AOUT && port == 0) orv::writeText(out, "signal");
}

// ---------------------------------------------------------------- doscil

doscil::doscil() { orv::setPorts(this, 0, 1, 2, 0); }

bool doscil::kin(float value, unsigned port) {
    if (port == 0) {
        table.set(value, orv::tableTexts("doscil", "1st"), [this](orv::TableInput r) {
            if (r == orv::TABLE_CLEARED) return;
            table_storage* t = table.get();
            std::lock_guard<std::mutex> g(t->mutex);
            phase.follow(t->size);
            phase.at = phase.scale.range;  // nothing plays until triggered
        });
    } else if (port == 1) {
        // Any value triggers, whatever its size, and a pass that is still playing starts over.
        phase.at = 0;
    }
    return false;
}

void doscil::aprocess(const float**, float** out) {
    table_storage* t = table.get();
    float* o = out[0];
    orv::AudioTableLock lock(t);
    if (!lock.held()) {
        silence(o, buffersize);
        return;
    }
    const int n = t->size;
    // Table positions per output sample: a table recorded at 22050 and played at 44100 steps by
    // 0.5, which keeps its original pitch.
    step = (float)t->samplerate * sampleperiod;
    if (n <= 0 || !t->data || step == 0.0f) {
        silence(o, buffersize);
        return;
    }
    phase.follow(n);
    if (phase.at >= phase.scale.range) {
        silence(o, buffersize);
        return;
    }
    interpolation.use([&](const auto& kernel) { play(kernel, t->data, o); });
}

// One pass: reads at the phase, then steps; from the end on, silence.
// Forward linear reads go by the vector loop up to the end.
template <class Kernel>
void doscil::play(const Kernel& kernel, const float* d, float* o) {
    const orv::PhaseScale& s = phase.scale;
    const unsigned count = buffersize;
    const double units = (double)step * std::ldexp(1.0, s.shift);
    // A step as long as the table or longer is limited to range, which passes the end in one move
    // and keeps the rounding within 64 bits.
    const int64_t inc = std::fabs(units) < (double)s.range ? orv::roundToFixed(units) : units > 0.0 ? s.range : -s.range;
    int64_t at = phase.at;
    if constexpr (std::is_same_v<Kernel, orv::LinearKernel>) {
        if (inc > 0 && at >= 0 && s.vectorisable()) {
            // Rounded up: with range 100, at = 10 and inc = 30 the reads fall on 10, 40 and 70, so
            // left is 3.
            const int64_t left = (s.range - at + inc - 1) / inc;  // reads before the end
            const unsigned m = left < (int64_t)count ? (unsigned)left : count;
            if (m >= 2) {
                // linearRun steps before it reads, so it starts one step back to make its first
                // read fall on at. If that lies below 0 it is wrapped: at = 10 and inc = 30 start
                // from 80, and the first step returns to 10.
                const uint32_t start = (uint32_t)(at >= inc ? at - inc : at - inc + s.range);
                orv::linearRun({d, s, start, (uint32_t)inc, nullptr, 0.0f}, o, m);
            } else {
                o[0] = orv::readFixed(kernel, d, s, at);
            }
            // Limited to range, the value that aprocess and later blocks recognise as the end of
            // the pass.
            phase.at = std::min(at + (int64_t)m * inc, s.range);
            silence(o + m, count - m);
            return;
        }
    }
    for (unsigned i = 0; i < count; i++) {
        if (at >= s.range) {
            silence(o + i, count - i);
            break;
        }
        o[i] = at < 0 ? d[0] : orv::readFixed(kernel, d, s, at);
        // Both limits keep the phase from drifting: range marks the end of the pass, and -1 stands
        // for any place before the table.
        at = std::max<int64_t>(std::min(at + inc, s.range), -1);  // below 0 it reads the first value
    }
    phase.at = at;
}

void doscil::setsamplerate(unsigned rate) {
    if (rate) sampleperiod = 1.0f / (float)rate;
}

void doscil::helptext(char* out) {
    orv::writeText(out,
        "doscil: plays a recorded table (1st input) once, at the table's own sample rate, each time a value arrives "
        "on its 2nd input. It is silent after the table is connected until it is triggered, and again after one pass.");
}

void doscil::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "table");
    else if (kind == PORT_KIN && port == 1) orv::writeText(out, "play");
    else if (kind == PORT_AOUT && port == 0) orv::writeText(out, "signal");
}

// ---------------------------------------------------------------- koscil

koscil::koscil() { orv::setPorts(this, 0, 0, 4, 1); }

bool koscil::kin(float value, unsigned port) {
    switch (port) {
    case 0:
        table.set(value, orv::tableTexts("koscil", "1st"));
        return false;
    case 1:
        // The sign is dropped, so this oscillator runs forward for negative frequencies as well.
        frequency = std::fabs(value);
        return false;
    case 2:
        if (!validLoops(value)) throw "oscil:: 3rd input: 'loops' can only have the negative value '-1'.";
        loops = orv::toInt(value);
        // Unlike oscil, a new loop count restarts the wave here even when it is still running.
        phase = 0.0f;
        loopcount = 0;
        return false;
    case 3:
        return true;
    }
    return false;
}

bool koscil::kout(float& value, unsigned) {
    table_storage* t = table.get();
    if (!t) return false;
    value = 0.0f;
    // With loops at -1 this comparison does not hold, since the count starts at 0 and saturates
    // instead of wrapping round.
    if (loopcount == loops || frequency == 0.0f) return true;
    std::lock_guard<std::mutex> g(t->mutex);
    const int n = t->size;
    if (n <= 0) return true;
    const float size = (float)n;
    // One call stands for a whole block. A table of 1024 elements at 1 Hz with blocks of 64
    // samples at 48000 moves about 1.37 elements per call. The value is read before the step, so
    // the first call gives the table's first element.
    step = size * frequency * (float)buffersize / samplerate;
    value = interpolation.read(t->data, n, phase);
    phase += step;
    if (!std::isfinite(phase)) {
        phase = 0.0f;
    } else if (phase >= size || phase < 0.0f) {
        countLoop(loopcount);
        phase = wrapPhase(phase, size);
        // Adding size to a tiny negative phase can round to size itself, which lies outside the
        // table.
        if (phase >= size) phase = 0.0f;
        // The call that completes the last loop already sends 0 instead of the value it read.
        if (loopcount == loops) value = 0.0f;
    }
    return true;
}

void koscil::setsamplerate(unsigned rate) {
    if (rate) samplerate = (float)rate;
}

void koscil::helptext(char* out) {
    orv::writeText(out,
        "koscil: a control-rate oscillator. Each value on its 'get output' input sends the table value at the current "
        "phase and advances the phase by one block at the given frequency.\n"
        "The 'loops' input sets how many periods are played (-1: for ever) and restarts the oscillator.");
}

void koscil::tooltips(char* out, int kind, int port) {
    static const char* const inputs[4] = {"table", "frequency", "loops", "get output"};
    if (kind == PORT_KIN && port >= 0 && port < 4) orv::writeText(out, inputs[port]);
    else if (kind == PORT_KOUT && port == 0) orv::writeText(out, "value");
}

// ---------------------------------------------------------------- sinus

sinus::sinus() {
    orv::setPorts(this, 0, 1, 1, 0);
    w0 = 2.0 * M_PI / 44100.0;
    omega = frequency * w0;
    c = 2.0 * std::cos(omega);
    // The two stored samples are those at one and two steps before phase zero, so the first output
    // of the recursion is 0. Both are scaled to an amplitude of 0.9991.
    y1 = 0.9991 * std::sin(-omega);
    y2 = 0.9991 * std::sin(-2.0 * omega);
}

bool sinus::kin(float value, unsigned) {
    if (!std::isfinite(value) || (double)value == frequency) return false;
    frequency = std::fabs((double)value);
    omega = frequency * w0;
    c = 2.0 * std::cos(omega);
    // Rounding in the recursion can carry the amplitude past 1, where asin gives NaN, so the
    // sample is limited first.
    if (y1 > 0.9999) y1 = 0.9999;
    if (y1 < -0.9999) y1 = -0.9999;
    // Continue from the same point of the wave, in the same direction.
    if (y2 <= y1) y2 = std::sin(std::asin(y1) - omega);
    else y2 = std::sin(std::asin(y1) + omega);
    return false;
}

void sinus::aprocess(const float**, float** out) {
    float* o = out[0];
    double a = y1, b = y2;
    const double k = c;
    for (unsigned i = 0; i < buffersize; i++) {
        // Uses sin(x + w) = 2 cos(w) sin(x) - sin(x - w), with k holding 2 cos(w). One
        // multiplication and one subtraction make a sample from the last two.
        double y = k * a - b;
        b = a;
        a = y;
        o[i] = (float)y;
    }
    y1 = a;
    y2 = b;
}

void sinus::setsamplerate(unsigned rate) {
    if (!rate) return;
    // Must be set before kin is called, because kin derives omega from it.
    w0 = 2.0 * M_PI / (double)rate;
    double f = frequency;
    frequency = f - 0.0001;  // so kin sees a change and recomputes
    kin((float)f, 0);
}

void sinus::helptext(char* out) {
    orv::writeText(out,
        "sinus: a sine oscillator computed by a recursion, without a table; cheap and clean.\n"
        "The frequency cannot be set at audio rate: it comes from the control input, and a change continues the wave "
        "without a jump. Note that a sinus does not always produce silence when the frequency is zero.");
}

void sinus::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "frequency");
    else if (kind == PORT_AOUT && port == 0) orv::writeText(out, "signal");
}
