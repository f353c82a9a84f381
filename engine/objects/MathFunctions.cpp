/*
 * Implements the argument folding behind cos, sin and tan, the table-input check for functions
 * with a limited domain, and the texts that the operations carry as static members. Kchecked reads
 * the names and refusals from here, so each checked operation needs both. The random generator's
 * block and table loops are here as well; they step the same seed as its control output, so values
 * drawn in one form shift the sequence that the others continue.
 */
#include "MathFunctions.h"

#include <ctime>
#include <limits>

namespace orv {

// atan(1) is a quarter of pi, so the product is 84 pi, about 263.89, which is 42 turns of 2 pi. It
// lies just above the fold limits of 262 and 263 used by the operations.
const float FOLD_PERIOD = (float)(std::atan(1.0) * 336);

// fmod is exact, and so is one further step of the period (the two lie
// within a factor of two), so the only rounding is the final one to float.
float foldArgument(float x, float limit, float period) {
    // Both comparisons are false for not-a-number, so it leaves here unchanged, as does any value
    // already within the limit.
    if (!(x > limit || x < -limit)) return x;
    if (std::isinf(x)) return std::numeric_limits<float>::quiet_NaN();
    const double p = period;
    // fmod keeps the sign of x and leaves a remainder smaller than the period, so one more step is
    // enough as long as limit is at least half the period. With limit 262, an input of 300 gives
    // about 36.11 and stays, while 263 is still above the limit after fmod and becomes about
    // -0.89.
    double r = std::fmod((double)x, p);
    if (r > limit) r -= p;
    else if (r < -limit) r += p;
    return (float)r;
}

void checkedTableInput(TableSlot& slot, float value, const char* name, const char* ordinal) {
    // The two %s take name and then ordinal, so acos with "1st" reads "acos:: 1st controlinput:
    // ...".
    slot.set(value, {"%s:: %s controlinput: this signal is not a table. Please remove this input-wire.", TWO_TABLES,
                     name, ordinal});
}

// These macros are joined to their neighbours by literal concatenation, so an argument must itself
// be a string literal.
#define ORV_ZERO_AT_AUDIO_RATE(what) " At audio rate " what " gives zero."
#define ORV_DB90 "the maximum amplitude of 1 corresponds to a decibel level of 90dB."
#define ORV_NOT_MODF " frac and int are to be used instead of 'modf'."

const char* const AbsOp::help = "abs returns the absolute value of the input.";
const char* const AcosOp::help = "acos returns the arc cosine of the input, from 0 to pi."
    ORV_ZERO_AT_AUDIO_RATE("an input higher than 1 or lower than -1");
const char* const AsinOp::help = "asin returns the arc sine of the input, from -pi/2 to pi/2."
    ORV_ZERO_AT_AUDIO_RATE("an input higher than 1 or lower than -1");
const char* const AtanOp::help = "atan returns the arc tangent of the input, from -pi/2 to pi/2.";
const char* const Atan2Op::help =
    "atan2 returns the angle of (first input / second input), from -pi to pi, in the correct quadrant.";
const char* const AmpdbOp::help = "ampdb converts an amplitude into a decibel level: " ORV_DB90
    " An input that is negative or zero gives zero.";
const char* const CeilOp::help = "ceil returns the smallest integer that is not below the input.";
const char* const CosOp::help = "cos returns the cosine of the input.";
const char* const SinOp::help = "sin returns the sine of the input.";
const char* const TanOp::help = "tan returns the tangent of the input.";
const char* const DbampOp::help = "dbamp converts a decibel level into an amplitude: " ORV_DB90
    ORV_ZERO_AT_AUDIO_RATE("a level that is negative or zero");
const char* const ExpOp::help = "exp returns e raised to the power of the input.";
const char* const FloorOp::help = "floor returns the largest integer that is not above the input.";
const char* const FracOp::help =
    "frac returns the fractional part of the input: frac equals x-int(x), so it is negative for a negative input."
    ORV_NOT_MODF;
const char* const IntOp::help = "int returns the integer part of the input (truncation toward zero)." ORV_NOT_MODF;
const char* const LogOp::help = "log returns the natural logarithm of the input."
    ORV_ZERO_AT_AUDIO_RATE("an input that is negative or zero");
const char* const Log10Op::help = "log10 returns the logarithm to base 10 of the input."
    ORV_ZERO_AT_AUDIO_RATE("an input that is negative or zero");
const char* const MaxOp::help = "max returns the maximum input value.";
const char* const MinOp::help = "min returns the minimum input value.";
const char* const PowerOp::help = "pow returns the first input raised to the power of the second input.";
const char* const SgnOp::help = "sgn returns -1 for a negative input, 0 for zero and 1 for a positive input.";
const char* const SqrtOp::help = "sqrt returns the square root of the input."
    ORV_ZERO_AT_AUDIO_RATE("a negative input");
const char* const EOp::help = "E returns the number e (2.7182817) on every input value.";
const char* const PIOp::help = "PI returns the number pi (3.1415927) on every input value.";

#undef ORV_ZERO_AT_AUDIO_RATE
#undef ORV_DB90
#undef ORV_NOT_MODF

// Only operations used through Kchecked need a name, for the messages about their table inputs.
const char* const AcosOp::name = "acos";
const char* const AsinOp::name = "asin";
const char* const DbampOp::name = "dbamp";
const char* const LogOp::name = "log";
const char* const Log10Op::name = "log10";
const char* const SqrtOp::name = "sqrt";

// Kchecked throws these as plain const char pointers in the control form, before the value is
// stored. Not-a-number is refused too, because it fails the comparisons in valid().
const char* const AcosOp::refusal = "acos:: 1st controlinput: the input is higher than 1 or lower than -1.";
const char* const AsinOp::refusal = "asin:: 1st controlinput: the input is higher than 1 or lower than -1.";
const char* const DbampOp::refusal = "dbamp: the amplitude can't be negative or zero.";
const char* const LogOp::refusal = "log:: 1st controlinput: the input is lower than or equal to zero.";
const char* const Log10Op::refusal = "log10:: 1st controlinput: the input is lower than or equal to zero.";
const char* const SqrtOp::refusal = "sqrt:: 1st controlinput: the input can't be negative.";

}  // namespace orv

// ------------------------------------------------------------ Krand

Krand::Krand() : seed((unsigned)std::time(nullptr) * 196314165u + 907633515u) {}

void Krand::aprocess(const float**, float** out) {
    // Without an audio output there is no out[0] to write, and the seed then stays where it is.
    if (aouts == 0) return;
    float* o = out[0];
    for (unsigned i = 0; i < buffersize; i++) o[i] = next();
}

void Krand::doTable() {
    // outTable must hold a table of at least tableCount elements by now; the input table is not
    // read.
    float* o = outTable.get()->data;
    for (int i = 0; i < tableCount; i++) o[i] = next();
}

void Krand::helptext(char* out) {
    orv::writeHelp(out,
                   "rand returns a random number between zero and one on every input value. The table version "
                   "needs an input table too, but writes only the output table.",
                   orv::HELP_ONE_OPERAND);
}
