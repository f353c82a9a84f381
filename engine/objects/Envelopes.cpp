/*
 * Generates breakpoint envelopes and phasors, each as a control form (one value per kout read of
 * port 0) and an audio form (a block per aprocess). For envelopes, conversate parses and checks
 * the breakpoint list, kin loads a start segment, and next then gives one value per call, moving
 * on through the list until it sets finished. Flags passed to the constructor choose line or
 * exponential and control or audio. Output is zero until both a list and a start segment have
 * arrived, whereas phasors run from their first call.
 */
#include "Envelopes.h"

#include <cmath>
#include <cstring>

#include "ObjectHelpers.h"

// ---------------------------------------------------------------- envelopes

envelope_base::envelope_base(const char* name, bool exp, bool control)
    : typeName(name), exponential(exp), controlForm(control) {
    if (controlForm) orv::setPorts(this, 0, 0, 2, 2);
    else orv::setPorts(this, 0, 1, 1, 0);
    // step has no initial value of its own, so it is computed from the default rate before any
    // setter runs.
    updateStep();
}

envelope_base::~envelope_base() { delete[] points; }

// Seconds covered by one call of next(): with 441 samples per block at 44100 Hz a control form
// moves 0.01 s, an audio form 1/44100 s.
void envelope_base::updateStep() { step = controlForm ? (float)buffersize / sampleRate : 1.0f / sampleRate; }

void envelope_base::setbuffersize(unsigned size) {
    buffersize = size;
    updateStep();
}

void envelope_base::setsamplerate(unsigned rate) {
    // A rate of 0 would make step infinite, so the previous rate stays in force.
    if (rate == 0) return;
    sampleRate = (float)rate;
    updateStep();
}

bool envelope_base::conversate(char* text) {
    if (!text || orv::isWord(text, "_UP") || orv::isWord(text, "_DWN")) return false;
    tokenizer.reset(text);
    for (int i = 0; i < tokenizer.length; i++)
        if (tokenizer.text[i] == ',') tokenizer.text[i] = ' ';
    // n points have n - 1 durations between them, so a valid list has an odd count. A count of 0
    // gets the message about even numbers.
    int count = tokenizer.countTokens();
    if (count % 2 == 0) throw orv::formatText("%s: there is an even number of initial parameters.", typeName);
    if (count < 3) throw orv::formatText("%s: there are less then 3 initial parameters.", typeName);

    // Built aside so that a rejected list leaves the old envelope untouched.
    float* list = new float[count];
    for (int i = 0; i < count; i++) {
        float v = atoff(tokenizer.text + tokenizer.nextToken());
        list[i] = orv::finite(v) ? v : 0.0f;  // like unreadable text: no NaN or infinity in a segment
    }
    const char* error = nullptr;
    for (int i = 1; i < count && !error; i += 2)
        if (list[i] < 0.0f) error = orv::formatText("%s: a given duration parameter is negative.", typeName);
    // Even indices hold the points. A zero point would break to / from, and a sign change would
    // give pow a negative base, hence NaN.
    for (int i = 0; i < count && exponential && !error; i += 2) {
        if (list[i] == 0.0f) error = orv::formatText("%s: there is an envelope-point which is zero.", typeName);
        else if ((list[i] < 0.0f) != (list[0] < 0.0f))
            error = orv::formatText("%s: at least one envelope-point has another sign than the other ones; "
                                    "the envelope can be only positive or only negative.", typeName);
    }
    if (error) {
        delete[] list;
        throw error;
    }
    // A running segment has its own copies of from, to and duration, so it plays on and meets the
    // new list at its next boundary.
    delete[] points;
    points = list;
    pointCount = count;
    return false;
}

