/*
 * Implements filters whose coefficients come from a typed list (fir, iir), from a table (firt,
 * iirt, firtFast) or from a design formula (filt). The two base classes own the coefficients or
 * delay lines: TextCoefficients parses the list, and TableCoefficients locks the table for each
 * block and hands the work to filterBlock. firtFast collects as many samples as the table has
 * points and convolves them through the FFT. Delay lines and buffers are made when a text or
 * control value arrives, and the audio methods output silence while they lack them.
 */
#include "FirIir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "ObjectHelpers.h"
#include "RateConversion.h"
#include "TableReaders.h"

using orv::writeText;

namespace {

const char* const kFirtOrder = "firt:: 2nd input: the order can't be zero or negative.";
// firtFast takes a second table without a warning.
const orv::TableTexts kFirtFastTable = {
    "firtFast:: 1st input: this signal is not a table. Please remove this input-wire.", nullptr};
const char* const kFirtFastMemory = "firtFast:: sorry, not enough memory available.";

// True when every value is finite (one that is not makes the sum NaN); a
// state that holds a non-finite value is cleared, or it would stay for good.
inline bool allFinite(const float* v, int n) {
    float sum = 0.0f;
    // This relies on infinity or NaN times zero being NaN. Compiler options that relax
    // floating-point rules, such as fast-math, may fold the product to zero and make the test pass
    // every time.
    for (int i = 0; i < n; i++) sum += v[i] * 0.0f;
    return sum == 0.0f;
}

}  // namespace

// ------------------------------------------------------- TextCoefficients

namespace orv {

// lines is how many delay lines resize makes: one for fir, two for iir. The two texts are what
// conversate and resize throw.
TextCoefficients::TextCoefficients(int lines, const char* none, const char* memory)
    : nLines(lines), noArguments(none), noMemory(memory) {
    ains = 1;
    aouts = 1;
}

TextCoefficients::~TextCoefficients() { resize(0); }

// Frees everything first, so old coefficients and signal are gone even if the new memory can't be
// had. N stays 0 until all arrays exist, and with N at 0 fir and iir output silence. A count of 0
// only frees and can't throw, which the destructor relies on.
void TextCoefficients::resize(unsigned count) {
    delete[] c;
    for (float*& l : line) {
        delete[] l;
        l = nullptr;
    }
    c = nullptr;
    N = 0;
    index = 0;
    if (count == 0) return;
    c = new (std::nothrow) float[count]();
    bool ok = c != nullptr;
    for (int i = 0; i < nLines && ok; i++) {
        line[i] = new (std::nothrow) float[count]();
        ok = line[i] != nullptr;
    }
    if (!ok) {
        // Frees whatever part was already allocated before the error goes out.
        resize(0);
        throw noMemory;
    }
    N = count;
}

void TextCoefficients::clearLines() {
    for (int i = 0; i < nLines; i++)
        if (line[i]) std::fill(line[i], line[i] + N, 0.0f);
    index = 0;
}

// Every text is a coefficient list; a word that is no number (or no finite
// number) gives the coefficient 0.
bool TextCoefficients::conversate(char* text) {
    if (!text) return false;
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', ' ');
    tokenizer.reset(copy.c_str());
    const int count = tokenizer.countTokens();
    // Thrown before anything changes, so an empty text leaves the old coefficients in use.
    if (count == 0) throw noArguments;
    // With an unchanged count the delay lines are kept, and the new coefficients carry on with the
    // signal already in them.
    if ((unsigned)count != N) resize((unsigned)count);
    for (unsigned k = 0; k < N; k++) {
        const int at = tokenizer.nextToken();
        const double v = at >= 0 ? strtod(tokenizer.text + at, nullptr) : 0.0;
        // The test is made after the conversion to float, so a number too large for float counts
        // as not finite: "1, x, 1e60" gives 1, 0 and 0.
        c[k] = std::isfinite((float)v) ? (float)v : 0.0f;
    }
    return false;
}

void TextCoefficients::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    if (kind == PORT_AIN) writeText(out, "input");
    else if (kind == PORT_AOUT) writeText(out, "output");
}

// ------------------------------------------------------ TableCoefficients

TableCoefficients::TableCoefficients() {
    ains = 1;
    aouts = 1;
    kins = 2;
}

TableCoefficients::~TableCoefficients() { delete[] line; }

