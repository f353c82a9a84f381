// Drives one-input, one-output audio objects block by block, as the audio
// pass does, for the filter tests.
#pragma once
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Baseclass.h"
#include "Factory.h"

namespace filtertest {

typedef std::function<std::unique_ptr<Baseclass>()> Maker;

// A factory object with its first settings given through kin.
inline std::unique_ptr<Baseclass> fromFactory(const char* name, std::vector<std::pair<float, unsigned>> settings = {}) {
    static char folder[] = ".";
    std::unique_ptr<Baseclass> b(giveobject(name, folder));
    if (b)
        for (auto& s : settings) b->kin(s.first, s.second);
    return b;
}

// Runs `input` through `b` in blocks of `block` samples (the input is
// padded with zeros to whole blocks). In place: input and output share
// one buffer, as when the scheduler computes in place.
inline std::vector<float> run(Baseclass& b, const std::vector<float>& input, unsigned block, bool inPlace = false) {
    b.setbuffersize(block);
    const size_t blocks = (input.size() + block - 1) / block;
    std::vector<float> in(input);
    in.resize(blocks * block, 0.0f);
    std::vector<float> out(in.size(), -7.0f);
    std::vector<float> shared(block);
    for (size_t k = 0; k < blocks; k++) {
        const float* src = in.data() + k * block;
        float* dst = out.data() + k * block;
        if (inPlace) {
            std::copy(src, src + block, shared.begin());
            const float* i1[1] = {shared.data()};
            float* o1[1] = {shared.data()};
            b.aprocess(i1, o1);
            std::copy(shared.begin(), shared.end(), dst);
        } else {
            const float* i1[1] = {src};
            float* o1[1] = {dst};
            b.aprocess(i1, o1);
        }
    }
    out.resize(input.size());
    return out;
}

// The linear impulse response: an impulse run minus a silence run through
// a second, identical object, which cancels the denormal offset.
inline std::vector<float> impulseResponse(const Maker& make, size_t n, unsigned block = 64) {
    auto a = make();
    auto b = make();
    std::vector<float> impulse(n, 0.0f), silence(n, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> yi = run(*a, impulse, block);
    std::vector<float> ys = run(*b, silence, block);
    for (size_t i = 0; i < n; i++) yi[i] -= ys[i];
    return yi;
}

// A fixed pseudo-random signal in [-1, 1].
inline std::vector<float> noise(size_t n, unsigned seed = 1) {
    std::vector<float> v(n);
    unsigned s = seed;
    for (auto& x : v) {
        s = s * 1664525u + 1013904223u;
        x = (float)((s >> 8) * (2.0 / 16777216.0) - 1.0);
    }
    return v;
}

// The text a call throws, or "" when it throws none.
inline std::string thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

}  // namespace filtertest