bool envelope_base::kin(float value, unsigned port) {
    if (port == 1) return controlForm;
    // The negated comparison also turns away NaN.
    if (port != 0 || !points || !(value >= 1.0f)) return false;
    int n = orv::toInt(value);
    // 2n - 2 > pointCount - 2, written so a huge start cannot overflow.
    if (n > pointCount / 2) throw orv::formatText("%s: 1st input: this startpoint does not exist.", typeName);
    // Segment n takes points 2n - 2 to 2n. With [0 1 5 2 3], start 2 loads from 5, duration 2, to
    // 3, and nextIndex becomes 5, the end of the list.
    from = points[2 * n - 2];
    duration = points[2 * n - 1];
    to = points[2 * n];
    nextIndex = 2 * n + 1;
    finished = 0;
    segmentChanged();
    // next() adds step before computing, so the first value falls at time 0 and equals from.
    elapsed = -step;
    return false;
}

float envelope_base::next() {
    if (finished) return 0.0f;
    // Tested before the step is added, so a segment's last value may pass its target: step 0.1 and
    // duration 0.25 give times 0, 0.1, 0.2 and 0.3, and a line from 0 to 1 ends on 1.2.
    if (elapsed >= duration) {
        bool running = false;
        // nextIndex and pointCount are both odd, so nextIndex + 1 is still inside the list.
        while (nextIndex < pointCount) {
            from = to;
            duration = points[nextIndex];
            to = points[nextIndex + 1];
            nextIndex += 2;
            // The time by which the old segment overran is dropped, not carried over.
            elapsed = 0.0f;
            segmentChanged();
            if (duration > 0.0f) {
                running = true;
                break;  // segments of duration 0 are jumps
            }
        }
        if (!running) {
            finished = 1;
            return 0.0f;
        }
    }
    elapsed += step;
    float value = from;  // a started segment of duration 0 gives its first value
    if (duration > 0.0f) {
        float x = elapsed / duration;
        // Halfway from 1 to 4 the exponential form gives 1 * 4^0.5 = 2, the line form 2.5.
        value = exponential ? from * std::pow(ratio, x) : from + delta * x;
    }
    // nextIndex is 2n + 1 during segment n, so the halved value is n: 7 / 2 gives 3.
    if (controlForm && elapsed + step > duration) endedSegment = (unsigned)(nextIndex / 2);
    return value;
}

void envelope_base::helptext(char* out) {
    const char* audioNote = controlForm ? ""
        : "\nPut an 'audioControl' object right after the output to get sample precision.";
    const char* controlNote = !controlForm ? ""
        : "\nthe second outputs gives, if an envelope-segment is ended, which segment of an envelope is ended. "
          "Because this signal is given one value before the new segment starts, you are able to make all kinds "
          "of loops with your envelope.";
    snprintf(out, 2048,
             "%s: [x1 dur1 x2 dur2 x3 ...]: goes %s from x1 to x2 within dur1 seconds, then to x3 within dur2 "
             "seconds, and so on, as in MPEG-4 Structured Audio. The arguments are set by double-clicking the object. "
             "The output is zero once the envelope is finished. The envelope is not 100%% accurate in time%s.\n"
             "inputs:\n1: start at, or switch to, that segment (1 = the first point).\n"
             "%s%s%s",
             typeName, exponential ? "exponentially" : "in a straight line",
             exponential ? "" : ", and the end value of a segment can slightly exceed the target",
             controlForm ? "2: connect a control-rate object ('k-rate') to make the object give output." : "",
             controlNote, audioNote);
}

void envelope_base::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "start segment");
    else if (controlForm && kind == PORT_KIN && port == 1) orv::writeText(out, "'k-rate' signal");
    else if (controlForm && kind == PORT_KOUT && port == 0) orv::writeText(out, "output");
    else if (controlForm && kind == PORT_KOUT && port == 1) orv::writeText(out, "segment ended notification");
    else if (!controlForm && kind == PORT_AOUT && port == 0) orv::writeText(out, "output");
}

