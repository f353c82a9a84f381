/*
 * Carries signals between audio rate and control rate. In one direction krate, decimate and
 * downsamp reduce a block to at most one value and hand it to callTopEngine() from aprocess(). In
 * the other, kin() of controlAudio collects samples and kin() of upsamp prepares a fade, and
 * aprocess() turns that state into a block. samphold handles an audio or a control signal, as
 * conversate() selects, and both modes share one held value. controlAudio stores nothing until
 * setbuffersize() has given it memory.
 */
#include "RateConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "ObjectHelpers.h"
#include "TableReaders.h"
#include "Tables.h"

using orv::writeText;

// k-rate and decimate

krate::krate(EngineServices* e, int n) : EngineFiring(e, n) {
    ains = 1;
    kouts = 1;
}

// There is no audio output port, so neither buffer is touched: the audio input serves to get the
// object run, not to supply data.
void krate::aprocess(const float**, float**) { callTopEngine(0.0f); }

void krate::helptext(char* out) {
    writeText(out,
              "k-rate returns a trigger at control rate, each time an audio buffer is processed.\n"
              "Connect any audio signal to its input. Its output is the 'k-rate' input to use for the "
              "control-rate objects whose names begin with k (kline, kexpon, kphasor, ...).");
}

void krate::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    if (kind == PORT_AIN) writeText(out, "audio input");
    else if (kind == PORT_KOUT) writeText(out, "one sample");
}

decimate::decimate(EngineServices* e, int n) : krate(e, n) {}

// Reads the sample without looking at buffersize, so a block must hold at least one. Ports and
// tooltips come from krate.
void decimate::aprocess(const float** in, float**) { callTopEngine(in[0][0]); }

void decimate::helptext(char* out) {
    writeText(out,
              "decimate returns an audio value at control rate, each time an audio buffer is processed: "
              "the first sample of every buffer.");
}

// downsamp

downsamp::downsamp(EngineServices* e, int n) : EngineFiring(e, n) {
    ains = 1;
    kins = 1;
    kouts = 1;
}

bool downsamp::kin(float value, unsigned) {
    // The result of set() is not used: unlike upsamp, a number that names no table has no second
    // meaning here.
    window.set(value, orv::tableTexts("downsamp", "1st"));
    return false;
}

void downsamp::aprocess(const float** in, float**) {
    const float* x = in[0];
    const unsigned n = buffersize;
    table_storage* t = window.get();
    float sum = 0.0f;
    if (!t) {
        for (unsigned i = 0; i < n; i++) sum += x[i];
        // Without a window the samples 1, 2, 3 and 6 give 12 / 4 = 3. An empty block gives 0
        // instead of a division by zero.
        callTopEngine(n ? sum / (float)n : 0.0f);
        return;
    }
    {
        // The inner scope releases the table before callTopEngine() runs, so the lock isn't held
        // while the value is sent on.
        orv::AudioTableLock g(t);
        if (!g.held()) return;  // the table is being replaced: no value this block
        // The clamp comes before the cast because a negative size would turn into a huge unsigned
        // number and pass the test. A window longer than the block is fine: its first n values are
        // used.
        if (!t->data || (unsigned)std::max(t->size, 0) < n) return;  // a short window fires nothing
        // The sum isn't divided by n. A table filled with 1 / n would give the mean again.
        for (unsigned i = 0; i < n; i++) sum += x[i] * t->data[i];
    }
    callTopEngine(sum);
}

void downsamp::helptext(char* out) {
    writeText(out,
              "downsamp returns the mean value of every audio buffer at control rate, each time an audio "
              "buffer is processed.\nWith a table at its control input that is at least as large as the "
              "audio buffer, it returns the sum of the buffer multiplied by the table (a windowed sum); "
              "with a smaller table it returns nothing.");
}

void downsamp::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    if (kind == PORT_AIN) writeText(out, "audio input");
    else if (kind == PORT_KIN) writeText(out, "table (optional)");
    else if (kind == PORT_KOUT) writeText(out, window.get() ? "windowed sum" : "mean value");
}

// controlAudio

controlAudio::controlAudio() {
    aouts = 1;
    kins = 1;
}

controlAudio::~controlAudio() { delete[] values; }

