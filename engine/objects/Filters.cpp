/*
 * Filters one signal per object with second-order sections. filter derives Butterworth
 * coefficients from cut-off, bandwidth and rate; its cut-off input only sets a target, which
 * aprocess approaches block by block and kout takes at once. filterQ runs up to eight
 * state-variable stages in series, in place on the output block. A filterQ with a twin passes its
 * settings on, measures noise through the twin for a while after a change and scales its own
 * output by the result.
 */
#include "Filters.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ObjectHelpers.h"

namespace {
const float SQRT2 = std::sqrt(2.0f);
constexpr float GLIDE_STEP = 2000.0f;  // Hz per block
}  // namespace

// ---------------------------------------------------------------- filter

filter::filter(int t) : type(t < 0 ? 0 : (t > 3 ? 3 : t)) {
    ains = 1;
    aouts = 1;
    kins = bandType() ? 2 : 1;
    recalc();
}

// The tangent maps the wanted frequency onto the digital filter. cutoff has to stay above zero and
// below half the rate, which the limits in kin and setsamplerate provide, or the tangent reaches
// zero or its pole.
void filter::recalc() {
    const double w = M_PI * (double)cutoff / (double)samplerate;
    switch (type) {
    case 0:
        // 6000 Hz at a rate of 44100 gives C of about 2.195, a0 0.112, b1 -0.856 and b2 0.304; 4 *
        // a0 / (1 + b1 + b2) is then 1, the gain at DC.
        C = (float)(1.0 / std::tan(w));
        a0 = 1.0f / (1.0f + SQRT2 * C + C * C);
        a1 = 2.0f * a0;
        a2 = a0;
        b1 = 2.0f * a0 * (1.0f - C * C);
        b2 = a0 * (1.0f - SQRT2 * C + C * C);
        break;
    case 1:
        C = (float)std::tan(w);
        a0 = 1.0f / (1.0f + SQRT2 * C + C * C);
        a1 = -2.0f * a0;
        a2 = a0;
        b1 = 2.0f * a0 * (C * C - 1.0f);
        b2 = a0 * (1.0f - SQRT2 * C + C * C);
        break;
    case 2:
        // In both band types C carries the bandwidth and D the centre frequency.
        C = (float)(1.0 / std::tan(M_PI * (double)bandwidth / (double)samplerate));
        D = (float)(2.0 * std::cos(2.0 * w));
        a0 = 1.0f / (1.0f + C);
        a1 = 0.0f;
        a2 = -a0;
        b1 = -a0 * C * D;
        b2 = a0 * (C - 1.0f);
        break;
    default:
        C = (float)std::tan(M_PI * (double)bandwidth / (double)samplerate);
        D = (float)(2.0 * std::cos(2.0 * w));
        a0 = 1.0f / (1.0f + C);
        a1 = -a0 * D;
        a2 = a0;
        b1 = -a0 * D;
        b2 = a0 * (1.0f - C);
        break;
    }
}

// A new cut-off waits for aprocess or kout, while a new bandwidth changes the coefficients at
// once. Only a value stored in controlInput returns true.
bool filter::kin(float value, unsigned port) {
    if (port == 0) {
        if (value < 0) throw "Error: the cut-off frequency can't be negative.";
        if (std::isnan(value)) return false;
        // Kept before clamping so that setsamplerate can apply the limits afresh: 15000 Hz becomes
        // 11015 at a rate of 22050 and is 15000 again at 44100.
        requestedCutoff = value;
        const float top = samplerate * 0.5f - 10.0f;
        if (value < 10.0f) value = 10.0f;
        if (value > top) value = top;
        targetCutoff = value;
        glidePending = true;
        return false;
    }
    if (port == 1 && bandType()) {
        if (std::isnan(value)) return false;
        requestedBandwidth = value;
        if (value < 0) throw "Error: the bandwidth parameter can't be negative.";
        // Bandwidth and cut-off together are limited to this value. At a rate of 44100 it is
        // 22010, so a cut-off of 21000 cuts a bandwidth of 1500 to 1010.
        const float top = samplerate * 0.5f - 40.0f;
        if (value < 5.0f)
            value = 5.0f;
        else if (value + targetCutoff > top)
            value = top - targetCutoff;
        // Within 45 Hz of half the rate the limit above falls below 5 Hz or
        // to zero, where the band coefficients turn unstable.
        if (value < 5.0f) value = 5.0f;
        bandwidth = value;
        recalc();
        return false;
    }
    if (port == 1 || port == 2) {
        controlInput = value;
        return true;
    }
    return false;
}

