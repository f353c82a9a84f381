/*
 * Estimates the pitch of each input block and turns it into MIDI messages. The correlator compares
 * the block with delayed copies of itself, reaching back into the previous block it keeps, and
 * `detect` reads a period from that curve. `Apollo::aprocess` then compares the pitch with the
 * sounding note and bend it remembers, and chooses between a bend, a note-off and a new note. Both
 * objects must have the same block size, which is why `Apollo::setbuffersize` passes it on.
 */
#include "Apollo.h"

#include <cmath>
#include <cstring>

#include "MidiValue.h"
#include "ObjectHelpers.h"

autocorrelate::autocorrelate() : previous(new float[2]()), result(new float[2]()) {
    ains = 1;
    aouts = 1;
    kins = 1;
}

autocorrelate::~autocorrelate() {
    delete[] previous;
    delete[] result;
}

bool autocorrelate::kin(float value, unsigned port) {
    if (port == 0) {
        int s = orv::toInt(value);
        step = s < 0 ? -s : s;
        if (step < 1) step = 1;  // a step of 0 would never advance
    }
    return false;
}

void autocorrelate::setbuffersize(unsigned size) {
    // An unchanged size keeps the history; a new size starts from a silent previous block.
    if (size == buffersize) return;
    delete[] previous;
    delete[] result;
    previous = new float[size]();
    result = new float[size]();
    buffersize = size;
}

void autocorrelate::aprocess(const float** in, float** out) {
    const unsigned b = buffersize;
    const float* x = in[0];
    for (unsigned k = 0; k < b; k++) {
        float sum = 0.0f;
        for (unsigned n = 0; n < b; n += (unsigned)step)
            sum += x[n] * (n >= k ? x[n - k] : previous[b + n - k]);
        result[k] = sum;
    }
    // The history is saved before the output is written, so `out[0]` may share its buffer with
    // `in[0]`.
    memcpy(previous, x, b * sizeof(float));
    memcpy(out[0], result, b * sizeof(float));
}

Apollo::Apollo() {
    ains = 1;
    aouts = 4;
}

void Apollo::setbuffersize(unsigned size) {
    buffersize = size;
    correlator.setbuffersize(size);
}

float Apollo::messageValue(unsigned char status, unsigned char data1, unsigned char data2) {
    message[0] = status;
    message[1] = data1;
    message[2] = data2;
    message[3] = 0;
    return midiValue((uint32_t)status | (uint32_t)data1 << 8 | (uint32_t)data2 << 16);
}

// Skips the positive lobe at lag 0, finds the highest later value, then goes to the end of the
// first lobe reaching 80% of it. The distance between the two falling zero crossings is one
// period: lags 25 and 125 at 44100 Hz give 441 Hz.
float Apollo::detect(const float* r, unsigned n, float sampleRate) {
    unsigned i0 = 0;
    while (i0 < n && r[i0] > 0.0f) i0++;
    float m = -1.0f;
    for (unsigned k = i0; k < n; k++)
        if (r[k] > m) m = r[k];
    // A weak peak counts as no pitch, as does a curve that never falls to zero, where m stays -1.
    if (!(m >= 0.1f)) return 0.0f;
    unsigned i1 = i0;
    while (i1 < n && r[i1] < 0.8f * m) i1++;
    while (i1 < n && r[i1] > 0.0f) i1++;
    if (i1 <= i0) return 0.0f;
    return sampleRate / (float)(i1 - i0);
}

void Apollo::aprocess(const float** in, float** out) {
    const unsigned b = buffersize;
    // The autocorrelation goes into output 0 first, then the frequency replaces it.
    float* r = out[0];
    const float* input[1] = {in[0]};
    float* result[1] = {r};
    correlator.aprocess(input, result);
    float f = detect(r, b, sampleRate);
    for (unsigned i = 0; i < b; i++) out[0][i] = f;
    // Zero means no message; messages are placed in the first sample only, so this must come
    // before them.
    for (int o = 1; o < 4; o++) memset(out[o], 0, b * sizeof(float));

    if (f != 0.0f) {
        // Fractional note number: 440 Hz gives 69, 220 Hz gives 57.
        float v = 12.0f * std::log2(f / referenceFrequency) + referenceNote;
        if (note != 0) {
            // 8192 is the bend centre and 4096 is one semitone, so note 69 with bend 10240 sounds
            // at 69.5.
            float sounding = (float)note + (float)(bend - 8192) / 4096.0f;
            float nb = (v - (float)note) * 4096.0f + 8192.0f;
            if (std::fabs(sounding - v) <= 0.8f && nb >= 0.0f && nb <= 16283.0f) {
                int newBend = orv::toInt(nb);
                if (newBend != bend) {
                    bend = newBend;
                    out[3][0] = messageValue(0xE0, (unsigned char)(bend & 0x7F), (unsigned char)(bend >> 7));
                }
            } else {
                // Velocity 0 makes this a note-off. Clearing `note` lets the next test start a new
                // note in the same block.
                out[1][0] = messageValue(0x90, (unsigned char)note, 0);
                note = 0;
            }
        }
        if (note == 0 && std::isfinite(v)) {
            // Picks the nearest note and bends the rest: 69.7 gives note 70, fraction -0.3 and a
            // bend of about 6963, sent as low seven bits 51 and high seven bits 54.
            float frac = v - std::floor(v);
            int candidate;
            if (frac >= 0.5f) {
                candidate = orv::toInt(std::ceil(v));
                frac -= 1.0f;
            } else {
                candidate = orv::toInt(std::floor(v));
            }
            if (candidate >= 1 && candidate <= 127) {
                note = candidate;
                out[2][0] = messageValue(0x90, (unsigned char)note, 100);
                bend = orv::toInt(frac * 4096.0f + 8192.0f);
                out[3][0] = messageValue(0xE0, (unsigned char)(bend & 0x7F), (unsigned char)(bend >> 7));
            }
        }
    } else if (note != 0) {
        out[1][0] = messageValue(0x90, (unsigned char)note, 0);
        note = 0;
    }
    // `note` starts at 0, so the first block has no note-off that this message could overwrite.
    if (firstBlock) {
        out[1][0] = messageValue(0xC0, 81, 0);
        firstBlock = false;
    }
}

void Apollo::helptext(char* out) {
    orv::writeText(out,
                   "Apollo: a pitch detector, the result of a small research into pitch detection; it implements a "
                   "published unitary model of pitch perception, roughly using autocorrelation as the basic "
                   "detection mechanism.\nOutput 1: the detected frequency in Hz (0 when none). Output 2: note-off "
                   "and program-change messages. Output 3: note-on messages. Output 4: pitch-bend messages.\n"
                   "Pitches below 86 Hz cannot be detected with a block size of 512.");
}
