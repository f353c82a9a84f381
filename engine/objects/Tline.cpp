/*
 * Plays a table as an envelope: a read position moves through it by rate, loops between
 * sustainIndex and releaseIndex while the gate is held, and after the release runs on to the last
 * point, whose value is then held. kin starts and releases the envelope by changing position,
 * level, released and finished; kout in the control form and aprocess in the audio form move that
 * same position on. Loop points and rate can also change in the table, so both outputs take such
 * changes over and clamp the loop points under the table's mutex before moving on.
 */
#include "Tline.h"

#include <cstring>
#include <mutex>

#include "ObjectHelpers.h"
#include "TableReaders.h"

tline::tline() { orv::setPorts(this, 0, 1, 5, 0); }

template <class Kernel>
float tline::readAt(const Kernel& kernel, const table_storage* t, float x) {
    // Needs a size of at least 1, which callers check under the lock; an empty table would give
    // last = -1.
    const float last = (float)(t->size - 1);
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > last) x = last;
    return orv::readAt(kernel, t->data, t->size, x);
}

float tline::readAt(const table_storage* t, float x) const {
    return interpolation.use([&](const auto& kernel) { return readAt(kernel, t, x); });
}

// The seen values make a table setting count only when it changes, so an index or rate set on the
// inputs stays until then. With loopStart seen as 100, an input value of 50 holds until the
// table's loopStart moves off 100.
void tline::takeOverTableChanges(table_storage* t) {
    if (t->loopStart != seenLoopStart) {
        seenLoopStart = t->loopStart;
        if (seenLoopStart >= 0.0f) sustainIndex = seenLoopStart;
    }
    if (t->loopEnd != seenLoopEnd) {
        seenLoopEnd = t->loopEnd;
        if (seenLoopEnd >= 0.0f) releaseIndex = seenLoopEnd;
    }
    if (t->baseCps != seenBaseCps) {
        seenBaseCps = t->baseCps;
        if (seenBaseCps > 0.0f) rate = seenBaseCps;
    }
}

bool tline::kin(float value, unsigned port) {
    switch (port) {
    case 0: {
        const bool first = !table.get();  // no table was in use
        table.set(value, orv::tableTexts("tline", "1st"), [&](orv::TableInput r) {
            if (r == orv::TABLE_CLEARED) return;
            released = 1;
            // A replacement keeps the indexes and rate in use; settings in which the new table
            // differs from the seen ones come in later through takeOverTableChanges.
            if (!first) return;
            table_storage* t = table.get();
            std::lock_guard<std::mutex> g(t->mutex);
            if (t->loopStart >= 0.0f) sustainIndex = t->loopStart;
            if (t->loopEnd >= 0.0f) releaseIndex = t->loopEnd;
            if (t->baseCps > 0.0f) rate = t->baseCps;  // taken as table points per sample
            seenLoopStart = t->loopStart;
            seenLoopEnd = t->loopEnd;
            seenBaseCps = t->baseCps;
            position = (float)(t->size - 1);
        });
        return false;
    }
    case 1:
        if (value != 0.0f) {
            if (!finished) {
                fadePosition = position;
                fadeLevel = level;
            }
            position = 0.0f;
            level = value;
            released = 0;
            finished = 0;
            return false;
        }
        // A repeated zero must not rescale level or jump again.
        if (released) return false;
        released = 1;
        if (table_storage* t = table.get()) {
            std::lock_guard<std::mutex> g(t->mutex);
            if (t->size > 0) {
                // aprocess moves on after each read, so position - rate is the point it last sent.
                float current = readAt(t, position - rate) * level;
                float target = readAt(t, releaseIndex);
                // Makes the release start at the level just heard: current 0.6 and a table value
                // of 0.8 give 0.75, and 0.75 * 0.8 is 0.6 again. If either is zero there is no
                // usable ratio and level becomes current.
                level = (current != 0.0f && target != 0.0f) ? current / target : current;
            }
            position = releaseIndex;
        }
        return false;
    case 2:
        if (!(value >= 0.0f)) throw "tline:: 3rd input: you can't have a negative (sustain) table point.";
        sustainIndex = value;
        return false;
    case 3:
        if (!(value >= 0.0f)) throw "tline:: 4rd input: you can't have a negative (release) table point.";
        releaseIndex = value;
        return false;
    case 4:
        if (!(value >= 0.0f)) throw "tline:: 5th input: sorry, but you can't have a negative frequency.";
        frequency = value;
        rate = value * rateFactor;
        return false;
    case 5:
        return controlForm;
    default:
        return false;
    }
}

bool tline::kout(float& value, unsigned port) {
    table_storage* t = table.get();
    if (port != 0 || !t) return false;
    std::lock_guard<std::mutex> g(t->mutex);
    const int size = t->size;
    if (size <= 0) return false;
    const float last = (float)(size - 1);
    if (finished) {
        value = readAt(t, last);
        return true;
    }
    takeOverTableChanges(t);
    // For size 1024 the limits are 1022.99 and 1022.98, so a clamped sustain lies just below a
    // clamped release, and both below the last point, 1023.
    if (releaseIndex >= (float)size) releaseIndex = (float)size - 1.01f;
    if (sustainIndex >= (float)size) sustainIndex = (float)size - 1.02f;
    // Tested before the end, so a step past both points jumps back to sustain while the gate is
    // held.
    if (position > releaseIndex && !released) position = sustainIndex;
    if (position > last) {
        position = last;
        finished = 1;
    }
    value = readAt(t, position) * level;
    // One call stands for a whole block: with 441 samples at 1000 / 44100 points each, it moves 10
    // points.
    position += (float)buffersize * rate;
    return true;
}

