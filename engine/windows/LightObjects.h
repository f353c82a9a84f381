// Light control: one DMX512 universe through the lightport library, and
// LED lamp colours.
#pragma once
#include "Baseclass.h"

// Sets single DMX channels from midiMessage values: byte 0 + byte 1 name
// the channel, byte 2 is its value. The library "lightport.so" is loaded by
// path from the program folder once, at construction.
class lightport : public Baseclass {
public:
    void* library = nullptr;  // null when the object is not usable
    int (*Init)(int) = nullptr;
    void (*Close)() = nullptr;
    int (*GetOutUniverseCount)() = nullptr;
    int (*SendDMXData)(int, const unsigned char*) = nullptr;
    int (*SendSingle)(int, int) = nullptr;
    unsigned char message[4] = {0, 0, 0, 0};

    explicit lightport(const char* folder);
    ~lightport() override;
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
};

// Red, green and blue for an LED lamp from a colour and an intensity.
class color2ledpar : public Baseclass {
public:
    float hue = 0.0f;    // 0 to 6
    float scale = 0.0f;  // intensity factor
    float red = 0.0f, green = 0.0f, blue = 0.0f;
    unsigned char fullrange = 0;

    color2ledpar();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void compute();
};