bool controlAudio::kin(float value, unsigned) {
    // Values beyond one block are dropped, and so is everything that arrives before the first
    // setbuffersize().
    if (values && count < buffersize) values[count++] = value;
    return false;
}

void controlAudio::aprocess(const float**, float** out) {
    // A block is played whole or not at all: with a buffersize of 64, 63 values give 64 zeros.
    if (values && count == buffersize) memcpy(out[0], values, buffersize * sizeof(float));
    else memset(out[0], 0, buffersize * sizeof(float));
    // Reset after silent blocks too, so leftovers of an incomplete block can't shift the samples
    // of the next one.
    count = 0;
}

void controlAudio::setbuffersize(unsigned size) {
    // Allocated before the old block is freed, so if new throws, the object keeps its old, still
    // matching state. A size of 0 still gets one element.
    float* fresh = new float[size ? size : 1]();
    delete[] values;
    values = fresh;
    buffersize = size;
    count = 0;
}

void controlAudio::helptext(char* out) {
    writeText(out,
              "controlAudio converts an audioControl control-flow back to an audio signal.\n"
              "It can only be fed by audioControl, which sends every sample of an audio buffer as a "
              "control value (or by upsamp through audioControl, to start an empty stream at sample "
              "precision). When fewer values than one buffer arrive, that buffer is silent.");
}

void controlAudio::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    if (kind == PORT_AOUT) writeText(out, "audio output");
    else if (kind == PORT_KIN) writeText(out, "samples input");
}

// upsamp

upsamp::upsamp() {
    aouts = 1;
    kins = 2;
}

// The window table, or none when it holds no values (caller holds its mutex).
static table_storage* usableWindow(table_storage* t) { return t && t->data && t->size > 0 ? t : nullptr; }

// Port 0 starts a fade to the new value; the other port takes a window table or a slew time, which
// count from the next fade on.
bool upsamp::kin(float value, unsigned port) {
    if (port == 0) {
        fading = true;
        target = value;
        // Measured from current, not from the old target, so a value that arrives during a fade
        // continues from the level reached without a jump.
        increment = value - current;
        table_storage* t = window.get();
        orv::AudioTableLock g(t);  // this kin can run on the audio thread
        // A table that can't be locked counts as no window, and the fade takes its length from
        // fadeLength.
        if (!g.held()) t = nullptr;
        if (usableWindow(t)) {
            increment /= (float)t->size;
            // One less than the size, because aprocess() reads entry size - remaining - 1: for 512
            // entries, remaining runs from 511 to 0 and the index from 0 to 511.
            remaining = t->size - 1;
        } else if (fadeLength == 0) {
            current = value;
            fading = false;
        } else {
            increment /= (float)fadeLength;
            remaining = fadeLength;
        }
        return false;
    }
    if (value == 0.0f) {
        // The first 0 removes the table and leaves the earlier slew time in force; a 0 with no
        // table attached sets the slew time itself to 0.
        if (window.get()) window.clear();
        else slewTime = 0.0f, fadeLength = 0;
        return false;
    }
    // A value that names no table is a slew time.
    static const orv::TableTexts texts = {
        nullptr,
        "upsamp:: 1st input: WARNING: you have connected 2 or more tables to here. The last table is used; after "
        "a disconnect, none is used."};
    if (window.set(value, texts) == orv::TABLE_UNKNOWN) setSlew(value);
    return false;
}

// A negative slew time counts by its size; a refused one changes nothing.
void upsamp::setSlew(float seconds) {
    float s = std::fabs(seconds);
    // Written as a negated comparison so that NaN, which fails every comparison, is refused as
    // well.
    if (!(s <= 60.0f)) throw "upsamp:: 2nd input: performance warning: the input size is in seconds, not samples.";
    window.clear();
    slewTime = s;
    // At 44100 Hz, 0.5 s gives 22050 samples. A fade already running keeps its own increment and
    // remaining.
    fadeLength = orv::toInt((double)s * sampleRate);
}

