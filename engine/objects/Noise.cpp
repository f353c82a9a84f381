/*
 * Produces the random values of the noise objects from a shared base that supplies draws, the
 * ramped and Gaussian shapes, and the help and label texts. Control forms store their parameters
 * in kin, whose true return asks for output, and compute a fresh value in kout; audio forms read
 * their parameters from the input at each sample. The k-rate classes reuse the i-rate code and
 * differ in their texts. The Poisson objects instead keep a countdown between calls, which has to
 * be drawn again when the block size or sample rate that it is measured in changes.
 */
#include "Noise.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ObjectHelpers.h"

namespace orv {

double NoiseBase::ramped() {
    // The smaller of two uniform draws has the density 2(1-t), falling in a straight line to 0 at
    // 1, with a mean of 1/3. Draws of 0.3 and 0.8 give 0.3.
    double a = draw(), b = draw();
    return a < b ? a : b;
}

double NoiseBase::gaussian() {
    // r1 must not be 0, since its logarithm would be infinite. The sine partner of the pair is not
    // kept, so each Gaussian value costs two draws.
    double r1 = drawNonZero(), r2 = draw();
    return std::sqrt(-2.0 * std::log(r1)) * std::cos(2.0 * M_PI * r2);
}

void NoiseBase::helptext(char* out) { writeText(out, texts.help); }

void NoiseBase::tooltips(char* out, int kind, int port) {
    const char* const* labels = nullptr;
    if (kind == PORT_AIN) labels = texts.ainLabels;
    else if (kind == PORT_KIN) labels = texts.kinLabels;
    if (labels) {
        // The lists end with a null pointer, so a port beyond the last label leaves out untouched.
        for (int i = 0; labels[i]; i++)
            if (i == port) { writeText(out, labels[i]); return; }
        return;
    }
    // The port counts are tested at the time of the call because apoissonrand can swap its audio
    // output for a control output.
    if ((kind == PORT_AOUT && aouts > 0) || (kind == PORT_KOUT && kouts > 0))
        if (port == 0) writeText(out, "output");
}

}  // namespace orv

