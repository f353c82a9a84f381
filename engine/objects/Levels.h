// Level objects: "rms" measures (and fires its value from the audio
// thread), "gain" scales to a wanted level, "balance" follows a reference
// signal's level, "compressor" is a look-ahead compressor/limiter/expander.
#pragma once
#include "Baseclass.h"
#include "RateConversion.h"


namespace orv {

// The longest measurement window, in seconds.
constexpr float MAX_WINDOW_SECONDS = 10.0f;

// A circular window of samples; a failed allocation leaves it empty.
struct LevelWindow {
    float* data = nullptr;
    int length = 0;
    int index = 0;

    ~LevelWindow() { delete[] data; }
    // A new cleared window of n samples; false (and empty) when memory is short.
    bool resize(int n);
    void fill(float v);
    void put(float x) {
        data[index] = x;
        if (++index >= length) index = 0;
    }
    // sqrt(sum of squares / length); 0 for an empty window.
    float rms() const;
};

// A window that follows the block size until a length in seconds is set;
// then it keeps its duration across sample-rate changes.
struct TimedWindow : LevelWindow {
    unsigned samplerate = 44100;
    bool followsBlock = true;

    void blockSizeChanged(unsigned size) {
        if (followsBlock) resize((int)size);
    }
    void samplerateChanged(unsigned rate);
    // A window of t seconds (already checked); false when memory is short.
    bool setSeconds(float t);
};

// sqrt(sum of squares / n) of a block; 0 for n = 0.
float blockRms(const float* x, unsigned n);

}  // namespace orv

class rms : public orv::EngineFiring {
public:
    rms(EngineServices* engine, int number);
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    int windowLength() const { return window.length; }

private:
    orv::TimedWindow window;
};

class gain : public Baseclass {
public:
    gain();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    int windowLength() const { return window.length; }

private:
    orv::TimedWindow window;
    float wanted = 0.707f;
};

class balance : public Baseclass {
public:
    static constexpr int RAMP_STEPS = 512;

    balance();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    int windowLength() const { return signal.length; }
    float targetFactor() const { return target; }
    float appliedFactor() const { return applied; }

private:
    orv::LevelWindow signal, reference;
    float target = 1.0f;
    float samplerate = 44100.0f;
    float applied = 1.0f;
    bool resize(int n);
};

class compressor : public Baseclass {
public:
    compressor();
    ~compressor() override;
    compressor(const compressor&) = delete;
    compressor& operator=(const compressor&) = delete;
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    float envelopeLevel() const { return envelope; }
    float currentGain() const { return gainFactor; }
    int lookAheadSamples() const { return N; }
    // The gain for an envelope level in dB; `previous` where it stays.
    float curve(float level, float previous) const;

private:
    float threshold = 0.0f;
    float loKnee = 30.0f;
    float hiKnee = 31.0f;
    float ratio = 7.0f;
    float attack = 2.0f;
    float release = 2.0f;
    float lookAhead = 0.3f;
    float samplerate = 44100.0f;
    int N;
    float* audioLine = nullptr;
    float* levelLine = nullptr;
    int audioIndex = 0;
    int levelIndex = 0;
    float gainFactor = 1.0f;
    float slope = 0.0f;
    float envelope = 0.0f;
    int allocated = 0;
    float releaseFloor = 0.0f;

    bool grow(int n);
};