bool TableCoefficients::kin(float value, unsigned port) {
    if (port == 0) {
        table.set(value, tableTexts("firt", "1st"), [this](TableInput) { growLine(); });
    } else if (port == 1) {
        // Written as a negation so that NaN is refused too.
        if (!(value > 0.0f)) throw kFirtOrder;
        order = toInt(value + 0.5f);
        growLine();
    }
    return false;
}

// The line is made as long as the coefficients in use here, off the audio
// thread; a table that grows later is used up to the line's length until
// the next table or order arrives.
void TableCoefficients::growLine() {
    table_storage* t = table.get();
    if (!t || order <= 0) return;
    int size;
    {
        // The mutex is held just long enough to read the size; the allocation below happens
        // without it.
        std::lock_guard<std::mutex> g(t->mutex);
        size = t->data ? t->size : 0;
    }
    const int needed = std::min(order, size);
    // The line never shrinks. With a table of 64 points, order 10 makes it 10 long, order 100
    // makes it 64, and going back to order 20 leaves it at 64.
    if (needed <= length) return;
    float* grown = new (std::nothrow) float[needed]();
    delete[] line;
    line = grown;
    // If the allocation fails, the length of 0 makes aprocess output silence.
    length = grown ? needed : 0;
    w = 0;
}

void TableCoefficients::aprocess(const float** in, float** out) {
    float* y = out[0];
    table_storage* t = table.get();
    if (t && order > 0 && length > 0) {
        AudioTableLock g(t);
        if (g.held() && t->data && t->size > 0) {
            // The smallest of the three bounds every access: the order asked for, the points the
            // table has now, and the line, which may be older than the table's present size.
            // Without the lock or without data, the block falls through to silence.
            filterBlock(in[0], y, t->data, std::min(std::min(order, t->size), length));
            if (!allFinite(line, length)) suspend();
            return;
        }
    }
    std::fill(y, y + buffersize, 0.0f);
}

void TableCoefficients::suspend() {
    // The write position w can stay where it is, because in a line of zeros every position is
    // alike.
    if (line) std::fill(line, line + length, 0.0f);
}

void TableCoefficients::tooltips(char* out, int kind, int port) {
    static const char* const controls[2] = {"table", "order"};
    if (kind == PORT_KIN) portLabel(out, controls, 2, port);
    else if (port == 0 && kind == PORT_AIN) writeText(out, "input");
    else if (port == 0 && kind == PORT_AOUT) writeText(out, "output");
}

}  // namespace orv

// -------------------------------------------------------------------- fir

fir::fir() : TextCoefficients(1, "fir: warning: must have at least one argument.",
                              "fir: not enough memory available for this size of delay.") {}

void fir::aprocess(const float** in, float** out) {
    const float* x = in[0];
    float* y = out[0];
    if (N == 0) {
        std::fill(y, y + buffersize, 0.0f);
        return;
    }
    float* d = line[0];
    const int n = (int)N;
    int at = (int)index;
    for (unsigned i = 0; i < buffersize; i++) {
        d[at] = x[i];
        float sum = 0.0f;
        // line[(at - k) mod N] without a modulo: back to 0, then from the top.
        for (int k = 0; k <= at; k++) sum += c[k] * d[at - k];
        // With n = 4 and at = 1, the first loop reads d[1] and d[0] for c[0] and c[1], and this
        // one reads d[3] and d[2] for c[2] and c[3].
        for (int k = at + 1; k < n; k++) sum += c[k] * d[n + at - k];
        y[i] = sum;
        if (++at >= n) at = 0;
    }
    index = (unsigned)at;
    if (!allFinite(d, n)) clearLines();
}

void fir::suspend() { clearLines(); }

void fir::helptext(char* out) {
    writeText(out,
              "fir is a FIR (finite impulse response) filter.\n"
              "Double click on the object to enter its coefficients (numbers separated by blanks or commas): "
              "y[n] = c0*x[n] + c1*x[n-1] + c2*x[n-2] + ...");
}

// -------------------------------------------------------------------- iir

iir::iir() : TextCoefficients(2, "iir: must have at least one argument.",
                              "iir: not enough memory available for this size of delay.") {}

