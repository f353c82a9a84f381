/*
 * Converts pitches between four notations and holds the tuning that ties them to Hertz. Each
 * conversion is a plain function of the value and the tuning, and a table row binds it to its
 * texts and its rule on zero. PitchConverter checks the input against the row, loads the tuning
 * once, calls the function and keeps the result for output. The octave value is the hub: 8.0 is
 * middle C, and 8.75, nine semitones higher, is the A that the tuning sets.
 */
#include "Pitch.h"

#include <cmath>

std::atomic<float> tuning{440.0f};

namespace orv {
namespace {

// The semitone, or octave, at or below a value, with the tolerance.
float floorSemitones(float s) { return std::floor(s + SEMITONE_TOLERANCE); }
float floorOctaves(float o) { return std::floor(o + SEMITONE_TOLERANCE / 12.0f); }

// The octave value of a pitch-class: a semitone beyond .11 reads as .00.
float octpchOf(float x, float) {
    const float o = floorOctaves(x);
    // Rounds to the nearest semitone, since 100 times a float fraction can land just under the
    // whole number: 8.02 gives 2, hence 8 + 2/12 = 8.167.
    float c = std::floor(100.0f * (x - o) + 0.5f);
    if (c > 11.0f) c = 0.0f;
    return o + c / 12.0f;
}
// Needs x above 0 for the logarithm; with the tuning at 440, 880 Hz gives 9.75.
float octcpsOf(float x, float t) { return 8.75f + std::log(x / t) / std::log(2.0f); }
float octmidiOf(float x, float) { return 8.0f + (x - 60.0f) / 12.0f; }
// Drops what lies above the semitone: 8.79 is 9.48 semitones into the octave and gives 8.09.
float pchoctOf(float x, float) {
    const float o = floorOctaves(x);
    return o + floorSemitones(12.0f * (x - o)) * 0.01f;
}
float pchcpsOf(float x, float t) { return pchoctOf(octcpsOf(x, t), t); }
// Flooring keeps notes below middle C in the right octave: 59 gives octave -1 and semitone 11, so
// 7.11. A fractional note keeps its fraction: 60.5 gives 8.005.
float pchmidiOf(float x, float) {
    const float o = floorOctaves((x - 60.0f) / 12.0f);
    return (o + 8.0f) + (x - 60.0f - 12.0f * o) * 0.01f;
}
float cpspchOf(float x, float t) { return t * std::pow(2.0f, octpchOf(x, t) - 8.75f); }
float cpsoctOf(float x, float t) { return t * std::pow(2.0f, x - 8.75f); }
// The constant is a little above the twelfth root of 2, as it always was.
float cpsmidiOf(float x, float t) { return (float)((double)t * std::pow(1.0594631, (double)x - 69.0)); }
// Semitones beyond .11 carry on into the next octave here, unlike in octpchOf: 8.12 gives 72.
float midipchOf(float x, float) {
    const float o = floorOctaves(x);
    return 12.0f * o - 36.0f + std::floor(100.0f * (x - o) + 0.5f);
}
// Takes the note at or below the frequency, so 465 Hz at tuning 440 still gives 69, while
// midioctOf rounds to the nearest note.
float midicpsOf(float x, float t) { return floorSemitones(69.0f + 12.0f * std::log(x / t) / std::log(2.0f)); }
float midioctOf(float x, float) { return std::floor(60.0f + 12.0f * (x - 8.0f) + 0.5f); }

}  // namespace

#define ORV_PCH "pitch-class"
#define ORV_OCT "octave-fraction"
#define ORV_CPS "cycles-per-second"
#define ORV_MIDI "MIDI pitch"
#define ORV_DEF_PCH                                                                                             \
    "pitch-class: the integer part is the octave number (8 is the octave of middle C, C4) and the two decimals " \
    "are the semitone within the octave (.00 = C, .02 = D, ... .11 = B); example: 8.02."
#define ORV_DEF_OCT                                                                                         \
    "octave-fraction: the integer part is the octave number (8 = C4) and the fractional part is a fraction " \
    "of the octave, a semitone being 1/12; example: 7.32."
#define ORV_DEF_CPS "cycles-per-second: the frequency in Hertz; example: 220 Hz."
#define ORV_DEF_MIDI "MIDI pitch: semitones counted from the bottom of the piano keyboard, 60 = middle C (C4)."
#define ORV_HELP(type, from, to, extra) \
    type " converts the " ORV_##from " representation into the " ORV_##to " representation" extra ".\n" \
    ORV_DEF_##from "\n" ORV_DEF_##to
#define ORV_REFUSAL(type, from) type ":: the given " ORV_##from " representation must be a positive number."
// The initialisers must follow the field order of PitchRow. The type name also selects the
// function, so octcps binds octcpsOf.
#define ORV_ROW(name, type, input, output, from, to, positive, extra)                                    \
    const PitchRow name = {input, output, ORV_REFUSAL(#type, from), positive, type##Of,                     \
                           ORV_HELP(#type, from, to, extra)}

#define ORV_TUNED " with regard to the global tuning"
// The positive flag is true just for the rows that start from a frequency, as those take its
// logarithm.
ORV_ROW(OCTPCH, octpch, "pitch-class", "octave-fraction", PCH, OCT, false, "");
ORV_ROW(OCTCPS, octcps, "cycles-per-second", "octave-fraction", CPS, OCT, true, ORV_TUNED);
ORV_ROW(OCTMIDI, octmidi, "midi pitch", "octave-fraction", MIDI, OCT, false, ORV_TUNED);
ORV_ROW(PCHOCT, pchoct, "octave-fraction", "pitch-class", OCT, PCH, false, "");
ORV_ROW(PCHCPS, pchcps, "cycles-per-second", "pitch-class", CPS, PCH, true, "");
ORV_ROW(PCHMIDI, pchmidi, "midi pitch", "pitch-class", MIDI, PCH, false, "");
ORV_ROW(CPSPCH, cpspch, "pitch-class", "cycles-per-second", PCH, CPS, false, "");
ORV_ROW(CPSOCT, cpsoct, "octave-fraction", "cycles-per-second", OCT, CPS, false, "");
ORV_ROW(CPSMIDI, cpsmidi, "midi pitch", "cycles-per-second", MIDI, CPS, false, "");
ORV_ROW(MIDIPCH, midipch, "pitch class", "midi pitch", PCH, MIDI, false, "");
ORV_ROW(MIDICPS, midicps, "cycles-per-second", "midi pitch", CPS, MIDI, true, "");
ORV_ROW(MIDIOCT, midioct, "octave-fraction", "midi pitch", OCT, MIDI, false, "");

#undef ORV_TUNED
#undef ORV_ROW
#undef ORV_REFUSAL
#undef ORV_HELP
#undef ORV_DEF_MIDI
#undef ORV_DEF_CPS
#undef ORV_DEF_OCT
#undef ORV_DEF_PCH
#undef ORV_MIDI
#undef ORV_CPS
#undef ORV_OCT
#undef ORV_PCH

}  // namespace orv

// ------------------------------------------------------------ the tuning

bool gettune::kout(float& out, unsigned) {
    out = tuning.load();
    return true;
}

void gettune::helptext(char* out) {
    orv::writeText(out, "gettune gives the value in Hz of the current global tuning (default: 440 Hz).");
}

bool settune::kin(float x, unsigned) {
    // The negated comparison also catches not-a-number. Throwing before the store leaves the
    // former tuning in force.
    if (!(x > 0.0f) || !std::isfinite(x)) throw "settune:: global pitch must be positive.";
    // Converters read the tuning when an input arrives, so results they already hold stay as they
    // are until their next input.
    tuning.store(x);
    return true;
}

bool settune::kout(float& out, unsigned) {
    out = tuning.load();
    return true;
}

void settune::helptext(char* out) {
    orv::writeText(out, "settune set and returns the value in Hz of the current global tuning (default: 440 Hz).");
}
