/*
 * Computes in-place power-of-two FFTs, complex and real, and runs them over overlapping frames
 * between audio and a pair of tables that hold a spectrum. On the analysis side, fft collects
 * input in a ring and, after shift samples, turns the last len of them into table values; on the
 * synthesis side, ifft reads the tables back and overlap-adds the result into a ring of its own.
 * Both rings span 2 * len samples. SpectralFrame keeps the settings the two share, rejects bad
 * ones by throwing a text, and holds the table locks: computeFrame and inversefourier run between
 * a successful lockTables and the matching unlockTables.
 */
#include "Fourier.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ObjectHelpers.h"
#include "Tables.h"

using orv::writeText;

// ---------------------------------------------------------------- fourier

void fourier::Assignbasis(int points) {
    // Stores one rotation step per butterfly stage, for span m = 2, 4, ... below 2 * points; 8
    // points need three entries (2, 4, 8). Remembering the size in n lets cfft_fast_goodrange skip
    // this until the size changes.
    n = points;
    int s = 0;
    for (long long m = 2; m < 2LL * points && s < MAX_STAGES; m <<= 1, s++) {
        const double theta = 2.0 * M_PI / (double)m;
        const double h = std::sin(0.5 * theta);
        // This equals cos(theta) - 1. Written with the half-angle sine it keeps its precision for
        // small angles, where subtracting 1 from the cosine would cancel most digits.
        basis[2 * s] = (float)(-2.0 * h * h);
        basis[2 * s + 1] = (float)std::sin(theta);
    }
}