bool filter::kout(float& value, unsigned) {
    // A control step has no blocks to glide over, so the cut-off jumps to its target before the
    // one value is filtered.
    if (glidePending) {
        cutoff = targetCutoff;
        glidePending = false;
        recalc();
    }
    value = orv::stepSection<orv::DirectForm<false>>(section(), state, controlInput);
    return true;
}

void filter::aprocess(const float** in, float** out) {
    if (glidePending) {
        // Going from 6000 to 11000 Hz, three blocks use 8000, 10000 and 11000; a difference below
        // the step lands on the target and ends the glide.
        const float diff = targetCutoff - cutoff;
        if (std::fabs(diff) < GLIDE_STEP) {
            cutoff = targetCutoff;
            glidePending = false;
        } else {
            cutoff += diff > 0 ? GLIDE_STEP : -GLIDE_STEP;
        }
        recalc();
    }
    orv::runSection<orv::DirectForm<true>, true>(section(), state, in[0], out[0], buffersize);
}

// Texts other than "_UP" lead back to the audio form. audioForm guards the port counts, so a
// repeated "_UP" does not add a second control input.
bool filter::conversate(char* text) {
    if (!text) return false;
    if (strcmp(text, "_UP") == 0) {
        if (audioForm) {
            audioForm = false;
            ains = 0;
            aouts = 0;
            kins++;
            kouts = 1;
        }
    } else if (!audioForm) {
        audioForm = true;
        ains = 1;
        aouts = 1;
        kins--;
        kouts = 0;
    }
    return false;
}

void filter::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    samplerate = (float)rate;
    // Needs the new samplerate, as kin limits by it. The bandwidth follows last because its limit
    // depends on targetCutoff.
    kin(requestedCutoff, 0);
    // The glide starts from the current cut-off, which must lie below the
    // new Nyquist frequency already.
    const float top = samplerate * 0.5f - 10.0f;
    if (cutoff > top) cutoff = top;
    recalc();
    if (bandType()) kin(requestedBandwidth, 1);
}

void filter::suspend() { clearState(); }

void filter::helptext(char* out) {
    static const char* const names[4] = {"lopass: a lowpass", "hipass: a highpass", "bandpass: a bandpass",
                                         "bandstop: a bandstop"};
    snprintf(out, 2048,
             "%s Butterworth filter.\n"
             "PAGE_UP or PAGE_DOWN on the selected object switches between audio and control functionality.\n"
             "control inputs:\n"
             "1: set the cut-off frequency (default: 6kHz).\n"
             "%s"
             "%d: sampleprecision input (control functionality only).",
             names[type], bandType() ? "2: set the bandwith (default: 1.5kHz).\n" : "", bandType() ? 3 : 2);
}

void filter::tooltips(char* out, int kind, int port) {
    const char* text = nullptr;
    if (kind == PORT_AIN)
        text = "input";
    else if (kind == PORT_AOUT || kind == PORT_KOUT)
        text = "output";
    else if (kind == PORT_KIN) {
        if (port == 0)
            text = "cutoff frequency";
        else if (!bandType())
            text = "sampleprecision input";
        else if (port == 1)
            text = "bandwidth";
        else if (port == 2)
            text = "sampleprecision input";
    }
    if (text) orv::writeText(out, text);
}

// ---------------------------------------------------------------- filterQ

