// The effect base of the VST 2 plug-in side: holds the descriptor, the
// host callback, the program and parameter counts, the current program,
// the sample rate and block size, and turns each host request into a
// virtual operation with the interface's default answer.
//
// The descriptor's `object` points back at this record; the static entry
// points reach the instance through it. A close request deletes the
// instance.
#pragma once
#include "Vst2.h"

class AudioEffect {
public:
    AudioEffect(audioMasterCallback host, int32_t programs, int32_t params);
    virtual ~AudioEffect();
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }

    // Host callback requests.
    intptr_t callHost(int32_t request, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);
    int32_t getMasterVersion();
    bool wantEvents(int32_t filter = 1);

    // Descriptor set-up.
    void setNumInputs(int32_t n) { cEffect.numInputs = n; }
    void setNumOutputs(int32_t n) { cEffect.numOutputs = n; }
    void setUniqueID(int32_t id) { cEffect.uniqueID = id; }
    void setFlag(int32_t flag, bool on);
    void canMono(bool on = true) { setFlag(effFlagsCanMono, on); }
    void canProcessReplacing(bool on = true) { setFlag(effFlagsCanReplacing, on); }
    void hasVu(bool on = true) { setFlag(effFlagsHasVu, on); }
    void isSynth(bool on = true) { setFlag(effFlagsIsSynth, on); }

    // Host entries, overridden by the effect.
    virtual void setParameter(int32_t index, float value) {}
    virtual float getParameter(int32_t index) { return 0; }
    virtual void process(float** inputs, float** outputs, int32_t frames) {}
    virtual void processReplacing(float** inputs, float** outputs, int32_t frames) {}

    // Requests, with the interface's default answers.
    virtual intptr_t dispatcher(int32_t request, int32_t index, intptr_t value, void* ptr, float opt);
    virtual void open() {}
    virtual void close() {}
    virtual void setProgram(int32_t program) { curProgram = program; }
    virtual int32_t getProgram() { return curProgram; }
    virtual void setProgramName(char* name) {}
    virtual void getProgramName(char* name) { name[0] = 0; }
    virtual void getParameterLabel(int32_t index, char* label) { label[0] = 0; }
    virtual void getParameterDisplay(int32_t index, char* text) { text[0] = 0; }
    virtual void getParameterName(int32_t index, char* text) { text[0] = 0; }
    virtual float getVu() { return 0; }
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(int32_t size) { blockSize = size; }
    virtual void suspend() {}
    virtual void resume() {}
    virtual int32_t processEvents(VstEvents* events) { return 0; }
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual int32_t canDo(char* text) { return 0; }

    // Text helpers of the interface: copy at most `length` characters and a zero.
    static void vstStrncpy(char* dst, const char* src, int length);
    static void float2string(float value, char* text, int length);

    float sampleRate = 44100.0f;
    int32_t blockSize = 1024;
    int32_t numPrograms;
    int32_t numParams;
    int32_t curProgram = 0;

protected:
    AEffect cEffect;
    audioMasterCallback audioMaster;
};
