// The 17 table generators of `core_tablegens`. Each fills a fresh record
// (data absent, size 0) from its parameters and throws its text on bad
// input; the caller then discards the record and the table keeps its
// content.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "AudioLoader.h"
#include "ObjectHelpers.h"
#include "Random.h"
#include "TableGenerators.h"

namespace {

// Parameter values; a parameter that was not given reads as 0.
struct Params {
    const actparam_struct* p;
    int n;
    // A negative index reads as 0 too, so the segment generators may evaluate p[n - 2] before they
    // check the count: with n = 1 it asks for p[-1] and gets 0.
    float operator[](int i) const { return (p && i >= 0 && i < n) ? p[i].value : 0.0f; }
};

// (int)(v + 0.5), saturating.
int roundHalfUp(double v) { return orv::toInt(v + 0.5); }
// Differs from roundHalfUp below -0.5 when used as floorInt(v + 0.5): for v = -0.7 this gives -1,
// while roundHalfUp cuts -0.2 to 0.
int floorInt(double v) { return orv::toInt(std::floor(v)); }

// N zeros into `t`. N <= 0 leaves the table empty; beyond the size bound or
// when memory runs out the generator's own text is thrown.
void allocate(table_storage* t, long long N, const char* memoryText) {
    // The bound is tested in long long, before the size is narrowed to int, because the summed
    // sizes in concat can exceed an int.
    if (N > MAX_TABLE_SIZE) throw memoryText;
    if (N <= 0) return;
    // The () sets the floats to zero. Generators rely on it for positions they do not write, such
    // as the rest of a data table with too few values.
    float* d = new (std::nothrow) float[(size_t)N]();
    if (!d) throw memoryText;
    t->data = d;
    t->size = (int)N;
}

void put(table_storage* t, int i, double v) { set_table_value(t, i, (float)v); }

// "size cant" is how the data generator spells it.
void genData(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    // A size of -1 means one position per value: the parameters -1, 3, 5, 7 give n = 4 and a table
    // of 3. With a given size, extra values are dropped and missing ones stay 0.
    float size = p[0] == -1.0f ? (float)(n - 1) : p[0];
    // Written as a negated comparison so that NaN is refused as well. A size such as 0.3 passes,
    // rounds to 0 and leaves the table empty.
    if (!(size > 0.0f)) throw "table:: data: size cant be negative or zero.";
    allocate(t, roundHalfUp(size), "table:: data: not enough memory free for this size.");
    int N = get_table_size(t);
    for (int j = 0; j < n - 1 && j < N; j++) put(t, j, p[j + 1]);
}

// The random source: uniform in [0, 1), one generator state per thread (a
// table is regenerated on the command thread and by tabledit on the control
// thread); logarithms take 1 - r, in (0, 1].
double uniform() { return orv::uniformDraw(); }
double uniformForLog() { return 1.0 - orv::uniformDraw(); }

void genRandom(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (!(p[0] > 0.0f)) throw "table:: random: invalid size.";
    allocate(t, roundHalfUp(p[0]), "table:: random: not enough memory free for this size.");
    int N = get_table_size(t);
    // The distribution number is rounded, and the parameters after it depend on it: minimum and
    // maximum for 1 and 2, a mean for 3 and 5, mean and variance for 4.
    int d = roundHalfUp(p[1]);
    switch (d) {
        case 1:
            if (n <= 3) throw "table:: random: need min and max for uniform random.";
            for (int i = 0; i < N; i++) put(t, i, uniform() * (p[3] - p[2]) + p[2]);
            return;
        case 2:
            if (n <= 3) throw "table:: random: need min and max for linear random.";
            for (int i = 0; i < N; i++) {
                double r1 = uniform(), r2 = uniform();
                // Keeping the larger of two uniform draws makes the density rise in a straight
                // line from the minimum to the maximum. With the range 0 to 10, draws of 0.3 and
                // 0.8 store 8.
                put(t, i, (r1 > r2 ? r1 : r2) * (p[3] - p[2]) + p[2]);
            }
            return;
        case 3:
            if (n <= 2) throw "table:: random: need mean for exponential random.";
            // Inverse transform of a uniform draw. The argument of the logarithm is above 0, so
            // the result is finite for a finite mean; an argument of 1 gives 0.
            for (int i = 0; i < N; i++) put(t, i, -std::log(uniformForLog()) * p[2]);
            return;
        case 4:
            if (n <= 3) throw "table:: random: need mean and var for Gaussian random.";
            for (int i = 0; i < N; i++) {
                double r1 = uniformForLog(), r2 = uniform();
                // Box-Muller transform, using one value of the pair it can give. The fourth
                // parameter is a variance, hence the square root: 4 spreads the values with a
                // standard deviation of 2.
                put(t, i, std::sqrt(-2.0 * std::log(r1)) * std::cos(2.0 * M_PI * r2) * std::sqrt((double)p[3]) + p[2]);
            }
            return;
        case 5: {
            if (n <= 2) throw "table:: random: need mean for Poisson random.";
            // k zeros (the table is zeroed already), then a 1.
            int pos = 0;
            while (pos < N) {
                // The gap before the next 1 is an exponential draw cut to a whole number. With
                // mean 10 and a draw of 0.5, 6.93 becomes 6 zeros and then a 1.
                double k = std::floor(-std::log(uniformForLog()) * p[2]);
                // A negative mean gives a negative gap, which would move pos backwards; it counts
                // as no gap, and so does NaN.
                if (!(k > 0.0)) k = 0.0;
                // The gap is compared as a double before the cast below, so a huge one ends the
                // loop instead of overflowing an int. A gap equal to the room left would put the 1
                // just past the end.
                if (k >= (double)(N - pos)) break;
                pos += (int)k;
                put(t, pos++, 1.0);
            }
            return;
        }
        default:
            throw "table:: random: unknown random generator.";
    }
}

void genStep(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    // With -1 the size comes from the last x-value, which is the last parameter here. -1, 0, 5, 2,
    // 7, 4 makes 5 positions: 5, 5, 7, 7, 7.
    float size = p[0] == -1.0f ? p[n - 1] + 1.0f : p[0];
    if (!(size > 0.0f)) throw "table:: step: negative or zero size.";
    if (p[1] != 0.0f) throw "table:: step: the first value 'x1' must be zero.";
    allocate(t, roundHalfUp(size), "table:: step: not enough memory free for this size.");
    int N = get_table_size(t);
    if (n <= 2) throw "table:: step: not enough y-values.";
    int pos = 0;
    float y = 0.0f;
    for (int i = 2; i < n; i += 2) {
        y = p[i];
        if (i + 1 >= n) throw "table:: step: not enough x-values.";
        int x = roundHalfUp(p[i + 1]);
        // Both checks come before the write loop, so x stays inside the table and pos only moves
        // forward. An x equal to pos writes nothing, and that y is skipped.
        if (x >= N) throw "table:: step: index out-of-bounds.";
        if (x < pos) throw "table:: step: 'step' x-values must be non-decreasing.";
        for (; pos < x; pos++) put(t, pos, y);
    }
    // The loop stops short of the last x, so that position gets the last y here. Positions after
    // it, when a larger size was given, stay 0.
    if (pos < N) put(t, pos, y);
}

void genLineseg(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    // The parameters end with a y-value, so the last x is the one before it. -1, 0, 0, 4, 8 gives
    // 5 positions: 0, 2, 4, 6, 8.
    float size = p[0] == -1.0f ? p[n - 2] + 1.0f : p[0];
    if (!(size > 0.0f)) throw "table:: lineseg: invalid size.";
    if (p[1] != 0.0f) throw "table:: lineseg: the first value 'x1' must be zero.";
    if (n < 4) throw "table:: lineseg: need at least two x-y pairs.";
    allocate(t, roundHalfUp(size), "table:: lineseg: not enough memory free for this size.");
    int N = get_table_size(t);
    int xprev = 0;
    float yprev = p[2];
    for (int i = 3; i < n; i += 2) {
        int x = roundHalfUp(p[i]);
        if (i + 1 >= n) throw "table:: lineseg: Not enough y-values.";
        if (x >= N) throw orv::formatText("table:: lineseg: argument nr %i (value %i) out-of-bounds (size %i).", i, x, N);
        if (x < xprev) throw "table:: lineseg: 'lineseg' x-values must be non-decreasing.";
        float y = p[i + 1];
        // Each segment fills from its start up to, but not including, its end, which the next
        // segment or the final put writes. Two equal x-values run no round, so there is no
        // division by zero, and the curve jumps to the new y.
        for (int k = xprev; k < x; k++)
            put(t, k, yprev + (y - yprev) / (float)(x - xprev) * (float)(k - xprev));
        xprev = x;
        yprev = y;
    }
    if (xprev < N) put(t, xprev, yprev);
}

void genExpseg(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    float size = p[0] == -1.0f ? p[n - 2] + 1.0f : p[0];
    if (!(size > 0.0f)) throw "table:: expseg: size can't be negative or zero.";
    allocate(t, roundHalfUp(size), "table:: expseg: not enough memory free for this size.");
    int N = get_table_size(t);
    if (n <= 3) throw "table:: expseg: need at least two x-y pairs.";
    int xprev = 0;
    float yprev = p[2];
    for (int i = 3; i < n; i += 2) {
        if (i + 1 >= n) throw "table:: expseg: not enough y-values.";
        int x = roundHalfUp(p[i]);
        if (x >= N) throw "table:: expseg: index out-of-bounds.";
        if (x < xprev) throw "table:: expseg: 'expseg' x-values must be non-decreasing.";
        float y = p[i + 1];
        // The curve multiplies by a power of y / yprev, which needs a positive ratio. The product
        // test refuses opposite signs and also a zero at either end.
        if (!(y * yprev > 0.0f)) throw "table:: expseg: 'expseg' y-values must all be the same sign.";
        // Equal steps in x multiply by equal factors: from 1 at x = 0 to 16 at x = 4 the positions
        // 0 to 3 get 1, 2, 4, 8. Equal x-values skip the loop and with it the division by zero.
        for (int k = xprev; k < x; k++)
            put(t, k, yprev * std::pow((double)(y / yprev), (double)(k - xprev) / (double)(x - xprev)));
        xprev = x;
        yprev = y;
    }
    // The last point and everything after it stay 0.
}

// "non-decreading" is how the cubicseg generator spells it.
void genCubicseg(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    // Without a size of at least 1 the table is as long as the last x-value, with no position
    // added for it: a last x of 8 gives positions 0 to 7.
    long long N = p[0] >= 1.0f ? floorInt(p[0]) : floorInt(p[n - 2] + 0.5);
    allocate(t, N, "table:: cubicseg: not enough memory free for this size.");
    int size = get_table_size(t);
    if (p[1] != 0.0f) throw "table:: cubicseg: infl1 must be 0.";
    if (n < 9) throw "table:: cubicseg: at least two x-values needed.";
    // Three values stand at the front (size, first x, first y) and each segment adds four, so
    // valid counts from here on are 11 for two segments, 15 for three and so on.
    if (n % 4 != 3) throw "table:: cubicseg: last value must be an y-value.";
    int prevXm = -1;
    // Segments share their ends: the third point of one, at p[5 + 4 * j], is the first point of
    // the next. Each is a start, an extremum and an end.
    for (int j = 0; 6 + 4 * j < n; j++) {
        int xa = floorInt(p[1 + 4 * j] + 0.5), xm = floorInt(p[3 + 4 * j] + 0.5), xb = floorInt(p[5 + 4 * j] + 0.5);
        double ya = p[2 + 4 * j], ym = p[4 + 4 * j], yb = p[6 + 4 * j];
        if (xa <= prevXm || xb <= xm) throw "table:: cubicseg: infl-values must be strictly between x-values.";
        if (prevXm > xm) throw "table:: cubicseg: x-values must be non-decreading.";
        // An extremum at or before the segment's start has no cubic through it.
        if (xm <= xa) throw "table:: cubicseg: infl-values must be strictly between x-values.";
        // f(x) = ym + c2 (x - xm)^2 + c3 (x - xm)^3 through (xa, ya) and (xb, yb).
        double u = (double)xa - xm, v = (double)xb - xm;
        // D is the determinant of the two equations c2 u^2 + c3 u^3 = A and c2 v^2 + c3 v^3 = B.
        // The checks above ensure u < 0 < v, so it is positive. For x-values 0, 2, 4 with y-values
        // 0, 4, 0, D is 64, c2 is -1 and c3 is 0, which gives 0, 3, 4, 3.
        double D = u * u * v * v * (v - u);
        double A = ya - ym, B = yb - ym;
        double c2 = (A * v * v * v - B * u * u * u) / D;
        double c3 = (B * u * u - A * v * v) / D;
        // A size smaller than the last x cuts the curve off here; with a larger one the remaining
        // positions stay 0.
        for (int k = xa; k < xb && k < size; k++) {
            double x = (double)k - xm;
            put(t, k, ym + c2 * x * x + c3 * x * x * x);
        }
        prevXm = xm;
    }
}

void genSpline(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    long long N = p[0] >= 0.0f ? floorInt(p[0]) : floorInt(p[n - 2] + 0.5);
    allocate(t, N, "table:: spline: not enough memory free for this size.");
    int size = get_table_size(t);
    if (p[1] != 0.0f) throw "table:: spline: x1 must be 0.";
    if (n < 4) throw "table:: spline: at least two x-values needed.";
    // The size and the x-y pairs together make an odd count, which also keeps p[i + 3] in the loop
    // below on a y-value.
    if (n % 2 == 0) throw "table:: spline: last value must be an y-value.";
    double s = 0.0;  // slope at the start of the segment
    for (int i = 1; i + 3 < n; i += 2) {
        int xa = floorInt(p[i] + 0.5), xb = floorInt(p[i + 2] + 0.5);
        double ya = p[i + 1], yb = p[i + 3];
        if (xa > xb) throw "table:: spline: x-values must be non-decreasing.";
        if (xa == xb) continue;  // a jump: no positions, the slope carries on
        // f(x) = ya + s (x - xa) + c (x - xa)^3, so that f''(xa) = 0.
        double d = (double)xb - xa;
        // Solves f(xb) = yb for c. From (0, 0) to (2, 8) with slope 0, c is 8 / 8 = 1, so
        // positions 0 and 1 get 0 and 1.
        double c = (yb - ya - s * d) / (d * d * d);
        for (int k = xa; k < xb && k < size; k++) {
            double x = (double)k - xa;
            put(t, k, ya + s * x + c * x * x * x);
        }
        // Adds the growth of the derivative over the segment, so that the next one starts with the
        // slope this one ends with. In the example above, s becomes 3 * 1 * 4 = 12.
        s += 3.0 * c * d * d;
    }
}

void genPolynomial(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    int N = roundHalfUp(p[0]);
    if (N < 1) throw "table:: polynomial: size must be given.";
    if (n < 4) throw "table:: polynomial: at least three parameters needed.";
    float xmin = p[1], xmax = p[2];
    if (xmin == xmax) throw "table:: polynomial: cannot use xmin = xmax.";
    allocate(t, N, "table:: polynomial: not enough memory free for this size.");
    for (int i = 0; i < N; i++) {
        // x runs downwards, from xmax at position 0 to one step above xmin: for 4 positions
        // between 0 and 1 it is 1, 0.75, 0.5, 0.25.
        float x = (float)(N - i) / (float)N * (xmax - xmin) + xmin;
        float sum = 0.0f;
        // The coefficients come in rising powers, the constant first. pow(0, 0) is 1, so the
        // constant counts at x = 0 too.
        for (int j = 0; 3 + j < n; j++) sum += p[3 + j] * (float)std::pow((double)x, (double)j);
        put(t, i, sum);
    }
}

// Modified Bessel function of order 0, as a series; stops when the terms
// no longer count or no longer are finite numbers.
double besselI0(float x) {
    float sum = 1.0f, term = 1.0f, d = 0.0f;
    do {
        d += 2.0f;
        // Each term follows from the one before by x^2 / d^2 with d = 2, 4, 6, so no factorial is
        // needed. For x = 2 the terms are 1, 1, 0.25, 0.028 and the sum nears 2.28.
        term *= x * x / d / d;
        sum += term;
    } while (std::fabs((double)term) > 1e-12 && std::isfinite(term));
    return sum;
}

void genWindow(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (!(p[0] > 0.0f)) throw "table:: window: invalid size.";
    allocate(t, roundHalfUp(p[0]), "table:: window: not enough memory free for this size.");
    int N = get_table_size(t);
    if (n < 2) throw "table:: window: must provide window type.";
    int type = roundHalfUp(p[1]);
    if (type == 5 && n < 3) throw "table:: window: must provide parameter for Kaiser window.";
    const double span = N > 1 ? (double)(N - 1) : 1.0;  // one point: the window's peak
    for (int i = 0; i < N; i++) {
        double w = 0.0;
        switch (type) {
            case 1: w = N > 1 ? 0.52 - 0.46 * std::cos(2.0 * M_PI * i / span) : 1.0; break;
            // The shifts by one leave the zeros of the curve just outside the table: 3 positions
            // get 0.5, 1, 0.5.
            case 2: w = 0.5 * (1.0 - std::cos(2.0 * M_PI * (i + 1) / (N + 1))); break;
            case 3:
                // A single point is set apart because the formula would give 0 for it. Otherwise
                // the values rise to the middle and fall again: 5 positions get 0, 0.5, 1, 0.5, 0.
                if (N == 1) w = 1.0;
                else w = i < (int)std::ceil(N / 2.0) ? 2.0 * i / span : 2.0 * (N - 1 - i) / span;
                break;
            case 4: {
                // The deviation is a sixth of the size and the centre is at N / 2, so position 0
                // lies three deviations out, where the value is about 0.011.
                double sigma = N / 6.0, x = i - N / 2.0;
                w = std::exp(-(x * x) / (2.0 * sigma * sigma));
                break;
            }
            case 5: {
                int h = N / 2;
                if (h == 0) { w = 1.0; break; }
                // r starts at -1 and does not pass 1, so the square root below has no negative
                // argument. For 5 positions h is 2 and r is -1, -0.5, 0, 0.5, 1.
                double r = (double)(i - h) / h;
                w = besselI0((float)(p[2] * std::sqrt(1.0 - r * r))) / besselI0(p[2]);
                // A large parameter can make both Bessel sums infinite, and their quotient is then
                // not a number; 0 is stored instead.
                if (!std::isfinite(w)) w = 0.0;
                break;
            }
            case 6: w = 1.0; break;
            default: return;  // unknown type: zeros
        }
        put(t, i, w);
    }
}

void genHarm(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (!(p[0] > 0.0f)) throw "table:: harm: invalid size.";
    allocate(t, roundHalfUp(p[0]), "table:: harm: not enough memory free for this size.");
    int N = get_table_size(t);
    for (int i = 0; i < N; i++) {
        float sum = 0.0f;
        // p[k] is the amplitude of harmonic k, which makes k whole cycles over the table. Dividing
        // by N and not N - 1 makes position N equal to position 0, so the table can be read in a
        // loop.
        for (int k = 1; k < n; k++) sum += p[k] * (float)std::sin(2.0 * M_PI * k * i / N);
        put(t, i, sum);
    }
}

// Partials of `group` parameters each: value(partial number, its parameters, position).
template <class Partial>
void sumPartials(table_storage* t, const Params& p, int group, Partial partial) {
    int N = get_table_size(t);
    for (int i = 0; i < N; i++) {
        float sum = 0.0f;
        // at is the index of a partial's first parameter, and the test needs the whole group to be
        // there. With groups of 4 and n = 9, partials 1 and 2 start at 1 and 5.
        for (int k = 1, at = 1; at + group - 1 < p.n; k++, at += group) sum += partial(k, at, (double)i / N);
        put(t, i, sum);
    }
}

void genHarmPhase(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (!(p[0] > 0.0f)) throw "table:: harm_phase: invalid size.";
    allocate(t, roundHalfUp(p[0]), "table:: harm_phase: not enough memory free for this size.");
    if ((n - 1) % 2 != 0) throw "table: harm_phase: not enough phase values.";
    sumPartials(t, p, 2, [&](int k, int at, double x) {
        return (float)(p[at] * std::sin(2.0 * M_PI * k * (x + p[at + 1] / (2.0 * M_PI))));
    });
}

void genPeriodic(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (!(p[0] > 0.0f)) throw "table:: periodic: invalid size.";
    allocate(t, roundHalfUp(p[0]), "table:: periodic: not enough memory free for this size.");
    if ((n - 1) % 4 != 0) throw "table:: periodic: not enough values (4 per partial).";
    sumPartials(t, p, 4, [&](int, int at, double x) {
        // The group is frequency in cycles per table, amplitude, phase in radians and offset. 2,
        // 1, 0, 0.5 gives two cycles between -0.5 and 1.5.
        return (float)(p[at + 1] * std::sin(2.0 * M_PI * p[at] * (x + p[at + 2] / (2.0 * M_PI))) + p[at + 3]);
    });
}

// Bound on positions x harmonics, so that a count cannot stall the engine.
const long long MAX_BUZZ_WORK = 1LL << 27;

void genBuzz(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (n <= 3) throw "table:: buzz: not enough parameters.";
    // Kept in long long, because the sum and doubling below can pass the range of an int.
    long long size = floorInt(p[0] + 0.5), nharm = floorInt(p[1] + 0.5), low = floorInt(p[2] + 0.5);
    double r = p[3];
    // The default size is twice the sum of the lowest harmonic and the count: lowest 1 and 4
    // harmonics give 10 positions.
    if (nharm > 0 && size < 1) size = 2 * (low + nharm);
    if (nharm <= 0 && size < 1) throw "table:: buzz: either nharm or size must be given.";
    if (nharm <= 0) nharm = (long long)std::floor(size * 0.5 - low);
    const char* memoryText = "table:: buzz: not enough memory free for this size.";
    // Dividing the bound by the size avoids a product that could overflow. At 1024 positions up to
    // 131072 harmonics are accepted.
    if (size > MAX_TABLE_SIZE || (nharm > 0 && size > 0 && nharm > MAX_BUZZ_WORK / size)) throw memoryText;
    allocate(t, size, memoryText);
    int N = get_table_size(t);
    // |r| = 1 sums the harmonics unscaled (the formula would give 0 / 0 for r = -1).
    double scale = std::fabs(std::fabs(r) - 1.0) < 1e-6 ? 1.0
                                                         : (1.0 - std::fabs(r)) / (1.0 - std::fabs(std::pow(r, (double)nharm)));
    for (int i = 0; i < N; i++) {
        double sum = 0.0;
        for (long long m = 0; m < nharm; m++)
            sum += std::pow(r, (double)m) * std::cos(2.0 * M_PI * (double)(low + m) * i / N);
        // The scale is the inverse of the sum of the powers of |r|. For r = 0.5 and 3 harmonics
        // position 0 adds up to 1.75, and 0.5 / 0.875 brings it to 1.
        put(t, i, scale * sum);
    }
}

void genConcat(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    long long total = 0;
    int sources = 0;
    for (int i = 1; i < n; i++) {
        table_storage* s = a[i].sourceTable;
        if (!s) continue;
        // Each source is locked for its own round only, so one table given twice does not lock its
        // mutex twice at once.
        std::lock_guard<std::mutex> g(s->mutex);
        total += get_table_size(s);
        sources++;
    }
    if (sources == 0) throw "table:: concat: no tables are given as argument.";
    long long N = p[0] > 0.0f ? roundHalfUp(p[0]) : total;
    allocate(t, N, "table:: concat: not enough memory free for this size.");
    int size = get_table_size(t), pos = 0;
    for (int i = 1; i < n && pos < size; i++) {
        table_storage* s = a[i].sourceTable;
        if (!s) continue;
        std::lock_guard<std::mutex> g(s->mutex);
        // The size is read again, since a source may have changed after the first pass let its
        // lock go. The pos < size test keeps a grown source inside the table, and a shrunken one
        // leaves zeros at the end.
        int m = get_table_size(s);
        for (int j = 0; j < m && pos < size; j++) put(t, pos++, get_table_value(s, j));
    }
}

void genEmpty(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (!(p[0] > 0.0f)) throw "table:: empty: invalid size.";
    allocate(t, roundHalfUp(p[0]), "table:: empty: not enough memory free for this size.");
}

void genSample(table_storage* t, actparam_struct* a, int n) {
    Params p{a, n};
    if (n < 2) throw "table:: sample: can't make sample table without at least the size and the filename.";
    int channel = 0;
    if (n > 3) {
        int c = orv::toInt(p[3]);
        if (c < 0 || c > 1) throw "table:: sample: can only readout channel 0 or 1.";
        channel = c;
    }
    int skip = 0;
    if (n > 2) {
        skip = orv::toInt(p[2]);
        if (skip < 0) throw "table:: sample: skip can't be negative.";
    }
    int end = orv::toInt(p[0]);
    if (end < -1) throw "table:: sample: size can't be negative.";
    StringTokenizer words(a[1].token ? a[1].token : "", ' ');
    int start = 0, len = 0;
    words.nextTokenQuote(start, len);
    // A longer name is refused rather than cut to a different file's name.
    if (len > 255) throw "table:: sample: the file name is longer than 255 characters.";
    char name[256];
    memcpy(name, words.text ? words.text + start : "", (size_t)len);
    name[len] = 0;
    // The sound-file loader reads the file unless a reader was installed in its place.
    SampleFileReader read = sampleFileReader ? sampleFileReader : audioLoaderReadTable;
    read(t, name, skip, end, channel, sample_folder());
}

}  // namespace

