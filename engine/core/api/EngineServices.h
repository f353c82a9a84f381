// What an engine-bound object may ask of the engine that made it. The
// engine builds these objects itself, with their own object number, and
// hands them this face of itself: they never see the engine record.
#pragma once
#include "Baseclass.h"

class EngineServices {
public:
    // On the audio thread, from inside aprocess: `value` leaves control
    // output `port` of object `object` at once and travels its wires on
    // this thread.
    virtual void AudioRateStart(float value, unsigned short object, int port) = 0;
    // On the audio thread: every sample of the block leaves control output
    // 0 of `object`, one after another.
    virtual void AudioControlStart(const float* samples, unsigned short object) = 0;
    // Queues object `number` on the push list, so that the next control
    // tick sends its outputs; throws when there is no such object.
    virtual void pushKin(unsigned number) = 0;
    // The program folder the engine was started with.
    virtual const char* programFolder() const = 0;
    // True when the audio thread is inside object `object`: a call the
    // object gets now came from the audio pass.
    virtual bool audioThreadInside(unsigned short object) const = 0;

protected:
    ~EngineServices() = default;
};

namespace orv {

// Objects built by the engine with their own number, which send a value on
// control output 0 from inside their aprocess.
class EngineFiring : public Baseclass {
public:
    EngineFiring(EngineServices* e, int n) : engine(e), number((unsigned short)n) {}
    // On the audio thread: the value leaves control output 0 at once.
    virtual void callTopEngine(float value) {
        if (engine) engine->AudioRateStart(value, number, 0);
    }

protected:
    EngineServices* engine;
    unsigned short number;
};

}  // namespace orv
