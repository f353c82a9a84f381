// A MIDI message on a control wire: one float whose four bytes are status,
// data 1, data 2 and 0. Built and read by bytes only, never by number.
#pragma once
#include <cstdint>
#include <cstring>

inline float midiValue(uint32_t message) {
    float f;
    memcpy(&f, &message, 4);
    return f;
}

inline uint32_t midiBits(float value) {
    uint32_t m;
    memcpy(&m, &value, 4);
    return m;
}