// Puts the complex values in bit-reversed order, which the in-place butterflies need. Here i and j
// are float offsets, so they step over pairs, and the count of pairs must be a power of two.
void fourier::bitreverse(float* data, int floats) {
    int j = 0;
    for (int i = 0; i < floats; i += 2) {
        // Swapping just when j > i moves a pair once; without the test the second visit would undo
        // the swap.
        if (j > i) {
            std::swap(data[j], data[i]);
            std::swap(data[j + 1], data[i + 1]);
        }
        // Adds one to j with the carry running from the top bit down. With 8 points (16 floats) j
        // goes 0, 8, 4, 12, so point 1 changes places with point 4 and point 3 with point 6.
        int m = floats >> 1;
        while (m >= 2 && j >= m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
}

// Transforms `points` complex values stored as real, imaginary pairs; points must be a power of
// two, which is not checked here. Forward uses the positive exponent, and inverse flips the sign
// of the sine.
void fourier::cfft_fast_goodrange(float* data, int points, bool forward) {
    if (points < 1) return;
    if (points != n) Assignbasis(points);
    const int floats = 2 * points;
    bitreverse(data, floats);
    int stage = 0;
    for (int mmax = 2; mmax < floats; mmax <<= 1, stage++) {
        const int istep = mmax << 1;
        const double wpr = basis[2 * stage];
        const double wpi = forward ? basis[2 * stage + 1] : -basis[2 * stage + 1];
        // The rotation is advanced in double and rounded to float for the butterflies, so the
        // error of the repeated multiplication stays small on long stages.
        double wr = 1.0, wi = 0.0;
        for (int m = 0; m < mmax; m += 2) {
            const float fr = (float)wr, fi = (float)wi;
            for (int i = m; i < floats; i += istep) {
                const int j = i + mmax;
                const float tr = fr * data[j] - fi * data[j + 1];
                const float ti = fr * data[j + 1] + fi * data[j];
                data[j] = data[i] - tr;
                data[j + 1] = data[i + 1] - ti;
                data[i] += tr;
                data[i + 1] += ti;
            }
            // The old wr is kept because the update of wi still needs it after wr has been
            // overwritten.
            const double t = wr;
            wr = wr + wr * wpr - wi * wpi;
            wi = wi + wi * wpr + t * wpi;
        }
    }
    // The scales are not reciprocal: a forward pass followed by an inverse one returns points * 1
    // / (2 * points) * 4 = 2 times the input.
    const float scale = forward ? 1.0f / (float)floats : 4.0f;
    for (int i = 0; i < floats; i++) data[i] *= scale;
}

// Transforms 2 * points real values by treating them as `points` complex ones. Forward runs the
// complex transform first and then separates the spectra of the even and odd samples; inverse
// merges them first and transforms last.
void fourier::rfft(float* data, int points, bool forward) {
    if (points < 1) return;
    const float c1 = 0.5f, c2 = forward ? -0.5f : 0.5f;
    const double theta = (forward ? M_PI : -M_PI) / (double)points;
    if (forward) cfft_fast_goodrange(data, points, true);
    const double h = std::sin(0.5 * theta);
    const double wpr = -2.0 * h * h, wpi = std::sin(theta);
    double wr = 1.0 + wpr, wi = wpi;
    // Bin k with its mirror n - k; the middle bin (k = n/2) is its own
    // mirror and comes out unchanged, so the loop stops before it.
    for (int k = 1; 2 * k < points; k++) {
        const int i1 = 2 * k, i2 = i1 + 1, i3 = 2 * (points - k), i4 = i3 + 1;
        const float fr = (float)wr, fi = (float)wi;
        const float h1r = c1 * (data[i1] + data[i3]);
        const float h1i = c1 * (data[i2] - data[i4]);
        const float h2r = -c2 * (data[i2] + data[i4]);
        const float h2i = c2 * (data[i1] - data[i3]);
        data[i1] = h1r + fr * h2r - fi * h2i;
        data[i2] = h1i + fr * h2i + fi * h2r;
        data[i3] = h1r - fr * h2r + fi * h2i;
        data[i4] = -h1i + fr * h2i + fi * h2r;
        const double t = wr;
        wr = wr + wr * wpr - wi * wpi;
        wi = wi + wi * wpr + t * wpi;
    }
    // Bin 0 and the Nyquist bin of a real signal are both purely real, so they share the first
    // pair: data[0] holds bin 0 and data[1] the Nyquist bin. The inverse branch undoes this sum
    // and difference, hence the factor one half.
    const float front = data[0];
    if (forward) {
        data[0] = front + data[1];
        data[1] = front - data[1];
    } else {
        data[0] = c1 * (front + data[1]);
        data[1] = c1 * (front - data[1]);
        cfft_fast_goodrange(data, points, false);
    }
}

// ---------------------------------------------------------- SpectralFrame

namespace orv {

// True tells the caller to restart its ring position, as a change of len moves the point where the
// ring wraps. The setters throw before they assign, so a rejected value leaves both the old
// setting and the caller's position as they were.
bool SpectralFrame::setting(float value, unsigned port, unsigned blocksize) {
    switch (port) {
    case 0: real.set(value, texts.tables[0]); return false;
    case 1: imaginary.set(value, texts.tables[1]); return false;
    case 5: window.set(value, texts.tables[2]); return false;
    case 2: setLen(value); return true;
    case 3: setShift(value, blocksize); return true;
    case 4: setSize(value); return true;
    default: return true;
    }
}

// A frame needs at least one sample: a length of 0 would wrap the ring at 0.
void SpectralFrame::setLen(float value) {
    // The negated range test also rejects NaN, which fails both comparisons. A value such as 0.4
    // passes here but rounds to 0 and is refused below.
    if (!(value >= 0.0f && value <= (float)MAX_LEN)) throw texts.len;
    const int l = toInt(std::floor(value + 0.5f));
    if (l < 1) throw texts.len;
    len = l;
}

// Zero, negative values and NaN get the first text. A shift no shorter than the block means at
// most one frame falls due within a block of that size, so a single ready flag per block is
// enough.
void SpectralFrame::setShift(float value, unsigned blocksize) {
    if (!(value > 0.0f)) throw texts.shiftNegative;
    if (value < (float)blocksize) throw texts.shiftBelowBlock;
    shift = std::max(1, toInt(std::floor(value + 0.5f)));
}

// Sizes are whole powers of two from 1 to 8192; 0 asks for the smallest one
// that holds len.
void SpectralFrame::setSize(float value) {
    if (!(value >= 0.0f && value <= (float)MAX_LEN)) throw texts.sizeRange;
    if (value == 0.0f) {
        // A len of 600 gives 1024. The len set so far counts; a later setLen leaves size alone, so
        // len may come to exceed size.
        int s = 1;
        while (s < len) s <<= 1;
        size = s;
        return;
    }
    const double lg = std::log2((double)value);
    // The tolerance lies above the power only: 512.01 passes and becomes 512, while 511.99 has a
    // fraction near 1 and is refused.
    if (std::fabs(lg - std::floor(lg)) > 0.0001) throw texts.sizeNotPowerOfTwo;
    const int s = toInt(std::floor(value + 0.5f));
    // Negative powers of two pass the logarithm test: 0.5 rounds up to 1 and is accepted, 0.25
    // rounds to 0 and ends here.
    if (s < 1) throw texts.sizeNotPowerOfTwo;
    size = s;
}

// On true the caller holds the locks and must call unlockTables; on false nothing stays locked.
// Real and imaginary tables are required, while a missing window simply means no windowing.
bool SpectralFrame::lockTables() {
    table_storage* re = real.get();
    table_storage* im = imaginary.get();
    table_storage* w = window.get();
    nLocked = 0;
    if (!re || !im) return false;
    for (table_storage* t : {re, im, w}) {
        // One table may sit on several inputs; it is locked once, since a second try_lock from the
        // same thread must not happen.
        if (!t || std::find(locked, locked + nLocked, t) != locked + nLocked) continue;
        // Never wait on the audio thread: a table being regenerated counts
        // as missing for this block.
        if (!t->mutex.try_lock()) {
            unlockTables();
            return false;
        }
        locked[nLocked++] = t;
    }
    // Half a spectrum is the least that will do: 257 values for a size of 512. A window that is
    // present must cover the whole len.
    const int need = size / 2 + 1;
    const bool fit = re->data && im->data && re->size >= need && im->size >= need &&
                     (!w || (w->data && w->size >= len));
    if (!fit) unlockTables();
    return fit;
}

void SpectralFrame::unlockTables() {
    while (nLocked > 0) locked[--nLocked]->mutex.unlock();
}

// The full spectrum is used when both tables can hold it; with size 512 and tables of 512 and 300
// values, both are used up to 257 bins.
int SpectralFrame::binsInTables() {
    table_storage* re = real.get();
    table_storage* im = imaginary.get();
    return re && im && re->size >= size && im->size >= size ? size : size / 2 + 1;
}

void spectralTooltips(char* out, int kind, int port, const char* input, const char* output, const char* control) {
    static const char* const labels[6] = {"table real", "table imaginary", "length", "shift", "size", "table window"};
    if (kind == PORT_KIN) portLabel(out, labels, 6, port);
    else if (kind == PORT_AIN && port == 0) writeText(out, input);
    else if (kind == PORT_AOUT && port == 0) writeText(out, output);
    else if (kind == PORT_KOUT && port == 0 && control) writeText(out, control);
}

}  // namespace orv

// -------------------------------------------------------------------- fft

namespace {

const orv::SpectralTexts fftTexts = {
    {orv::tableTexts("fft", "1st"), orv::tableTexts("fft", "2nd"), orv::tableTexts("fft", "6th")},
    "fft:: 3nd controlinput: len can't be negative or greater than 8192.",
    "fft:: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard.",
    "fft:: 4nd controlinput: shift can't be negative.",
    "fft:: 5nd controlinput: size can't be negative or greater than 8192.",
    "fft:: 5th controlinput: FFT size must be a power of two.",
};

const orv::SpectralTexts ifftTexts = {
    {orv::tableTexts("ifft", "1st"), orv::tableTexts("ifft", "2nd"), orv::tableTexts("ifft", "6th")},
    "ifft:: 3nd controlinput: len can't be negative or higher than 8192.",
    "ifft:: 4nd controlinput: shift can't be less than the buffersize according to the MPEG-4 SA standard.",
    "ifft:: 4nd controlinput: shift can't be negative.",
    "ifft:: 5nd controlinput: size can't be negative or greater than 8192.",
    "ifft:: 5th controlinput: FFT size must be a power of two.",
};

const char* const kTablesAndInputs =
    "Both tables (real and imaginary) must be given. They hold the size of the transform, or only half of it "
    "plus one, in which case only half is used.\n"
    "control inputs:\n"
    "1: table real\n"
    "2: table imaginary\n"
    "3: length (default: 512)\n"
    "4: shift (default: 512)\n"
    "5: size (default: 512)\n"
    "6: table window (optional)";

// The window value of sample i, 1 without a window table.
inline float windowAt(table_storage* w, int i) { return w ? w->data[i] : 1.0f; }

}  // namespace

fft::fft(EngineServices* e, int number) : EngineFiring(e, number), frame(fftTexts) {
    ains = 1;
    kins = 6;
    kouts = 1;
    buffersize = 512;
}

bool fft::kin(float value, unsigned port) {
    if (frame.setting(value, port, buffersize)) writePosition = 0;
    return false;
}

void fft::aprocess(const float** in, float**) {
    // Without the tables the block's input is not recorded, the frame count stands still and the
    // top engine is not called.
    if (!frame.lockTables()) return;
    ready = 0.0f;
    const float* x = in[0];
    const int wrapAt = 2 * frame.len;
    if (writePosition >= wrapAt) writePosition = 0;
    for (unsigned i = 0; i < buffersize; i++) {
        ring[writePosition] = x[i];
        if (++writePosition >= wrapAt) writePosition = 0;
        if (++sinceFrame >= frame.shift) {
            // One past the newest sample, which computeFrame uses to find the oldest one.
            framePosition = writePosition;
            sinceFrame = 0;
            computeFrame();
            ready = 1.0f;
        }
    }
    // The locks are released before the call, so the tables are not held while the engine runs.
    frame.unlockTables();
    callTopEngine(ready);
}

// The last len samples, oldest first, windowed; the caller holds the tables.
void fft::computeFrame() {
    const int len = frame.len, size = frame.size, wrapAt = 2 * len;
    const int count = std::min(len, size);
    table_storage* w = frame.window.get();
    // Going len forward in a ring of 2 * len equals going len back: with len 512 and framePosition
    // 100 the frame starts at 612 and ends at 99. If size is below len, the newest len - size
    // samples are left out; if above, zeros fill the rest.
    int p = orv::wrap(framePosition + len, wrapAt);
    for (int i = 0; i < count; i++) {
        work[2 * i] = ring[p] * windowAt(w, i);
        work[2 * i + 1] = 0.0f;
        if (++p >= wrapAt) p = 0;
    }
    std::fill(work + 2 * count, work + 2 * size, 0.0f);
    transform.cfft_fast_goodrange(work, size, true);
    table_storage* re = frame.real.get();
    table_storage* im = frame.imaginary.get();
    const int bins = frame.binsInTables();
    for (int k = 0; k < bins; k++) {
        re->data[k] = work[2 * k];
        im->data[k] = work[2 * k + 1];
    }
    table_touch(re);
    if (im != re) table_touch(im);
}

void fft::suspend() {
    writePosition = 0;
    framePosition = 0;
    sinceFrame = 0;
}

void fft::helptext(char* out) {
    snprintf(out, 2048, "fft performs a windowed & overlapped FFT.\n%s\ncontrol output: fft ready (0 or 1).",
             kTablesAndInputs);
}

void fft::tooltips(char* out, int kind, int port) {
    orv::spectralTooltips(out, kind, port, "input", "output", "fft ready (0 or 1)");
}

// ------------------------------------------------------------------- ifft

ifft::ifft() : frame(ifftTexts), counter(frame.shift - 1) {
    ains = 1;
    aouts = 1;
    kins = 6;
    buffersize = 512;
}

bool ifft::kin(float value, unsigned port) {
    // Port 6 lies past the six inputs; returning here keeps the default case of setting from
    // resetting readPosition.
    if (port == 6) return true;
    if (frame.setting(value, port, buffersize)) readPosition = 0;
    return false;
}

void ifft::aprocess(const float**, float** out) {
    float* y = out[0];
    if (!frame.lockTables()) {
        // Silence goes out while the ring and the counter stay put, so the pending overlap resumes
        // once the tables can be locked again.
        std::fill(y, y + buffersize, 0.0f);
        return;
    }
    const int wrapAt = 2 * frame.len;
    if (readPosition >= wrapAt) readPosition = 0;
    for (unsigned i = 0; i < buffersize; i++) {
        // The frame is added before the ring is read, so its first sample goes out at this very i.
        if (++counter >= frame.shift) {
            counter = 0;
            inversefourier();
        }
        y[i] = ring[readPosition];
        // A slot is cleared once played, because later frames add to what they find there.
        ring[readPosition] = 0.0f;
        if (++readPosition >= wrapAt) readPosition = 0;
    }
    frame.unlockTables();
}

// One frame overlap-added from the read position on; the caller holds the
// tables. Half tables give the upper bins by conjugate symmetry; a length
// above the size adds only the size samples the transform made.
void ifft::inversefourier() {
    const int len = frame.len, size = frame.size, wrapAt = 2 * len;
    table_storage* re = frame.real.get();
    table_storage* im = frame.imaginary.get();
    table_storage* w = frame.window.get();
    if (frame.binsInTables() == size) {
        for (int k = 0; k < size; k++) {
            work[2 * k] = re->data[k];
            work[2 * k + 1] = im->data[k];
        }
    } else {
        for (int k = 0; k <= size / 2; k++) {
            work[2 * k] = re->data[k];
            work[2 * k + 1] = im->data[k];
        }
        // For size 8, bins 1 to 4 fill places 7 down to 4. The last step lands on the middle bin
        // itself and negates its imaginary part, which is 0 in the spectrum of a real signal.
        for (int k = 1; k <= size / 2; k++) {
            work[2 * (size - k)] = re->data[k];
            work[2 * (size - k) + 1] = -im->data[k];
        }
    }
    transform.cfft_fast_goodrange(work, size, false);
    const int count = std::min(len, size);
    int p = readPosition;
    for (int i = 0; i < count; i++) {
        // Only the real part is played. At most len samples enter a ring of 2 * len, so a frame
        // cannot overlap itself.
        ring[p] += work[2 * i] * windowAt(w, i);
        if (++p >= wrapAt) p = 0;
    }
}

void ifft::suspend() {
    std::fill(ring, ring + 2 * frame.len, 0.0f);
    readPosition = 0;
    // One short of shift, so the first sample after a restart makes a frame at once instead of
    // waiting for a whole shift.
    counter = frame.shift - 1;
}

void ifft::helptext(char* out) {
    snprintf(out, 2048, "ifft performs a windowed & overlapped inverse FFT.\n%s", kTablesAndInputs);
}

void ifft::tooltips(char* out, int kind, int port) {
    orv::spectralTooltips(out, kind, port, "input (is only a trigger)", "output", nullptr);
}