// This form (not the SAOL one): the even coefficients take the input scaled
// by c0 and delayed by one sample more than their place, c(2j) u[n - j - 1].
void iir::aprocess(const float** in, float** out) {
    const float* x = in[0];
    float* dst = out[0];
    if (N == 0) {
        std::fill(dst, dst + buffersize, 0.0f);
        return;
    }
    float* u = line[0];
    float* y = line[1];
    const int n = (int)N;
    int i = (int)index;
    for (unsigned s = 0; s < buffersize; s++) {
        u[i] = c[0] * x[s];
        float acc = u[i];
        // Even coefficients read u and odd ones y, each series going back one sample per
        // coefficient. The furthest read is at most n - 1 samples back, so lines of n samples are
        // enough. For the list 1 0.5 0.25, an impulse of 1 gives 1, -0.5 and then 0.25 + 0.25 =
        // 0.5.
        for (int k = 2, r = i - 2; k < n; k += 2, r--) acc += c[k] * u[orv::wrap(r, n)];
        for (int k = 1, r = i - 1; k < n; k += 2, r--) acc -= c[k] * y[orv::wrap(r, n)];
        y[i] = acc;
        dst[s] = acc;
        if (++i >= n) i = 0;
    }
    index = (unsigned)i;
    if (!allFinite(u, n) || !allFinite(y, n)) clearLines();
}

void iir::suspend() { clearLines(); }

void iir::helptext(char* out) {
    writeText(out,
              "iir is an IIR (infinite impulse response) filter.\n"
              "Double click on the object to enter its coefficients (numbers separated by blanks or commas): "
              "y[n] = c0*x[n] - c1*y[n-1] + c2*c0*x[n-2] - c3*y[n-2] + c4*c0*x[n-3] - ...");
}

// ---------------------------------------------------------- firt and iirt

void firt::filterBlock(const float* x, float* y, const float* T, int E) {
    for (unsigned i = 0; i < buffersize; i++) {
        line[w] = x[i];
        float sum = 0.0f;
        // The line can be longer than E, so both loops stop at E and the wrap uses length. With
        // length 8, w = 1 and E = 4, the samples read are line[1], line[0], line[7] and line[6].
        for (int k = 0; k <= w && k < E; k++) sum += T[k] * line[w - k];
        for (int k = w + 1; k < E; k++) sum += T[k] * line[length + w - k];
        y[i] = sum;
        if (++w >= length) w = 0;
    }
}

void firt::helptext(char* out) {
    writeText(out,
              "firt is a FIR (finite impulse response) filter that takes its coefficients from a table.\n"
              "control inputs:\n"
              "1: the table with the coefficients.\n"
              "2: the order: how many coefficients are used (default: 0).");
}

// One line serves both halves of the filter because it stores v, the input after feedback, rather
// than input and output separately. Feedback and output sums are gathered in one walk back through
// the line, and v is stored only once its feedback is complete.
void iirt::filterBlock(const float* x, float* y, const float* T, int E) {
    for (unsigned i = 0; i < buffersize; i++) {
        float v = x[i];
        float sum = 0.0f;
        int r = w;
        // The condition admits a pair only when both of its points lie within E. With E = 5 the
        // pairs T[1], T[2] and T[3], T[4] are used; with E = 4 the last point T[3] is left out.
        for (int j = 1; 2 * j - 1 < E - 1; j++) {
            if (--r < 0) r = length - 1;
            v -= T[2 * j - 1] * line[r];
            sum += T[2 * j] * line[r];
        }
        line[w] = v;
        y[i] = sum + T[0] * v;
        if (++w >= length) w = 0;
    }
}

void iirt::helptext(char* out) {
    writeText(out,
              "iirt is an IIR (infinite impulse response) filter that takes its coefficients from a table: "
              "b0, a1, b1, a2, b2, ... for y[n] = b0*v[n] + b1*v[n-1] + ..., v[n] = x[n] - a1*v[n-1] - ...\n"
              "control inputs:\n"
              "1: the table with the coefficients.\n"
              "2: the order: how many coefficients are used (default: 0).");
}

// ------------------------------------------------------------------- filt

filt::filt() {
    ains = 1;
    aouts = 1;
    kins = 5;
}