namespace {
bool envelopeKout(envelope_base& e, float& value, unsigned port) {
    if (port == 0) {
        value = e.next();
        return true;
    }
    // Port 1 reports what an earlier read of port 0 recorded, and clears it so that it is given
    // once.
    if (port != 1 || e.endedSegment == 0) return false;
    value = (float)e.endedSegment;
    e.endedSegment = 0;
    return true;
}

void envelopeBlock(envelope_base& e, float* out) {
    unsigned i = 0;
    // Stops calling next() once the envelope ends, and the rest of the block is zeroed.
    for (; i < e.buffersize && !e.finished; i++) out[i] = e.next();
    if (i < e.buffersize) std::memset(out + i, 0, (e.buffersize - i) * sizeof(float));
}
}  // namespace

bool kline::kout(float& value, unsigned port) { return envelopeKout(*this, value, port); }
bool kexpon::kout(float& value, unsigned port) { return envelopeKout(*this, value, port); }
void aline::aprocess(const float**, float** out) { envelopeBlock(*this, out[0]); }
void aexpon::aprocess(const float**, float** out) { envelopeBlock(*this, out[0]); }

// ---------------------------------------------------------------- phasors

phasor_base::phasor_base(const char* name, bool control) : typeName(name), controlForm(control) {
    if (controlForm) orv::setPorts(this, 0, 0, 2, 1);
    else orv::setPorts(this, 0, 1, 1, 0);
    updateIncrement();
}

void phasor_base::updateIncrement() {
    // Computed in double because a huge finite frequency times buffersize could overflow a float,
    // and infinity minus its floor is NaN.
    double x = controlForm ? (double)frequency * buffersize / sampleRate : (double)frequency / sampleRate;
    // Whole cycles don't change the phase: 150 Hz with 441 samples at 44100 Hz is 1.5 cycles, kept
    // as 0.5. Staying below 1 lets next() wrap with a single subtraction.
    increment = (float)(x - std::floor(x));
    if (increment >= 1.0f) increment = 0.0f;  // a fraction just below 1 rounded up
    // Once started, the phase is left alone, so a new frequency changes the slope without a jump.
    if (!started) phase = -increment;         // so the first output is 0
}

bool phasor_base::kin(float value, unsigned port) {
    if (port == 1) return controlForm;
    if (port != 0) return false;
    if (value < 0.0f)
        throw orv::formatText("%s: the MPEG4 SA implementation does not allow negative frequency's; "
                              "multiply the output with -1 to do this.", typeName);
    if (!orv::finite(value)) return false;  // no phase step to take from NaN or infinity
    frequency = value;
    updateIncrement();
    return false;
}

void phasor_base::setbuffersize(unsigned size) {
    buffersize = size;
    updateIncrement();
}

void phasor_base::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    sampleRate = (float)rate;
    updateIncrement();
}

void phasor_base::helptext(char* out) {
    snprintf(out, 2048,
             "%s: a phasor, as in MPEG-4 Structured Audio: the output rises from 0 towards 1 at the given frequency "
             "and jumps back to 0, %s.\n"
             "inputs:\n1: the frequency in Hz; negative frequencies are not allowed (multiply the output with -1).%s",
             typeName, controlForm ? "one step per value on the 'k-rate' input" : "one step per sample",
             controlForm ? "\n2: connect a control-rate object ('k-rate') to make the object give output." : "");
}

void phasor_base::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, controlForm ? "frequency" : "cps");
    else if (controlForm && kind == PORT_KIN && port == 1) orv::writeText(out, "'k-rate' signal");
    else if (port == 0 && ((controlForm && kind == PORT_KOUT) || (!controlForm && kind == PORT_AOUT)))
        orv::writeText(out, "output");
}

bool kphasor::kout(float& value, unsigned port) {
    if (port != 0) return false;
    // Each read moves the phase on by one block's worth, even when nothing else has changed.
    value = next();
    return true;
}

void aphasor::aprocess(const float**, float** out) {
    float* o = out[0];
    for (unsigned i = 0; i < buffersize; i++) o[i] = next();
}
