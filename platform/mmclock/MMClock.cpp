/*
 * Computes the count in 64 bits, then keeps the low 32.
 */
#include "MMClock.h"

#include <time.h>

uint32_t timeGetTime() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)((uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u);
}
