// The audio device objects of an engine program (audioIn, audioOut,
// audioOutExtra, through ASIOcenter) and the host ports of an engine
// embedded in a plug-in (audioPlugIn, audioPlugOut, controlPlugIn).
#pragma once
#include <atomic>

#include "AudioEnd.h"
#include "Baseclass.h"

class audioOut : public Baseclass, public AudioEnd {
public:
    static std::atomic<bool> instanciated;

    std::atomic<int> isOpen{0};
    unsigned port = 0;
    unsigned sampleRate = 44100;
    float* deviceBuffer = nullptr;
    unsigned deviceChannels = 0;
    int silencePending = 0;
    unsigned numberOfBuffers = 0;

    audioOut();  // throws while another audioOut exists
    ~audioOut() override;

    bool isA_Osc() override { return true; }
    void setsamplerate(unsigned rate) override { sampleRate = rate; }
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void setport(unsigned n);
    void nameOf(long n, char* text);  // "getname" / "setport" of the commands
    void selectPort(long n);
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
    bool ranInPass() const override { return !silencePending; }
};

class audioIn : public Baseclass, public AudioEnd {
public:
    static std::atomic<bool> instanciated;

    std::atomic<int> isOpen{0};
    unsigned port = 0;
    unsigned sampleRate = 44100;
    unsigned numberOfBuffers = 0;
    const float* deviceBuffer = nullptr;
    unsigned deviceChannels = 0;

    audioIn();  // throws while another audioIn exists
    ~audioIn() override;

    bool isA_Osc() override { return true; }
    void setsamplerate(unsigned rate) override { sampleRate = rate; }
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void nameOf(long n, char* text);
    void selectPort(long n);
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
};

class audioOutExtra : public Baseclass, public AudioEnd {
public:
    float* deviceBuffer = nullptr;
    unsigned deviceChannels = 0;
    unsigned channelOffset = 0;

    audioOutExtra();
    ~audioOutExtra() override;

    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
};

// "audioIn" in an embedded engine: the host's input channels.
class audioPlugIn : public Baseclass, public AudioEnd {
public:
    static std::atomic<bool> instanciated;

    const float* hostBuffers[9] = {};
    unsigned hostChannels = 0;

    explicit audioPlugIn(unsigned channels);
    ~audioPlugIn() override;

    bool isA_Osc() override { return true; }
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
};

// "audioOut" in an embedded engine: the host's output channels.
class audioPlugOut : public Baseclass, public AudioEnd {
public:
    static std::atomic<bool> instanciated;

    float* hostBuffers[9] = {};
    unsigned hostChannels = 0;
    int written = 0;

    explicit audioPlugOut(unsigned channels);
    ~audioPlugOut() override;

    bool isA_Osc() override { return true; }
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
    bool ranInPass() const override { return written != 0; }
};

// "KPatchIn": host parameters and host MIDI into an embedded patch.
class controlPlugIn : public Baseclass {
public:
    static std::atomic<bool> instanciated;
    static const unsigned MIDI_PORT = 100;  // the shell's port for host MIDI: output 8

    float values[9] = {};
    int pending[9] = {};

    controlPlugIn();
    ~controlPlugIn() override;

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

// Factory maker of "audioOut": selects the first device with outputs; on a
// system without one the object keeps port 0 and the missing device is
// reported when audio is opened.
Baseclass* makeAudioOut(char* folder);