// is_core_tablegen and gen_table both search these rows by name, so a row added here is known to
// both.
const TableGenRow core_tablegens[17] = {
    {"sample", genSample},     {"data", genData},       {"random", genRandom},  {"step", genStep},
    {"lineseg", genLineseg},   {"expseg", genExpseg},   {"cubicseg", genCubicseg}, {"spline", genSpline},
    {"polynomial", genPolynomial}, {"window", genWindow}, {"harm", genHarm},   {"harm_phase", genHarmPhase},
    {"periodic", genPeriodic}, {"buzz", genBuzz},       {"concat", genConcat},  {"empty", genEmpty},
    {"hrtf", gen_hrtf},
};

SampleFileReader sampleFileReader = nullptr;

// The string is built at the first call, so it is ready even for a caller that runs during static
// initialisation.
static std::string& sampleFolder() {
    static std::string folder;
    return folder;
}

// The pointer belongs to the shared string and may go stale as soon as gen_table sets another
// folder.
const char* sample_folder() { return sampleFolder().c_str(); }

bool is_core_tablegen(const char* name) {
    if (!name) return false;
    for (const TableGenRow& r : core_tablegens)
        if (strcmp(r.name, name) == 0) return true;
    return false;
}

void gen_table(table_storage* t, const char* name, actparam_struct* params, int count, const char* folder) {
    // A null folder keeps the one set before. The new folder is stored before the name is looked
    // up, so it stays even when the generator is unknown or throws.
    if (folder) sampleFolder() = folder;
    for (const TableGenRow& r : core_tablegens) {
        if (name && strcmp(r.name, name) == 0) {
            r.generate(t, params, count);
            return;
        }
    }
    throw "table: unknown table generator.";
}
