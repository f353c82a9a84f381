// What the processor offers, for loops built for it beside the baseline.
#pragma once

namespace orv {

// Whether the processor (and the system) runs AVX2 code.
bool haveAvx2();

}  // namespace orv
