// Delay objects: whole-sample lines (delay, delay1), fractional lines
// (fracdelay, delayOK), delayed control events (delayEvent) and a table used
// as a delay line (sblock writes, sblockOut reads).
//
// What may allocate: construction, setsamplerate and conversate (command
// thread, the other engine threads paused), and fracdelay's size input.
// aprocess never does, nor do the time inputs of delay and delayOK, which a
// value fired from the audio pass can reach: delay grows its line within
// room reserved for its longest time (only when that address space could
// not be had does its time input map a line itself), and delayOK reads
// within the line its maximum time (set by conversate) gave it.
#pragma once
#include "Baseclass.h"
#include "Interpolation.h"
#include "RateConversion.h"

struct table_storage;

namespace orv {

// The longest line any delay object allocates (64 MB of samples).
constexpr long long MAX_DELAY_SAMPLES = 1 << 24;

// A cleared line of n samples; null when n is beyond the bound or memory is short.
float* newDelayLine(long long n);

// Address space for a line of up to capacity() samples, reserved off the
// audio thread. Its pages read as zero and take memory only once written,
// so a line grows within it on any thread without allocating.
class LineReserve {
public:
    LineReserve() = default;
    ~LineReserve();
    LineReserve(const LineReserve&) = delete;
    LineReserve& operator=(const LineReserve&) = delete;
    // Room for n samples, keeping the first `keep`; false (and the old room)
    // when the address space is short. Never shrinks.
    bool reserve(long long n, long long keep);
    float* data() const { return base; }
    long long capacity() const { return size; }

private:
    void* mapping = nullptr;
    size_t mapped = 0;  // bytes
    float* base = nullptr;
    long long size = 0;
};

}  // namespace orv

// A single-tap line of a fixed whole number of samples.
class delay : public Baseclass {
public:
    static constexpr float MAX_TIME = 64.0f;  // seconds

    delay();
    ~delay() override;
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    static constexpr int HELD = 1024;  // the in-place stack buffer, in samples
    orv::LineReserve room;  // for MAX_TIME at the sample rate
    float* line = nullptr;  // room.data()
    float sampleRate = 44100.0f;
    float passValue = 0.0f;
    int index = 0;
    int length = 0;
    int allocated = 0;  // samples the line has held: the rest of the room is still zero
    void reserveRoom();
};

// One sample (or one value) of delay.
class delay1 : public Baseclass {
public:
    delay1();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void suspend() override { previous = 0.0f; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    float latest = 0.0f;
    float previous = 0.0f;
};

// A control-driven fractional multi-tap line: read taps, insert and add
// values at positions, shift the line by one sample.
class fracdelay : public Baseclass {
public:
    fracdelay();
    ~fracdelay() override;
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void setsamplerate(unsigned rate) override;
    void setinterqual(unsigned quality) override { interpolation.setQuality(quality); }
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    float* line = nullptr;
    float sampleRate = 44100.0f;
    float outputValue = 0.0f;
    int base = 0;
    int length = 0;
    int insertPosition = 0;
    int addPosition = 0;
    int pending = -1;  // 0 the tap output, 1 the shift output, -1 none
    orv::Interpolation interpolation;
    int position(float seconds);
};

// Delays control values by a time in milliseconds.
class delayEvent : public Baseclass {
public:
    delayEvent();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

protected:
    // Milliseconds of a monotonic clock, wrapping in 32 bits.
    virtual unsigned now();

private:
    static const int RING = 64;
    float values[RING] = {};
    unsigned due[RING] = {};
    int readIndex = 0;
    int writeIndex = 0;
    unsigned delayMs = 0;
};

// A fractional line of 1 to 7 taps whose delay times arrive per sample
// (audio form) or per value (control form).
class delayOK : public Baseclass {
public:
    delayOK();
    ~delayOK() override;
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void setinterqual(unsigned quality) override { interpolation.setQuality(quality); }
    void suspend() override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    static const int TAPS = 9;
    float* line = nullptr;
    int length = 1024;
    int allocated = 0;
    float taps[TAPS] = {};
    int writeIndex = 0;
    float sampleRate = 44100.0f;
    float maxTime = 1024.0f / 44100.0f;
    orv::Interpolation interpolation;
    bool controlForm = false;
    void reall(float seconds);
    template <class Kernel>
    void run(const Kernel& kernel, const float** in, float** out, int n, int taps);
    float readPosition(float seconds) const;
    float read(float position) const;
};

// Writes its audio input into a table and reports where it wrote.
class sblock : public orv::EngineFiring {
public:
    sblock(EngineServices* engine, int number);
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    orv::TableSlot table;
    bool running = true;
    int start = 0;
    int end = -1;
    int writePosition = 0;
    bool advanced = false;
};

// Reads a table written by sblock at a distance behind the written position.
class sblockOut : public Baseclass {
public:
    sblockOut();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setinterqual(unsigned quality) override { interpolation.setQuality(quality); }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    orv::TableSlot table;
    orv::Interpolation interpolation;
};
