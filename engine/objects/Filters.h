// Butterworth filters ("lopass", "hipass", "bandpass", "bandstop") and the
// state-variable filter "filterQ".
#pragma once
#include <vector>

#include "Baseclass.h"
#include "Random.h"
#include "SecondOrderSection.h"

// Second-order Butterworth filter; type 0 low-pass, 1 high-pass,
// 2 band-pass, 3 band-stop. Audio form by default; "_UP" turns it into a
// control form that filters one control value per step.
class filter : public Baseclass {
public:
    float C = 0, D = 0;
    float a0 = 0, a1 = 0, a2 = 0;
    float b1 = 0, b2 = 0;
    orv::DirectState state;  // the last two inputs x1, x2 and outputs y1, y2
    float cutoff = 6000;       // the cut-off the coefficients were computed for
    float samplerate = 44100;
    float bandwidth = 1500;
    float targetCutoff = 6000;
    int type;
    bool glidePending = false;
    bool audioForm = true;
    float requestedCutoff = 6000;
    float requestedBandwidth = 1500;
    float controlInput = 0;

    explicit filter(int type);

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void recalc();

private:
    bool bandType() const { return type >= 2; }
    void clearState() { state = {}; }
    // a0, a1, a2 feed forward here, b1 and b2 feed back.
    orv::SectionCoefficients section() const { return {a0, a1, a2, b1, b2}; }
};

// One stage of the filterQ cascade.
struct filterQStage {
    float low = 0, band = 0, high = 0;
    float F = 0;
    float damping = 0;
    void clear() { low = band = high = 0; }
};

// State-variable filter with resonance, 1 to 8 stages. The object the
// factory makes owns a twin that mirrors its settings; white noise run
// through the twin gives the output gain.
class filterQ : public Baseclass {
public:
    static constexpr int MAX_STAGES = 8;
    static constexpr int ESTIMATE_SAMPLES = 22050;

    filterQ* twin = nullptr;
    filter* noiseHighpass = nullptr;
    float period = 1.0f / 44100.0f;
    float nyquist = 22050.0f;
    filterQStage stages[MAX_STAGES];
    float requestedQ = 0;
    float cutoff = 0;
    float outputGain = 0.7f;
    int estimateCounter = 0;
    int type = 0;
    int depth = 2;
    std::vector<float> noise;     // twin only; at least one block long
    float* noiseList[1] = {nullptr};
    float peak = 1.0f;
    // A generator state of its own (twin only), so no other thread shares it.
    orv::Drand48Source noiseSource;

    explicit filterQ(int withTwin);
    ~filterQ() override;
    filterQ(const filterQ&) = delete;
    filterQ& operator=(const filterQ&) = delete;

    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void suspend() override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    float noisy();

private:
    void setting(float value, unsigned port);
    void setQ(float value);
    void cascade(float* block);
};