filterQ::filterQ(int withTwin) {
    ains = 1;
    aouts = 1;
    kins = 4;
    // A nonzero argument builds the twin through filterQ(0). The twin gets the noise buffer and
    // high-pass but no twin of its own, which ends the recursion.
    if (withTwin) {
        twin = new filterQ(0);
    } else {
        noise.assign(512, 0.0f);
        noiseList[0] = noise.data();
        noiseHighpass = new filter(1);
        noiseHighpass->kin(1300.0f, 0);
    }
    // These defaults come after the twin exists, so that kin reaches it too.
    kin(6000.0f, 0);
    kin(8.0f, 1);
}

filterQ::~filterQ() {
    delete twin;
    delete noiseHighpass;
}

// The stages run in series and add up their resonance, so Q is divided by the depth. Q 8 at depth
// 2 gives q = 1 and damping 0.5; Q 0 becomes 1e-5 and ends at the 0.9999 cap.
void filterQ::setQ(float value) {
    requestedQ = value;
    float q = value / (4.0f * (float)depth);
    if (q == 0.0f)
        q = 1e-5f;
    else if (q < 0.0f)
        q = -q;
    float damping = 1.0f / (1.0f + q);
    if (damping > 0.9999f) damping = 0.9999f;
    for (filterQStage& s : stages) s.damping = damping;
}

void filterQ::setting(float value, unsigned port) {
    switch (port) {
    case 0: {
        float f = std::fabs(value);
        if (f > nyquist) f = nyquist;
        cutoff = f;
        // 6000 Hz at a rate of 44100 gives about 0.214; the limit at nyquist holds F to pi / 4.
        const float F = f * (float)(M_PI / 2.0) * period;
        for (filterQStage& s : stages) s.F = F;
        break;
    }
    case 1:
        setQ(value);
        break;
    case 2: {
        const int t = orv::toInt(std::fabs(value) + 0.5f);
        // cascade indexes its four routines with type, hence the cap.
        type = t > 3 ? 3 : t;
        break;
    }
    case 3: {
        float d = std::fabs(value);
        if (d < 1.0f) d = 1.0f;
        if (d > 8.0f) d = 8.0f;
        depth = orv::toInt(d + 0.5f);
        if (depth > MAX_STAGES) depth = MAX_STAGES;
        // Stages that drop out are emptied, or a later increase of the depth would start them with
        // old signal.
        for (int i = depth; i < MAX_STAGES; i++) stages[i].clear();
        setQ(requestedQ);  // the damping depends on the depth
        break;
    }
    }
}

// NaN and unknown ports are ignored. An accepted setting also goes to the twin, resets its peak to
// 1 and makes aprocess measure the gain anew.
bool filterQ::kin(float value, unsigned port) {
    if (port > 3 || std::isnan(value)) return false;
    setting(value, port);
    if (twin) {
        twin->kin(value, port);
        twin->peak = 1.0f;
        estimateCounter = 0;
    }
    return false;
}

namespace {
// One stage over a block; the response type is fixed per call so the
// sample loop does not branch on it.
template <int TYPE>
void runStage(filterQStage& s, float* b, unsigned n) {
    float low = s.low, band = s.band, high = s.high;
    const float F = s.F, damping = s.damping;
    for (unsigned i = 0; i < n; i++) {
        // The order matters: high uses the low just updated, and band the new high. From a cleared
        // stage with F 0.214 and input 1, the first sample gives low 0, high 1 and band 0.214.
        low += F * band;
        high = b[i] - low - damping * band;
        band += F * high;
        if (TYPE == 0)
            b[i] = low;
        else if (TYPE == 1)
            b[i] = high;
        else if (TYPE == 2)
            b[i] = band;
        else
            b[i] = high + low;
    }
    s.low = low;
    s.band = band;
    s.high = high;
    // Infinity or NaN in one of the three spoils the sum; left alone, the feedback would keep it
    // in the stage.
    if (!std::isfinite(low + band + high)) s.clear();
}
}  // namespace