// Settings are only checked and stored here; recompute makes the next audio block derive the
// coefficients. An ignored or refused value leaves the earlier setting in force.
bool filt::kin(float value, unsigned port) {
    switch (port) {
    case 0:
        if (std::isnan(value)) return false;
        frequency = std::min(std::max(std::fabs(value), 1.0f), 22000.0f);
        break;
    case 1:
        if (std::isnan(value)) return false;
        // The input is divided by 8, so 16 means a Q of 2. The floor keeps the division by Q in
        // recalc away from zero.
        Q = std::max(std::fabs(value * 0.125f), 0.001f);
        break;
    case 2:
        if (!(value >= 0.0f && value <= 6.0f)) throw "filt:: 3rd input: type must between 0 and 6";
        type = value;
        break;
    case 3:
        if (!std::isfinite(value)) return false;
        gain = value;
        break;
    case 4:
        if (!(value > 0.0001f && value <= 50.0f)) throw "filt:: 5th input: steepness must be between 0 and 50";
        // An input of 20 gives S = 1.
        S = value * 0.05f;
        break;
    default:
        return false;
    }
    recompute = true;
    return false;
}

// Limits the frequency for the present rate without changing the stored setting, so a higher rate
// later brings it back. At a rate of 22050, 15000 Hz is used as about 11003.
float filt::usedFrequency() const { return std::min(frequency, 0.499f * samplerate); }

void filt::recalc() {
    // A is the square root of the linear gain: 12 dB gives about 1.995, and the shelves and the
    // peak reach A * A, about 3.98.
    const double A = std::sqrt(std::pow(10.0, (double)gain / 20.0));
    const double w0 = 2.0 * M_PI * (double)usedFrequency() / (double)samplerate;
    // Double precision matters at low frequencies. For 1 Hz at a rate of 44100, 1 - cs is about
    // 1e-8, which float would round to zero, leaving the low-pass without any input.
    const double sn = std::sin(w0), cs = std::cos(w0);
    const double alpha = sn / (2.0 * (double)Q);
    // A radicand below zero (a slope steeper than the gain allows) is held at
    // a small positive floor, which keeps the shelf poles inside the circle.
    const double radicand = (A * A + 1.0) / (double)S - (A - 1.0) * (A - 1.0);
    // Only the two shelves use beta. A gain of 40 dB with S = 2.5 gives A = 10 and a radicand of
    // 40.4 - 81, so the floor applies.
    const double beta = sn * std::sqrt(std::max(radicand, 1e-3));
    double B0, B1, B2, A0, A1, A2;
    switch (orv::toInt(type)) {
    case 0: B0 = (1 - cs) / 2; B1 = 1 - cs; B2 = (1 - cs) / 2; A0 = 1 + alpha; A1 = -2 * cs; A2 = 1 - alpha; break;
    case 1: B0 = (1 + cs) / 2; B1 = -(1 + cs); B2 = (1 + cs) / 2; A0 = 1 + alpha; A1 = -2 * cs; A2 = 1 - alpha; break;
    case 2: B0 = alpha; B1 = 0; B2 = -alpha; A0 = 1 + alpha; A1 = -2 * cs; A2 = 1 - alpha; break;
    case 3: B0 = 1; B1 = -2 * cs; B2 = 1; A0 = 1 + alpha; A1 = -2 * cs; A2 = 1 - alpha; break;
    // Gain 1 at DC and A * A at half the rate; case 5 is its mirror image, with A * A at DC.
    case 4:
        B0 = A * ((A + 1) + (A - 1) * cs + beta);
        B1 = -2 * A * ((A - 1) + (A + 1) * cs);
        B2 = A * ((A + 1) + (A - 1) * cs - beta);
        A0 = (A + 1) - (A - 1) * cs + beta;
        A1 = 2 * ((A - 1) - (A + 1) * cs);
        A2 = (A + 1) - (A - 1) * cs - beta;
        break;
    case 5:
        B0 = A * ((A + 1) - (A - 1) * cs + beta);
        B1 = 2 * A * ((A - 1) - (A + 1) * cs);
        B2 = A * ((A + 1) - (A - 1) * cs - beta);
        A0 = (A + 1) + (A - 1) * cs + beta;
        A1 = -2 * ((A - 1) + (A + 1) * cs);
        A2 = (A + 1) + (A - 1) * cs - beta;
        break;
    default:
        B0 = 1 + alpha * A; B1 = -2 * cs; B2 = 1 - alpha * A; A0 = 1 + alpha / A; A1 = -2 * cs; A2 = 1 - alpha / A;
        break;
    }
    a0 = (float)A0;
    // Everything is divided by A0, since the section is run with five coefficients and an implied
    // leading 1.
    b0 = (float)(B0 / A0);
    b1 = (float)(B1 / A0);
    b2 = (float)(B2 / A0);
    a1 = (float)(A1 / A0);
    a2 = (float)(A2 / A0);
}

