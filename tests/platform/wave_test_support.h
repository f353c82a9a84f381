// Wave formats, device buffers and bounded waits for the tests of the
// waveform and DirectSound layers.
#pragma once
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "WinMM.h"

inline WAVEFORMATEX pcm16(unsigned rate = 44100, unsigned channels = 2) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (WORD)channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = (WORD)(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// `count` headers of `bytes` each, with data blocks of their own.
class Headers {
public:
    Headers(unsigned count, unsigned bytes) : count(count), headers(new WAVEHDR[count]()), data(count) {
        for (unsigned i = 0; i < count; i++) {
            data[i].assign(bytes, 0);
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = bytes;
        }
    }
    WAVEHDR& operator[](unsigned i) { return headers[i]; }
    int16_t* samples(unsigned i) { return (int16_t*)data[i].data(); }
    bool done(unsigned i) const { return headers[i].dwFlags.load() & WHDR_DONE; }
    bool allDone() const {
        for (unsigned i = 0; i < count; i++)
            if (!done(i)) return false;
        return true;
    }
    const unsigned count;

private:
    std::unique_ptr<WAVEHDR[]> headers;
    std::vector<std::vector<char>> data;
};

// Polls until `met` holds, at most `ms` milliseconds.
template <class F>
bool within(int ms, F met) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!met()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Interleaved stereo: a sine of `hz` on the left, its negation on the right.
inline std::vector<int16_t> stereoSine(unsigned frames, double hz, unsigned rate = 44100, double level = 0.5) {
    std::vector<int16_t> s(frames * 2);
    for (unsigned f = 0; f < frames; f++) {
        const int16_t v = (int16_t)(level * 32767 * std::sin(2 * M_PI * hz * f / rate));
        s[2 * f] = v;
        s[2 * f + 1] = (int16_t)-v;
    }
    return s;
}
