// The plug-in instance a VST 2 host talks to: one model (an embedded
// engine or a companion library's object) behind the host's parameters,
// audio buffers, MIDI events and four programs of parameter values.
// Every call into the model holds the link thread's lock and catches
// whatever the model throws: nothing reaches the host.
#pragma once
#include "AudioEffect.h"
#include "Baseclass.h"
#include "GuiLinkThread.h"

struct VstProgram {
    static constexpr int VALUES = 9;
    float values[VALUES] = {};
    char name[24] = {};
};

class VstEngineEffect : public AudioEffect {
public:
    static constexpr int PROGRAMS = 4;
    static constexpr int32_t UNIQUE_ID = vstFourCC('O', 'r', 'v', '!');

    float midiValue = 0;  // status, data 1, data 2, 0 in memory order
    VstProgram* programs;
    Baseclass* model;
    GuiLinkThread* linkThread;
    float** scratch;
    int32_t scratchFrames = 0;
    bool instrument;

    VstEngineEffect(audioMasterCallback host, int32_t parameterCount, Baseclass* model, GuiLinkThread* linkThread,
                    bool instrument);
    ~VstEngineEffect() override;

    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    void processReplacing(float** inputs, float** outputs, int32_t frames) override;
    void process(float** inputs, float** outputs, int32_t frames) override;

    void setProgram(int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(int32_t index, char* label) override;
    void getParameterDisplay(int32_t index, char* text) override;
    void getParameterName(int32_t index, char* text) override;
    float getVu() override { return 0; }
    void setSampleRate(float rate) override;
    void suspend() override;
    void resume() override;
    int32_t processEvents(VstEvents* events) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    int32_t canDo(char* text) override;

private:
    unsigned outputCount() const;
    // The model's block for the host's buffers; false (outputs silent)
    // when the model cannot take `frames` or threw.
    bool runModel(float** inputs, float** outputs, int32_t frames);
    void silence(float** outputs, int32_t frames);
};