void filt::aprocess(const float** in, float** out) {
    if (recompute) {
        // The flag is cleared before the work, so a setting that arrives meanwhile raises it again
        // for the next block. Several settings between two blocks cost one calculation.
        recompute = false;
        recalc();
    }
    orv::runSection<orv::DirectForm<false>, true>({b0, b1, b2, a1, a2}, state, in[0], out[0], buffersize);
}

// The coefficients follow the new rate at the next block.
void filt::setsamplerate(unsigned rate) {
    if (rate == 0) return;
    samplerate = (float)rate;
    recompute = true;
}

void filt::suspend() { state = {}; }

void filt::helptext(char* out) {
    writeText(out,
              "filt is a general purpose second order filter.\n"
              "control inputs:\n"
              "1: frequency (0...22000 Hz; default: 4000).\n"
              "2: Q (typically 0...128; default: 16).\n"
              "3: type: 0=LPF, 1=HPF, 2=BPF, 3=notch, 4=highShelve, 5=lowShelve, 6=peakEQ.\n"
              "4: shelve&peakEQ: gain in dB (typically -20...20).\n"
              "5: shelve&peakEQ: steepness (0...50).");
}

void filt::tooltips(char* out, int kind, int port) {
    static const char* const labels[5] = {
        "frequency (0...22000)", "Q (typically 0...127)",
        "type (0=LPF, 1=HPF, 2=BPF, 3=notch, 4=highShelve, 5=lowShelve, 6=peakEQ)",
        "shelve&peakEQ: amplitude (typically -18...18)", "shelve&peakEQ: steepness (0...50)"};
    if (kind == PORT_KIN) orv::portLabel(out, labels, 5, port);
}

// --------------------------------------------------------------- firtFast

firtFast::firtFast() {
    ains = 1;
    aouts = 1;
    kins = 1;
}

firtFast::~firtFast() { release(); }

// The smallest power of two that holds 2L - 1 samples; a one-point table
// still gets two, the smallest real transform.
int firtFast::sizeFor(int length) {
    // L = 4 needs 7 samples and gets 8; L = 5 needs 9 and gets 16. Counting in long long keeps 2L
    // - 1 and the doubling from overflowing int, and a size above 2^30 is reported as 0.
    long long n = 2;
    while (n < 2LL * length - 1) n <<= 1;
    return n > (1LL << 30) ? 0 : (int)n;
}

// Setting previousL to -1 makes the next dotable see a changed length and reset the block
// positions.
void firtFast::release() {
    delete[] kernel;
    delete[] tail;
    delete[] input;
    delete[] product;
    kernel = tail = input = product = nullptr;
    capacityL = 0;
    previousL = -1;
    kernelValid = false;
}

// Buffers for kernels of up to `length` points, made here so that the
// audio thread never allocates; a table that later grows beyond them
// leaves the object silent until the table arrives again.
bool firtFast::allocate(int length) {
    if (length <= capacityL) return true;
    const int n = sizeFor(length);
    if (n == 0) return false;
    // All four new buffers are obtained before the old ones are released, so a failure here leaves
    // the object's own buffers untouched.
    float* k = new (std::nothrow) float[n]();
    float* t = new (std::nothrow) float[length]();
    float* i = new (std::nothrow) float[n]();
    float* p = new (std::nothrow) float[n]();
    if (!k || !t || !i || !p) {
        delete[] k;
        delete[] t;
        delete[] i;
        delete[] p;
        return false;
    }
    release();
    kernel = k;
    tail = t;
    input = i;
    product = p;
    capacityL = length;
    return true;
}

bool firtFast::kin(float value, unsigned port) {
    if (port != 0) return false;
    // Zero disconnects the table and frees the buffers, after which aprocess outputs silence.
    if (value == 0.0f) {
        table.clear();
        release();
        return false;
    }
    table.set(value, kFirtFastTable, [this](orv::TableInput) {
        table_storage* t = table.get();
        // Marks the old spectrum as outdated even when the buffers are large enough to be kept;
        // aprocess then builds the new one.
        kernelValid = false;
        int size;
        {
            std::lock_guard<std::mutex> g(t->mutex);
            size = t->data ? t->size : 0;
        }
        if (size > 0 && !allocate(size)) {
            release();
            throw kFirtFastMemory;
        }
    });
    return false;
}

