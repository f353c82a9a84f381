// The "hrtf" table generator of the Windows form: one ear's measured
// head-related impulse response for a direction, read from the stereo WAV
// files of the "compact" or "diffuse" set beside the engine.
#pragma once
#include <cstddef>

#include "TableGenerators.h"

namespace hrtf {

// The response file of a set for an elevation (a multiple of 10) and an
// azimuth (0 ... 180): "<set>/H<elevation>e<azimuth, 3 digits>a.wav".
void fileName(char* out, size_t size, const char* set, int elevation, int azimuth);

// The elevation rounded to a multiple of 10; a remainder of 5 or less goes toward 0.
int roundElevation(int elevation);

}  // namespace hrtf
