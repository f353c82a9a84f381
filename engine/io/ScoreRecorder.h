// scoreToDisk: records the values reaching its control inputs, stamped with
// their arrival time, as control lines of a Structured Audio score (.sasl).
#pragma once
#include <cstdint>
#include <cstdio>

#include "Baseclass.h"
#include "Containers.h"

class scoreToDisk : public Baseclass {
public:
    static constexpr unsigned MIN_INPUTS = 2;
    static constexpr unsigned MAX_INPUTS = 9;

    FILE* scoreStream = nullptr;
    StringTokenizer* tipTokenizer;
    char scoreName[128];
    char inputNames[10][64];
    char lineBuffer[256];
    int32_t startMs = 0;

    // The millisecond clock of the time stamps (time of day, wrapping in
    // 32 bits); replaceable so a recording can be timed exactly.
    static int32_t (*msClock)();
    static int32_t wallClockMs();

    scoreToDisk();
    ~scoreToDisk() override;
    scoreToDisk(const scoreToDisk&) = delete;
    scoreToDisk& operator=(const scoreToDisk&) = delete;

    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void startFile();
    void endFile();
    double seconds();
    void nameInput(const char* text);
};
