// The audio back-end over PortAudio (its ALSA and JACK host APIs here).
#include <portaudio.h>

#include <cstdio>

#include "AudioBackend.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The sound system's libraries (ALSA plug-in modules, the JACK client) keep
// allocations for the life of the process and unload the modules that made
// them; the leak checker is not to count those against the engine.
class SoundSystemCall {
public:
#if defined(__SANITIZE_ADDRESS__)
    SoundSystemCall() { __lsan_disable(); }
    ~SoundSystemCall() { __lsan_enable(); }
#else
    SoundSystemCall() {}
    ~SoundSystemCall() {}
#endif
    SoundSystemCall(const SoundSystemCall&) = delete;
    SoundSystemCall& operator=(const SoundSystemCall&) = delete;
};

// PortAudio describes a device by its default rate, not by a rate list:
// the list is made once by asking for each common rate. A device that
// takes every one of them resamples, and counts as taking any rate.
const double kCommonRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
const int kCommonRateCount = sizeof kCommonRates / sizeof kCommonRates[0];
static_assert(kCommonRateCount <= AudioDeviceInfo::MAX_RATES, "rate list too small");

// One open stream: the controller's callback behind PortAudio's.
struct Stream {
    PaStream* pa = nullptr;
    AudioStreamCallback callback;
    void* user;
};

int paCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
               PaStreamCallbackFlags, void* user) {
    Stream* s = static_cast<Stream*>(user);
    return s->callback(static_cast<const float*>(input), static_cast<float*>(output), frames, s->user) == 0
               ? paContinue
               : paComplete;
}

// The latency PortAudio is asked for: the device's own choice for 0
// buffers, otherwise that many buffers of the stream.
double latency(const AudioStreamRequest& r, double deviceDefault) {
    if (r.numberOfBuffers == 0 || r.sampleRate <= 0.0) return deviceDefault;
    return (double)r.numberOfBuffers * (double)r.framesPerBuffer / r.sampleRate;
}

class PortAudio : public AudioBackend {
public:
    int initialize() override {
        SoundSystemCall call;
        return Pa_Initialize();
    }
    void terminate() override {
        SoundSystemCall call;
        Pa_Terminate();
    }
    int deviceCount() override { return Pa_GetDeviceCount(); }

    void describe(int device, AudioDeviceInfo& info) override {
        SoundSystemCall call;
        info = AudioDeviceInfo();
        const PaDeviceInfo* d = Pa_GetDeviceInfo(device);
        if (!d) return;
        snprintf(info.name, sizeof info.name, "%s", d->name ? d->name : "");
        info.maxInputChannels = d->maxInputChannels > 0 ? d->maxInputChannels : 0;
        info.maxOutputChannels = d->maxOutputChannels > 0 ? d->maxOutputChannels : 0;
        bool output = info.maxOutputChannels > 0;
        if (!output && info.maxInputChannels == 0) return;
        PaStreamParameters p = {device, 1, paFloat32, 0.0, nullptr};
        for (int i = 0; i < kCommonRateCount; i++) {
            bool taken = output ? Pa_IsFormatSupported(nullptr, &p, kCommonRates[i]) == paFormatIsSupported
                                : Pa_IsFormatSupported(&p, nullptr, kCommonRates[i]) == paFormatIsSupported;
            if (taken) info.rates[info.rateCount++] = kCommonRates[i];
        }
        if (info.rateCount == kCommonRateCount) info.rateCount = -1;
    }

    int openStream(const AudioStreamRequest& r, AudioStreamCallback callback, void* user, void** stream) override {
        SoundSystemCall call;
        PaStreamParameters in = {r.inputDevice, r.inputChannels, paFloat32, 0.0, nullptr};
        PaStreamParameters out = {r.outputDevice, r.outputChannels, paFloat32, 0.0, nullptr};
        bool hasIn = r.inputDevice >= 0 && r.inputChannels > 0;
        bool hasOut = r.outputDevice >= 0 && r.outputChannels > 0;
        if (hasIn) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(r.inputDevice);
            in.suggestedLatency = latency(r, d ? d->defaultHighInputLatency : 0.1);
        }
        if (hasOut) {
            const PaDeviceInfo* d = Pa_GetDeviceInfo(r.outputDevice);
            out.suggestedLatency = latency(r, d ? d->defaultHighOutputLatency : 0.1);
        }
        Stream* s = new Stream{nullptr, callback, user};
        PaError e = Pa_OpenStream(&s->pa, hasIn ? &in : nullptr, hasOut ? &out : nullptr, r.sampleRate,
                                  r.framesPerBuffer, paDitherOff, paCallback, s);
        if (e != paNoError) {
            delete s;
            return e;
        }
        *stream = s;
        return 0;
    }

    int startStream(void* stream) override {
        SoundSystemCall call;
        return Pa_StartStream(static_cast<Stream*>(stream)->pa);
    }
    int stopStream(void* stream) override { return Pa_StopStream(static_cast<Stream*>(stream)->pa); }
    int closeStream(void* stream) override {
        Stream* s = static_cast<Stream*>(stream);
        PaError e = Pa_CloseStream(s->pa);
        delete s;
        return e;
    }
    bool invalidSampleRate(int code) override { return code == paInvalidSampleRate; }
    const char* errorText(int code) override { return Pa_GetErrorText(code); }
};

}  // namespace

AudioBackend* portAudioBackend() {
    // Never destroyed: the controller may still close a stream at exit.
    static AudioBackend* backend = new PortAudio;
    return backend;
}