namespace {

// The position of a label is its port number, so the order here must match the port tests in kin
// and the in[] indexes in aprocess. The closing nullptr ends the search in tooltips.
const char* const kAmplitude[] = {"amplitude", nullptr};
const char* const kMean[] = {"mean", nullptr};
const char* const kLinInputs[] = {"minumum", "maximum", "get output", nullptr};
const char* const kLinAudio[] = {"minumum", "maximum", nullptr};
const char* const kGaussInputs[] = {"mean", "variance", "get output", nullptr};
const char* const kGaussAudio[] = {"mean", "variance", nullptr};
const char* const kNone[] = {nullptr};

#define I_FORM_NOTE                                                                                         \
    "\nFor Structured Audio compliance this i-rate object may only feed an object that fires once, at "   \
    "initialisation; use the k-rate form otherwise."
#define A_FORM_NOTE                                                                                         \
    "\nFor sample precision use the k-rate form between an 'audioControl' and a 'controlAudio' object."

#define RAND_HELP                                                                                           \
    "returns a random number from a linear distribution (white noise).\nInput: the amplitude; the default " \
    "range is -1 to 1."
#define LINRAND_HELP                                                                                        \
    "returns a random number from a linearly-ramped distribution between the minimum and the maximum.\n"   \
    "Inputs: minimum (default -1), maximum (default 1), and get output, which sends a new value."
#define EXPRAND_HELP                                                                                        \
    "returns a random number from an exponential distribution with mean p1.\nInput: the mean, which must " \
    "be greater than zero."
#define GAUSS_HELP                                                                                          \
    "returns a random number drawn from a Gaussian distribution.\nInputs: mean (default 1), variance "     \
    "(default 1), and get output, which sends a new value."

// Each entry holds the help, then the audio labels, then the control labels. The objects keep only
// a reference to their entry, so these must outlive them.
const orv::NoiseBase::Texts kIrand{"irand " RAND_HELP I_FORM_NOTE, kNone, kAmplitude};
const orv::NoiseBase::Texts kKrand{"krand " RAND_HELP, kNone, kAmplitude};
const orv::NoiseBase::Texts kArand{"arand " RAND_HELP A_FORM_NOTE, kAmplitude, kNone};
const orv::NoiseBase::Texts kIlinrand{"ilinrand " LINRAND_HELP I_FORM_NOTE, kNone, kLinInputs};
const orv::NoiseBase::Texts kKlinrand{"klinrand " LINRAND_HELP, kNone, kLinInputs};
const orv::NoiseBase::Texts kAlinrand{"alinrand " LINRAND_HELP A_FORM_NOTE, kLinAudio, kNone};
const orv::NoiseBase::Texts kIexprand{"iexprand " EXPRAND_HELP I_FORM_NOTE, kNone, kMean};
const orv::NoiseBase::Texts kKexprand{"kexprand " EXPRAND_HELP, kNone, kMean};
const orv::NoiseBase::Texts kAexprand{
    "aexprand returns a random number from an exponential distribution with mean p1; the output is zero for "
    "an input of 0 or below." A_FORM_NOTE,
    kMean, kNone};
const orv::NoiseBase::Texts kKpoisson{
    "kpoissonrand returns a random binary sequence of numbers (0 or 1) with a mean difference time.\nThe "
    "input sets the mean time in seconds and gives output; it is best fed from a number field that is ticked "
    "by a 'k-rate' object.",
    kNone, kMean};
const orv::NoiseBase::Texts kApoisson{
    "apoissonrand returns a random binary sequence of numbers (0 or 1) with a mean difference time.\nThe "
    "input sets the mean time in seconds. Press PAGE_DWN to switch to the control form and PAGE_UP to switch "
    "back: the control form is for use at sample precision between an 'audioControl' and a 'controlAudio' "
    "object.",
    kMean, kMean};
const orv::NoiseBase::Texts kIgauss{"igaussrand " GAUSS_HELP I_FORM_NOTE, kNone, kGaussInputs};
const orv::NoiseBase::Texts kKgauss{"kgaussrand " GAUSS_HELP, kNone, kGaussInputs};
const orv::NoiseBase::Texts kAgauss{
    "agaussrand returns a random number drawn from a Gaussian distribution.\nInputs: mean and variance; the "
    "output is zero for a variance of 0 or below." A_FORM_NOTE,
    kGaussAudio, kNone};

// Waiting times are bounded so a countdown never overflows and never starts at 0.
unsigned countdownFrom(double x) {
    // The negated test also catches not-a-number. A start of 0 would wrap around at the first
    // decrement and wait for more than four billion steps.
    if (!(x >= 1.0)) return 1;
    // The cap fits in 32 bits; converting a double beyond the unsigned range would be undefined.
    if (x >= 4.0e9) return 4000000000u;
    return (unsigned)x;
}

}  // namespace

// Uniform.
irand::irand() : irand(kIrand) {}
// The counts are audio inputs, audio outputs, control inputs and control outputs, in that order.
irand::irand(const Texts& t) : NoiseBase(t) { orv::setPorts(this, 0, 0, 1, 1); }
krand::krand() : irand(kKrand) {}
bool irand::kin(float value, unsigned) {
    amplitude = value;
    return true;
}
bool irand::kout(float& value, unsigned) {
    // Maps [0, 1) to [-1, 1) before scaling: a draw of 0.75 with amplitude 2 gives 1. Until a
    // first input arrives the amplitude is 0, and so is the result.
    value = (float)(2.0 * draw() - 1.0) * amplitude;
    return true;
}

arand::arand() : NoiseBase(kArand) { orv::setPorts(this, 1, 1, 0, 0); }
void arand::aprocess(const float** in, float** out) {
    for (unsigned i = 0; i < buffersize; i++) {
        // The input is read before the output is written, so the loop also works when both are the
        // same buffer.
        float x = in[0][i];
        out[0][i] = (float)(2.0 * draw() - 1.0) * x;
    }
}