void upsamp::aprocess(const float**, float** out) {
    float* y = out[0];
    const unsigned n = buffersize;
    // Outside a fade the level is constant and the window isn't applied.
    if (!fading) {
        if (current == 0.0f) memset(y, 0, n * sizeof(float));
        else std::fill(y, y + n, current);
        return;
    }
    // A table being replaced right now is treated as none for this block.
    table_storage* t = window.get();
    orv::AudioTableLock g(t);
    if (!g.held()) t = nullptr;
    if (usableWindow(t)) {
        const int size = t->size;
        // The table may have shrunk, or been attached during a plain fade, since kin() set
        // remaining. With 511 left and only 256 entries, the index would start at -256; the clamp
        // makes it start at 0.
        if (remaining > size - 1) remaining = size - 1;
        for (unsigned i = 0; i < n; i++) {
            y[i] = current * t->data[size - remaining - 1];
            if (remaining > 0) remaining--, current += increment;
        }
    } else {
        for (unsigned i = 0; i < n; i++) {
            y[i] = current;
            // The step follows the write, so a fade from 0 to 1 over 2 samples plays 0, 0.5 and
            // then 1.
            if (remaining > 0) remaining--, current += increment;
        }
    }
    if (remaining == 0) {
        fading = false;
        // Lands exactly on the target. The steps alone can miss it through rounding, and a
        // windowed fade of 512 entries takes 511 steps of 1/512.
        current = target;
    }
}

void upsamp::setsamplerate(unsigned rate) {
    sampleRate = (float)rate;
    // Sends the stored seconds through the 2nd input again to get a new fadeLength. This is
    // skipped while a window is attached, since that path would remove it.
    if (!window.get()) kin(slewTime, 1);
}

void upsamp::helptext(char* out) {
    writeText(out,
              "upsamp translates a control value into a continuous audio value.\n"
              "Every new value at the 1st input is reached by a linear fade over the slew time (2nd input, "
              "in seconds; 2 samples at start, 0 jumps at once). With a table at the 2nd input, the fade "
              "lasts as long as the table and is multiplied by it, so the table acts as a window.\n"
              "upsamp can also serve as a trigger for 'k-rate'.");
}

void upsamp::tooltips(char* out, int kind, int port) {
    static const char* const kinLabels[] = {"control input", "optional table window or slewtime (in seconds)"};
    if (kind == PORT_AOUT && port == 0) writeText(out, "audio output");
    else if (kind == PORT_KIN) orv::portLabel(out, kinLabels, 2, port);
}

// samphold

samphold::samphold() {
    ains = 1;
    aouts = 1;
    kins = 1;
}

// Port 0 moves the gate; any other port carries the signal in control mode. That branch returns
// true with the gate closed too, and kout() then still gives the last value that passed.
bool samphold::kin(float value, unsigned port) {
    if (port == 0) {
        gate = value;
        return false;
    }
    if (gate != 0.0f) held = value;
    return true;
}

bool samphold::kout(float& value, unsigned) {
    value = held;
    return true;
}

void samphold::aprocess(const float** in, float** out) {
    const unsigned n = buffersize;
    // The gate is read once per block, so a block passes or holds as a whole.
    if (gate != 0.0f) {
        // Keeps the last sample for the blocks after the gate closes; an empty block leaves held
        // alone.
        if (n) held = in[0][n - 1];
        // Input and output may be one buffer, and memcpy must not be given overlapping memory.
        if (out[0] != in[0]) memcpy(out[0], in[0], n * sizeof(float));
    } else {
        std::fill(out[0], out[0] + n, held);
    }
}

bool samphold::conversate(char* text) {
    if (!text) return false;
    // The port counts are audio in, audio out, control in, control out. Any text other than "_UP"
    // selects the audio layout; held and gate survive the switch.
    if (strcmp(text, "_UP") == 0) orv::setPorts(this, 0, 0, 2, 1);
    else orv::setPorts(this, 1, 1, 1, 0);
    return false;
}

void samphold::helptext(char* out) {
    writeText(out,
              "samphold gates a signal with a controlrate signal.\n"
              "While the 1st control input is not 0 the signal passes; while it is 0 the output holds the "
              "last value that passed. PAGE_UP makes it work on a 'k-rate' signal at its 2nd control "
              "input, PAGE_DOWN back on an audio signal.");
}

void samphold::tooltips(char* out, int kind, int port) {
    static const char* const kinLabels[] = {"open or closed", "'k-rate' signal"};
    if (kind == PORT_KIN) orv::portLabel(out, kinLabels, 2, port);
    else if (port != 0) return;
    else if (kind == PORT_AIN) writeText(out, "input");
    else if (kind == PORT_AOUT || kind == PORT_KOUT) writeText(out, "gated output");
}
