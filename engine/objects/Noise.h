// Noise generators: uniform, linearly ramped, exponential, Poisson and
// Gaussian values at initialisation (i), control (k) and audio (a) rate.
#pragma once
#include "Baseclass.h"
#include "Random.h"

namespace orv {

// What every noise object shares: its random source and its texts.
class NoiseBase : public Baseclass {
public:
    // Tests may point this at a scripted source.
    UniformSource* source = &own;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // Label lists end with a null pointer; an object without inputs of a kind uses a list holding
    // only that.
    struct Texts {
        const char* help;
        const char* const* ainLabels;
        const char* const* kinLabels;
    };

protected:
    // Only the reference is kept, so t must not be a temporary.
    explicit NoiseBase(const Texts& t) : texts(t) {}
    double draw() { return source->draw(); }
    // For draws that go into a logarithm.
    double drawNonZero() { return nonZero(source->draw()); }
    double ramped();    // linearly ramped on [0, 1), densest at 0
    double gaussian();  // Box-Muller, cosine branch

private:
    // source holds the address of this member by default, so an object must not be moved in memory
    // while it uses it.
    Drand48Source own;
    const Texts& texts;
};

}  // namespace orv

// Uniform noise at control rate: each kout makes a new draw, so repeated calls without new input
// still differ.
class irand : public orv::NoiseBase {
public:
    irand();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
protected:
    // Lets krand share the whole behaviour and replace only the texts.
    explicit irand(const Texts& t);
    float amplitude = 0.0f;
};
class krand : public irand { public: krand(); };

// The input is the amplitude, applied sample by sample.
class arand : public orv::NoiseBase {
public:
    arand();
    void aprocess(const float** in, float** out) override;
};

class ilinrand : public orv::NoiseBase {
public:
    ilinrand();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
protected:
    explicit ilinrand(const Texts& t);
    // The dense end of the distribution.
    float minimum = -1.0f;
    float maximum = 1.0f;
};
class klinrand : public ilinrand { public: klinrand(); };

class alinrand : public orv::NoiseBase {
public:
    alinrand();
    void aprocess(const float** in, float** out) override;
};

class iexprand : public orv::NoiseBase {
public:
    iexprand();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
protected:
    iexprand(const Texts& t, const char* refusal);
    float mean = 0.0f;
    // Thrown by kin as it stands, so it must point to storage that lasts, such as a literal.
    const char* refusal;
};
class kexprand : public iexprand { public: kexprand(); };

class aexprand : public orv::NoiseBase {
public:
    aexprand();
    void aprocess(const float** in, float** out) override;
};

// Sends a 1 when the countdown runs out and 0 otherwise, measuring the wait in calls of kout.
class kpoissonrand : public orv::NoiseBase {
public:
    kpoissonrand();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    unsigned pendingBlocks() const { return countdown; }
private:
    void drawCountdown();
    float mean = 0.0f;          // seconds
    // Starts at 1, never 0, because kout decrements before it tests.
    unsigned countdown = 1;     // blocks
    int sampleRate = 44100;
};

// Works like kpoissonrand but counts samples, and conversate switches it between an audio and a
// control form that share one countdown.
class apoissonrand : public orv::NoiseBase {
public:
    apoissonrand();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    bool conversate(char* text) override;
private:
    unsigned drawSamples(float meanSeconds);
    // False until a wait has been drawn from a real mean, and again after a rate change.
    bool started = false;
    // Used by the control form only; the audio form takes the mean from its input.
    float mean = 0.0f;          // seconds
    float sampleRate = 44100.0f;
    unsigned countdown = 1;     // samples
};

class igaussrand : public orv::NoiseBase {
public:
    igaussrand();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
protected:
    igaussrand(const Texts& t, const char* refusal);
    float mean = 1.0f;
    // Stays above 0, as kin refuses other values.
    float variance = 1.0f;
    const char* refusal;
};
class kgaussrand : public igaussrand { public: kgaussrand(); };

// Takes mean and variance from two audio inputs, read anew for each sample.
class agaussrand : public orv::NoiseBase {
public:
    agaussrand();
    void aprocess(const float** in, float** out) override;
};