void tline::aprocess(const float**, float** out) {
    float* o = out[0];
    table_storage* t = table.get();
    orv::AudioTableLock lock(t);
    // Returning here leaves the position and a waiting fade as they are, so the envelope goes on
    // from there in a later block.
    if (!lock.held() || t->size <= 0) {
        std::memset(o, 0, buffersize * sizeof(float));
        return;
    }
    const float last = (float)(t->size - 1);
    takeOverTableChanges(t);
    if (releaseIndex >= (float)t->size) releaseIndex = last;
    if (sustainIndex >= (float)t->size) sustainIndex = last;
    if (position >= last) position = last;

    interpolation.use([&](const auto& kernel) {
        unsigned i = 0;
        if (!finished) {
            for (; i < buffersize; i++) {
                if (position >= releaseIndex && !released) {
                    position = sustainIndex;
                    if (sustainIndex == last && releaseIndex == sustainIndex) released = 1;
                }
                if (position >= last) {
                    finished = 1;
                    position = last;
                    // i stays at the first unwritten sample, from which the rest of the block gets
                    // the last point, not scaled by level.
                    break;
                }
                o[i] = readAt(kernel, t, position) * level;
                position += rate;
            }
        }
        if (i < buffersize) {
            const float after = readAt(kernel, t, last);
            for (; i < buffersize; i++) o[i] = after;
        }

        // A new start while playing cross-fades from where the old envelope was.
        if (fadePosition >= 0.0f && fadePosition != last) {
            const unsigned n = buffersize < (unsigned)FADE_SAMPLES ? buffersize : (unsigned)FADE_SAMPLES;
            float g = 1.0f;
            for (unsigned k = 0; k < n; k++) {
                if (fadePosition > last) fadePosition = last;
                // g falls from 1 by 1/64 per sample: sample 0 is wholly the old envelope, sample
                // 32 half of each.
                o[k] = readAt(kernel, t, fadePosition) * fadeLevel * g + (1.0f - g) * o[k];
                g -= 1.0f / FADE_SAMPLES;
                fadePosition += 1.0f;
            }
        }
    });
    fadePosition = -1.0f;
}

void tline::setsamplerate(unsigned r) {
    if (r == 0) return;
    // The default frequency of 1 thus reads 1000 points a second: at 48000 that is about 0.0208
    // points per sample.
    rateFactor = 1000.0f / (float)r;
    rate = frequency * rateFactor;
}

void tline::setinterqual(unsigned quality) { interpolation.setQuality(quality); }

// A command for the form already in use is ignored, and a switch leaves position, level and the
// gate state alone.
bool tline::conversate(char* text) {
    if (orv::isWord(text, "_UP") && !controlForm) {
        controlForm = true;
        orv::setPorts(this, 0, 0, 6, 1);
    } else if (orv::isWord(text, "_DWN") && controlForm) {
        controlForm = false;
        orv::setPorts(this, 0, 1, 5, 0);
    }
    return false;
}

void tline::helptext(char* out) {
    orv::writeText(out,
        "tline is an advanced table-based envelope generator and oscillator: the envelope can have any shape, the "
        "shape of the table, and during sustain it oscillates between the sustain and the release point.\n"
        "inputs:\n"
        "1: set the table.\n"
        "2: gate & level scaling: 0 goes to the release state; any other value starts the read-out of the table, "
        "with that value as overall multiplier.\n"
        "3: the sustain table index: the point tline jumps back to when it reaches the release index, or the loop "
        "point of the table set with 'ftsetloop'.\n"
        "4: the release table index: where tline goes when a zero arrives on the gate, and the loop end during "
        "sustain, or set with 'ftsetend'.\n"
        "5: the read frequency: how many times the table is read per second; the default 1 reads 1000 points per "
        "second; or set with 'ftsetbase'.\n"
        "6: the 'k-rate' input for the control output.\n"
        "At a release the level is scaled so that the release shape starts from the last value that was read out. "
        "A new trigger during playback fades from the old envelope into the new one over 64 samples (audio output "
        "only). The last point of the table is the afterlevel.\n"
        "PAGE_UP switches to control output, PAGE_DOWN back to audio output.");
}

void tline::tooltips(char* out, int kind, int port) {
    static const char* const inputs[6] = {"table", "gate & level scaling", "sustain / key hold - table index",
                                          "release / key off - table index", "frequency, rate scaling",
                                          "k-rate input"};
    if (kind == PORT_KIN && port >= 0 && port < (int)kins && port < 6) orv::writeText(out, inputs[port]);
    else if (port == 0 && ((controlForm && kind == PORT_KOUT) || (!controlForm && kind == PORT_AOUT)))
        orv::writeText(out, "output");
}
