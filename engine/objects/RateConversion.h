// Rate conversion: control values to audio (controlAudio, upsamp,
// samphold) and audio blocks to control values fired from the audio
// thread (k-rate, decimate, downsamp).
#pragma once
#include "Baseclass.h"
#include "EngineServices.h"
#include "TableSlot.h"

// Fires 0 once per audio block.
class krate : public orv::EngineFiring {
public:
    krate(EngineServices* engine, int number);
    void aprocess(const float** in, float** out) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

// Fires the first sample of every block.
class decimate : public krate {
public:
    decimate(EngineServices* engine, int number);
    void aprocess(const float** in, float** out) override;
    void helptext(char* out) override;
};

// Fires the block's mean, or its sum weighted by a window table.
class downsamp : public orv::EngineFiring {
public:
    downsamp(EngineServices* engine, int number);
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    orv::TableSlot window;
};

// Rebuilds an audio block from one control value per sample.
class controlAudio : public Baseclass {
public:
    controlAudio();
    ~controlAudio() override;
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    bool isA_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    unsigned count = 0;
    float* values = nullptr;
};

// A control value as a continuous audio signal, faded linearly over the
// slew time or shaped by a window table.
class upsamp : public Baseclass {
public:
    upsamp();
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    bool isA_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    float current = 0.0f;
    float target = 0.0f;
    float slewTime = 2.0f / 44100.0f;
    float sampleRate = 44100.0f;
    bool fading = false;
    orv::TableSlot window;
    int fadeLength = 2;
    float increment = 0.0f;
    int remaining = 0;
    void setSlew(float seconds);
};

// Gates a signal with a control value and holds the last value while closed.
class samphold : public Baseclass {
public:
    samphold();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    float gate = 1.0f;
    float held = 0.0f;
};
