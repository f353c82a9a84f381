// The audio device objects of an engine program (audioIn, audioOut,
// audioOutExtra, through ASIOcenter) and the host ports of an engine
// embedded in a plug-in (audioPlugIn, audioPlugOut, controlPlugIn).
#pragma once
#include <atomic>

#include "AudioEnd.h"
#include "Baseclass.h"
#include "StreamDevice.h"

// What the device objects of both engine forms share: the stream's
// interleaved channels, the commands' words and the help texts.
namespace audioDevices {
// Input c's frames into device channel c of an interleaved buffer; the
// other channels 0.0, or left alone while an audioOutExtra fills them.
void writeChannels(const float* const* in, unsigned inputs, float* device, unsigned channels, unsigned frames);
// Device channel c into output c; outputs beyond the channels get zeros.
void readChannels(const float* device, unsigned channels, float* const* out, unsigned outputs, unsigned frames);
// "<word><n>": false when the text is another command or the digits are missing.
bool numberAfter(const char* text, const char* word, long& n);
// "_UP" / "_DWN": two ports more or fewer, within 2 to 8; true for either word.
bool stepChannels(const char* text, unsigned& ports);
void outHelp(char* out);
void inHelp(char* out);
void outTooltip(char* out, int kind, int port);
void inTooltip(char* out, int kind, int port);
}  // namespace audioDevices

class audioOut : public Baseclass, public AudioEnd, public StreamDevice {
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

    StreamWish streamWish() const override { return {true, port, sampleRate, buffersize, numberOfBuffers, ains}; }
    void streamOpen(bool open) override { isOpen = open; }
};

class audioIn : public Baseclass, public AudioEnd, public StreamDevice {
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

    StreamWish streamWish() const override { return {true, port, sampleRate, buffersize, numberOfBuffers, aouts}; }
    void streamOpen(bool open) override { isOpen = open; }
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
