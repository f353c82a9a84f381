// The uniform random source of the objects and table generators.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace orv {

// A source of uniform draws in [0, 1). Each object keeps its own, so the
// control and audio threads never share generator state.
class UniformSource {
public:
    virtual ~UniformSource() {}
    virtual double draw() = 0;
};

// drand48's generator with a state of its own.
class Drand48Source : public UniformSource {
public:
    Drand48Source() {
        static std::atomic<unsigned> serial{0};
        unsigned s = serial.fetch_add(1) * 2654435761u ^ (unsigned)time(nullptr);
        state[0] = 0x330E;
        state[1] = (unsigned short)(s & 0xFFFF);
        state[2] = (unsigned short)(s >> 16);
    }
    double draw() override { return erand48(state); }

private:
    unsigned short state[3];
};

// A draw whose logarithm is finite: 0 becomes the smallest step of drand48.
inline double nonZero(double r) { return r > 0.0 ? r : 1.0 / 281474976710656.0; }

// The process-wide source for code without an object of its own (table
// generators); one state per thread.
inline double uniformDraw() {
    static thread_local Drand48Source source;
    return source.draw();
}

}  // namespace orv
