// Utility objects: setting reporters, time, routing, storage, clipping,
// timed triggers and the on-screen keyboard.
#pragma once
#include <cstdint>

#include "Baseclass.h"
#include "Containers.h"
#include "ObjectHelpers.h"


// Declares small patch objects on a shared interface: control values enter through kin and leave
// through kout, audio blocks pass through aprocess, and text commands arrive through conversate.
// What one call brings is kept in plain fields for a later call to use, so the fields are the link
// between the input and output sides. Of the objects here, keyboard and timer answer true to
// isK_Osc; the others leave that method as inherited.
class itime : public Baseclass {
public:
    itime();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    uint64_t startTime;
};

// The four setting reporters: any input value sends the setting.
class SettingReporter : public Baseclass {
public:
    // Neither argument is looked at: 0, a negative number or a repeat of the last value all give
    // true, and no state changes.
    bool kin(float, unsigned) override { return true; }
    void tooltips(char* out, int kind, int port) override;
protected:
    // Protected, so a reporter exists only as part of a derived class, which brings its own kout
    // and helptext while the tooltips are shared.
    SettingReporter();
};

class getinterqual : public SettingReporter {
public:
    bool kout(float& value, unsigned port) override;
    void setinterqual(unsigned q) override { quality = q; }
    void helptext(char* out) override;
    // Reads as 0 until setinterqual is called for the first time.
    unsigned quality = 0;
};

class s_rate : public SettingReporter {
public:
    bool kout(float& value, unsigned port) override;
    void setsamplerate(unsigned r) override { sampleRate = r; }
    void helptext(char* out) override;
    unsigned sampleRate = 44100;
};

class k_rate : public SettingReporter {
public:
    bool kout(float& value, unsigned port) override;
    // Stores the rate unconverted, so sampleRate means the same here as in s_rate; any difference
    // in what the two send has to come from kout.
    void setsamplerate(unsigned r) override { sampleRate = r; }
    void helptext(char* out) override;
    unsigned sampleRate = 44100;
};

// Adds no field and no setter, unlike the other reporters, so kout has to take the size from
// somewhere else when it is called.
class getbuffersize : public SettingReporter {
public:
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
};

class Switch : public Baseclass {
public:
    Switch();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    // Has no initializer, unlike the fields below it, so the constructor must fill it before
    // anything reads a case.
    float cases[8];
    float outputValue = 0.0f;
    float switchValue = 0.0f;
    bool matched = false;
    StringTokenizer tokenizer;
};

class gate : public Baseclass {
public:
    gate();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    float cases[9];
    float value = 0.0f;
    // 65535 lies outside cases, whose indices end at 8, so this must be checked against the range
    // before it serves as an index.
    unsigned selected = 65535;
    StringTokenizer tokenizer;
};

class order : public Baseclass {
public:
    order();
    bool kin(float v, unsigned port) override;
    bool kout(float& v, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    float value = 0.0f;
};

class autoStart : public Baseclass {
public:
    void helptext(char* out) override;
};

class localTime : public Baseclass {
public:
    localTime();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    long long stamp = 0;
};

class floatClass : public Baseclass {
public:
    floatClass();
    bool kin(float v, unsigned port) override;
    bool kout(float& v, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    float value = 0.0f;
    bool pending[8] = {};
};

class keyboard : public Baseclass {
public:
    static const int RING = 30;
    keyboard();
    bool kout(float& v, unsigned port) override;
    bool isK_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    int keys[RING] = {};
    // Both indices must stay within 0 to RING - 1, that is 29, the last element of keys.
    int readIndex = 0;
    int writeIndex = 0;
    unsigned char message[4] = {0x90, 0, 0, 0};
    unsigned dropped = 0;  // codes refused because the ring was full
};

class timer : public Baseclass {
public:
    timer();
    bool kin(float v, unsigned port) override;
    bool kout(float& v, unsigned port) override;
    bool isK_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    // Must be set by the constructor, as it has no initializer. The times are doubles because a
    // float holds whole milliseconds exactly only up to 16777216, about 4.7 hours.
    double startTime;   // ms
    double now = 0.0;   // ms
    double interval = 1000.0;
    bool running = true;
};

class clipClap : public Baseclass {
public:
    clipClap();
    bool kin(float v, unsigned port) override;
    bool kout(float& v, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    float upper = 1.0f;
    float lower = -1.0f;
    float result = 0.0f;
private:
    // With the default limits 1.5 gives 1, -3 gives -1 and 0.25 passes unchanged. The upper limit
    // is tested first, which matters if the limits cross: with upper 0 and lower 0.5, an x of 0.2
    // gives 0 and -1 gives 0.5. A NaN fails both comparisons and comes out as it went in.
    float clip(float x) const { return x > upper ? upper : (x < lower ? lower : x); }
};