void filterQ::cascade(float* block) {
    typedef void (*StageFn)(filterQStage&, float*, unsigned);
    static const StageFn routines[4] = {runStage<0>, runStage<1>, runStage<2>, runStage<3>};
    const StageFn run = routines[type];
    for (int s = 0; s < depth; s++) run(stages[s], block, buffersize);
}

void filterQ::aprocess(const float** in, float** out) {
    const float* src = in[0];
    float* dst = out[0];
    const unsigned n = buffersize;
    for (unsigned i = 0; i < n; i++) dst[i] = src[i] + orv::DENORMAL_OFFSET;
    cascade(dst);
    // The twin leaves unscaled, since noisy needs its raw level.
    if (!twin) return;
    if (estimateCounter < ESTIMATE_SAMPLES) {
        // The first block after a change sends two extra noise blocks through the twin, and their
        // peaks count as well. With 64 samples per block, measuring lasts 345 blocks.
        if (estimateCounter == 0) {
            noisy();
            noisy();
        }
        outputGain = noisy();
        estimateCounter += (int)n;
    }
    const float g = outputGain;
    for (unsigned i = 0; i < n; i++) dst[i] *= g;
}

// Returns the gain that brings the highest peak so far to 0.7. Noise between -1 and 1 is
// high-passed and filtered by the twin, both in place. As peak starts at 1 and only grows until
// the next setting, the gain is at most 0.7; a peak of 2.8 gives 0.25.
float filterQ::noisy() {
    filterQ* t = twin ? twin : this;
    float* b = t->noiseList[0];
    const unsigned n = t->buffersize;  // setbuffersize keeps the buffer at least this long
    for (unsigned i = 0; i < n; i++) b[i] = (float)(2.0 * (t->noiseSource.draw() - 0.5));
    t->noiseHighpass->aprocess((const float**)t->noiseList, t->noiseList);
    t->aprocess((const float**)t->noiseList, t->noiseList);
    float p = t->peak;
    for (unsigned i = 0; i < n; i++) {
        const float a = std::fabs(b[i]);
        if (a > p) p = a;
    }
    t->peak = p;
    return 0.7f / p;
}

void filterQ::setbuffersize(unsigned size) {
    // Only the twin has a noise buffer. It never shrinks, and growing may move it, so the pointer
    // is taken again.
    if (noiseList[0] && size > noise.size()) {
        noise.resize(size, 0.0f);
        noiseList[0] = noise.data();
    }
    buffersize = size;
    if (twin) twin->setbuffersize(size);
    if (noiseHighpass) noiseHighpass->setbuffersize(size);
}

void filterQ::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    // Both values must be set before kin, which derives F from them. The twin then repeats this
    // with its own copies.
    period = 1.0f / (float)rate;
    nyquist = (float)rate * 0.5f;
    kin(cutoff, 0);
    if (twin) twin->setsamplerate(rate);
    if (noiseHighpass) noiseHighpass->setsamplerate(rate);
}

void filterQ::suspend() {
    for (filterQStage& s : stages) s.clear();
}

void filterQ::helptext(char* out) {
    orv::writeText(out,
                   "filterQ: a multifunctional state variable filter.\n"
                   "control inputs:\n"
                   "1: cut-off frequency (default: 6kHz, range: 0...22050).\n"
                   "2: Q factor (default: 8, typically 0...127).\n"
                   "3: type (default: 0): 0=lowpass, 1=hipass, 2=bandpass, 3=bandstop.\n"
                   "4: depth (default: 2): each step adds 6dB, up to 8=48dB.");
}

void filterQ::tooltips(char* out, int kind, int port) {
    static const char* const kinTexts[4] = {"cuttof frequency (0...22050)", "Q factor (0...127)",
                                            "type (0=lowpass, 1=hipass, 2=bandpass, 3=bandstop)",
                                            "depth (1=6dB, 2=12dB, ... 8=48dB)"};
    if (kind == PORT_AIN)
        orv::writeText(out, "input");
    else if (kind == PORT_AOUT)
        orv::writeText(out, "output");
    else if (kind == PORT_KIN && port >= 0 && port < 4)
        orv::writeText(out, kinTexts[port]);
}