// Linearly ramped.
ilinrand::ilinrand() : ilinrand(kIlinrand) {}
ilinrand::ilinrand(const Texts& t) : NoiseBase(t) { orv::setPorts(this, 0, 0, 3, 1); }
klinrand::klinrand() : ilinrand(kKlinrand) {}
bool ilinrand::kin(float value, unsigned port) {
    // The limits are stored silently; only port 2 asks for a value, so both can be changed before
    // the next draw.
    if (port == 0) minimum = value;
    else if (port == 1) maximum = value;
    else return port == 2;
    return false;
}
bool ilinrand::kout(float& value, unsigned) {
    // Values crowd towards minimum: limits 0 and 10 with a ramped draw of 0.3 give 3. The limits
    // are not put in order, so a minimum above the maximum still marks the dense end.
    value = minimum + (float)ramped() * (maximum - minimum);
    return true;
}

alinrand::alinrand() : NoiseBase(kAlinrand) { orv::setPorts(this, 2, 1, 0, 0); }
void alinrand::aprocess(const float** in, float** out) {
    for (unsigned i = 0; i < buffersize; i++) {
        float lo = in[0][i], hi = in[1][i];
        out[0][i] = lo + (float)ramped() * (hi - lo);
    }
}

// Exponential.
iexprand::iexprand() : iexprand(kIexprand, "iexprand:: the mean must be greater than zero.") {}
iexprand::iexprand(const Texts& t, const char* r) : NoiseBase(t), refusal(r) { orv::setPorts(this, 0, 0, 1, 1); }
kexprand::kexprand() : iexprand(kKexprand, "kexprand:: the mean must be greater than zero.") {}
bool iexprand::kin(float value, unsigned) {
    // Written as a negation so that not-a-number is refused too. The throw comes before the
    // assignment, so the previous mean survives.
    if (!(value > 0.0f)) throw refusal;
    mean = value;
    return true;
}
bool iexprand::kout(float& value, unsigned) {
    // Inverse transform of a uniform draw: 0.5 with a mean of 2 gives about 1.386. A draw of 0
    // would give infinity, hence drawNonZero.
    value = (float)(-std::log(drawNonZero()) * mean);
    return true;
}

aexprand::aexprand() : NoiseBase(kAexprand) { orv::setPorts(this, 1, 1, 0, 0); }
void aexprand::aprocess(const float** in, float** out) {
    for (unsigned i = 0; i < buffersize; i++) {
        float m = in[0][i];
        // A mean of 0 or below takes no draw, so the random sequence stands still during such
        // samples.
        out[0][i] = m > 0.0f ? (float)(-std::log(drawNonZero()) * m) : 0.0f;
    }
}

// Poisson, counted in blocks.
kpoissonrand::kpoissonrand() : NoiseBase(kKpoisson) { orv::setPorts(this, 0, 0, 1, 1); }
void kpoissonrand::drawCountdown() {
    // A block size of 0 counts as 1 to avoid dividing by zero.
    double block = buffersize ? (double)buffersize : 1.0;
    // An exponential waiting time in seconds becomes a number of blocks, and the added 1 keeps it
    // from being 0. With a mean of 1 second, 44100 samples per second and blocks of 441, a draw of
    // 0.5 gives 70.
    countdown = countdownFrom(std::floor(-std::log(drawNonZero()) * mean * sampleRate / block + 1.0));
}
bool kpoissonrand::kin(float value, unsigned) {
    if (value < 0.0f || value != value) throw "kpoissonrand: the mean time must be a positive number.";
    // The running countdown is left alone, so a new mean takes hold when the next wait is drawn. A
    // mean of 0 is accepted and makes each wait one step long.
    mean = value;
    return true;
}
bool kpoissonrand::kout(float& value, unsigned) {
    // Counts calls, not time, so the mean is in seconds only when kout runs once per block.
    if (--countdown == 0) {
        drawCountdown();
        value = 1.0f;
    } else {
        value = 0.0f;
    }
    return true;
}
void kpoissonrand::setbuffersize(unsigned size) {
    buffersize = size;
    // The old count was in blocks of the former size, so it is dropped and a new wait is drawn.
    drawCountdown();
}
void kpoissonrand::setsamplerate(unsigned rate) {
    sampleRate = (int)rate;
    drawCountdown();
}

