/*
 * Reports AVX2 support, asking the processor once and reusing the answer; other architectures
 * answer false.
 */
#include "Processor.h"

namespace orv {

#if defined(__x86_64__) || defined(__i386__)
bool haveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#else
bool haveAvx2() { return false; }
#endif

}  // namespace orv