// Under the table's mutex. The kernel is scaled by L, not by N/2: the whole
// convolution then has the gain convolutionGain(L, N), 1 for a power-of-two L.
void firtFast::dotable(const float* data, int length) {
    L = length;
    // Both lengths must be set before suspend is called below, as it clears by them.
    N = sizeFor(L);
    std::copy(data, data + L, kernel);
    std::fill(kernel + L, kernel + N, 0.0f);
    transform.rfft(kernel, N / 2, true);
    for (int i = 0; i < N; i++) kernel[i] *= (float)L;
    // A new length makes the collected input and pending output meaningless, so everything
    // restarts. With the same length only the overlap from the old kernel is dropped, and the
    // current block goes on filling.
    if (L != previousL) suspend();
    else std::fill(tail, tail + L, 0.0f);
    previousL = L;
    kernelValid = true;
}

void firtFast::convolveBlock() {
    // The transform works in place, so this half still holds the last spectrum. Without the zeros,
    // the end of the convolution would wrap round into its beginning.
    std::fill(input + L, input + N, 0.0f);
    transform.rfft(input, N / 2, true);
    // The first two places hold two separate real values, so they are multiplied on their own;
    // from index 2 on, real and imaginary parts alternate.
    product[0] = kernel[0] * input[0];  // DC and Nyquist are real
    product[1] = kernel[1] * input[1];
    for (int k = 2; k < N; k += 2) {
        const float kr = kernel[k], ki = kernel[k + 1], xr = input[k], xi = input[k + 1];
        product[k] = kr * xr - ki * xi;
        product[k + 1] = kr * xi + ki * xr;
    }
    transform.rfft(product, N / 2, false);
    // Overlap-add: L samples through L points give 2L - 1 results, of which the first L are output
    // and the other L - 1 wait in tail. For L = 4, product[4] to product[6] are kept for the next
    // block. Each tail value is added before it is overwritten.
    for (int i = 0; i < L - 1; i++) {
        product[i] += tail[i];
        tail[i] = product[L + i];
    }
    // Without this reset, a bad value in tail would be added into the next block.
    if (!allFinite(product, N) || !allFinite(tail, L)) {
        std::fill(product, product + N, 0.0f);
        std::fill(tail, tail + L, 0.0f);
    }
}

void firtFast::aprocess(const float** in, float** out) {
    const float* x = in[0];
    float* y = out[0];
    table_storage* t = table.get();
    if (t && kernel) {
        orv::AudioTableLock g(t);
        // The spectrum is rebuilt only after a new table or a change of its contents. If the lock
        // isn't held, an existing kernel stays in use and the check is repeated in the next block.
        if (g.held() && (!kernelValid || t->changeCount != tableStamp)) {
            tableStamp = t->changeCount;
            if (t->data && t->size > 0 && t->size <= capacityL) dotable(t->data, t->size);
            else kernelValid = false;
        }
    }
    // This test comes after the rebuild, so a table that is empty or exceeds the buffers also
    // gives silence.
    if (!t || !kernelValid) {
        std::fill(y, y + buffersize, 0.0f);
        return;
    }
    // The output is read before the new input is taken, so it lags by L.
    for (unsigned i = 0; i < buffersize; i++) {
        // Read before y[i] is written, so input and output may share a buffer.
        const float xi = x[i];
        y[i] = outputPosition < L ? product[outputPosition++] : 0.0f;
        input[inputPosition++] = xi;
        // Once L samples are collected, their result is played while the next L come in. The
        // host's block size doesn't matter: the positions persist between calls, and a block may
        // contain several convolutions or none.
        if (inputPosition >= L) {
            convolveBlock();
            inputPosition = 0;
            outputPosition = 0;
        }
    }
}

void firtFast::suspend() {
    inputPosition = 0;
    // At L there is nothing to play, so the output is zero until the first full block of L samples
    // has been convolved.
    outputPosition = L;
    if (tail) std::fill(tail, tail + std::max(L, 1), 0.0f);
    if (product) std::fill(product, product + N, 0.0f);
}

void firtFast::helptext(char* out) {
    writeText(out,
              "firtFast is a FIR filter that uses fast convolution (through the FFT) with the whole table as "
              "its impulse response; a delay occurs which is as big as the given table.\n"
              "control input: the table.");
}

void firtFast::tooltips(char* out, int kind, int port) {
    if (port != 0) return;
    if (kind == PORT_AIN) writeText(out, "input");
    else if (kind == PORT_AOUT) writeText(out, "output");
    else if (kind == PORT_KIN) writeText(out, "table");
}
