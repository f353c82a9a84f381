// audioControl: every sample of an audio block leaves as a control value.
#pragma once
#include "ObjectHelpers.h"
#include "EngineServices.h"

// Passes the pointer to each incoming audio block on to the engine, together with the number given
// at construction, and leaves the delivery of the control values to it; aprocess itself writes
// nothing to out.
class audioControl : public Baseclass {
public:
    // The engine is only pointed to and must outlive this object. The number is narrowed to 16
    // bits, so 65536 would become 0.
    audioControl(EngineServices* e, int number) : engine(e), own((unsigned short)number) {
        ains = 1;
        kouts = 1;
    }
    void aprocess(const float** in, float** out) override { engine->AudioControlStart(in[0], own); }
    void helptext(char* out) override {
        orv::writeText(out,
                       "audioControl converts an audio signal to control values: every sample of the block comes "
                       "out, one after another (unlike k-rate, which sends one value per block).\n"
                       "It is meant for sample-precise feedback together with controlAudio, and it is costly.");
    }
    void tooltips(char* out, int kind, int port) override {
        if (kind == PORT_AIN && port == 0) orv::writeText(out, "audio in");
        else if (kind == PORT_KOUT) orv::writeText(out, "samples output");
    }

private:
    EngineServices* engine;
    unsigned short own;
};
