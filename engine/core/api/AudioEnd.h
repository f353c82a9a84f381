// The objects that stand for the sound device or the host's channels take
// their buffers from the engine around every pass.
#pragma once

class AudioEnd {
public:
    // Before the pass. Stand-alone engine: in[0] / out[0] are the device's
    // interleaved buffers of `channels` channels, `offset` the first channel
    // this object fills. Embedded: one buffer per host channel.
    virtual void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) = 0;
    // After the pass, for output ends: the object's aprocess ran since the
    // last hand-over (otherwise the engine writes silence).
    virtual bool ranInPass() const { return true; }

protected:
    ~AudioEnd() = default;
};