// Poisson, counted in samples.
apoissonrand::apoissonrand() : NoiseBase(kApoisson) { orv::setPorts(this, 1, 1, 0, 0); }
unsigned apoissonrand::drawSamples(float meanSeconds) {
    // Negative means and not-a-number, which an audio input may carry, become 0 and so give a wait
    // of one sample.
    if (!(meanSeconds > 0.0f)) meanSeconds = 0.0f;
    return countdownFrom(std::floor(-std::log(drawNonZero()) * meanSeconds * sampleRate + 1.0));
}
bool apoissonrand::kin(float value, unsigned) {
    if (value < 0.0f || value != value) return false;
    mean = value;
    // Only the first value after creation or a rate change draws a wait at once; later ones apply
    // after the next 1, so a steady stream of inputs doesn't keep restarting the countdown.
    if (!started) {
        countdown = drawSamples(mean);
        started = true;
    }
    return true;
}
bool apoissonrand::kout(float& value, unsigned) {
    if (--countdown == 0) {
        countdown = drawSamples(mean);
        value = 1.0f;
    } else {
        value = 0.0f;
    }
    return true;
}
void apoissonrand::aprocess(const float** in, float** out) {
    // The first wait needs a mean, which in the audio form is known only once a block arrives.
    if (!started) {
        countdown = drawSamples(in[0][0]);
        started = true;
    }
    for (unsigned i = 0; i < buffersize; i++) {
        float m = in[0][i];
        if (--countdown == 0) {
            // The input matters only at the sample where a wait ends. With 0.001 seconds at 44100,
            // a draw of 0.5 puts the next 1 exactly 31 samples later.
            countdown = drawSamples(m);
            out[0][i] = 1.0f;
        } else {
            out[0][i] = 0.0f;
        }
    }
}
void apoissonrand::setsamplerate(unsigned rate) {
    sampleRate = (float)rate;
    // No new wait is drawn here, since the audio form has no stored mean; the next kin or aprocess
    // does it at the new rate.
    started = false;
}
bool apoissonrand::conversate(char* text) {
    if (!text) return false;
    // The port counts serve as the record of the current form, so a repeated key changes nothing.
    // The countdown and started carry over from one form to the other.
    if (strcmp(text, "_DWN") == 0 && ains == 1) orv::setPorts(this, 0, 0, 1, 1);
    else if (strcmp(text, "_UP") == 0 && kins == 1) orv::setPorts(this, 1, 1, 0, 0);
    return false;
}

// Gaussian.
igaussrand::igaussrand() : igaussrand(kIgauss, "igaussrand:: 2nd input:: the variance must be positive.") {}
igaussrand::igaussrand(const Texts& t, const char* r) : NoiseBase(t), refusal(r) { orv::setPorts(this, 0, 0, 3, 1); }
kgaussrand::kgaussrand() : igaussrand(kKgauss, "kgaussrand:: 2nd input:: the variance must be positive.") {}
bool igaussrand::kin(float value, unsigned port) {
    if (port == 0) {
        mean = value;
    } else if (port == 1) {
        if (!(value > 0.0f)) throw refusal;
        variance = value;
    }
    return port == 2;
}
bool igaussrand::kout(float& value, unsigned) {
    // The square root turns the variance into a standard deviation: a variance of 4 doubles the
    // spread around the mean.
    value = mean + (float)(std::sqrt((double)variance) * gaussian());
    return true;
}

agaussrand::agaussrand() : NoiseBase(kAgauss) { orv::setPorts(this, 2, 1, 0, 0); }
void agaussrand::aprocess(const float** in, float** out) {
    for (unsigned i = 0; i < buffersize; i++) {
        float m = in[0][i], v = in[1][i];
        // A variance that is not above 0 gives 0, not the mean, and takes no draws.
        out[0][i] = v > 0.0f ? m + (float)(std::sqrt((double)v) * gaussian()) : 0.0f;
    }
}
