// The seam between the audio controller and the sound system: PortAudio in
// the engine programs, scripted devices in tests.
#pragma once

// One device as the controller sees it.
struct AudioDeviceInfo {
    static const int MAX_RATES = 16;
    char name[256] = {0};
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
    int rateCount = 0;  // -1: any rate (a continuous range)
    double rates[MAX_RATES] = {};
};

// What the controller asks of a stream: interleaved 32-bit float on both
// sides, dithering off. A device of -1 (or 0 channels) means no such side.
struct AudioStreamRequest {
    int inputDevice = -1;
    int inputChannels = 0;
    int outputDevice = -1;
    int outputChannels = 0;
    double sampleRate = 44100.0;
    unsigned framesPerBuffer = 512;
    unsigned numberOfBuffers = 0;  // 0 lets the sound system choose
};

// Called once per device buffer on the sound system's thread; returns 0 to go on.
typedef int (*AudioStreamCallback)(const float* input, float* output, unsigned long frames, void* user);

class AudioBackend {
public:
    virtual ~AudioBackend() {}
    virtual int initialize() = 0;  // 0 when the sound system can be used
    virtual void terminate() = 0;
    virtual int deviceCount() = 0;  // negative: an error, no devices
    virtual void describe(int device, AudioDeviceInfo& info) = 0;
    // Error codes: 0 success, otherwise the back-end's own (negative) code.
    virtual int openStream(const AudioStreamRequest& request, AudioStreamCallback callback, void* user,
                           void** stream) = 0;
    virtual int startStream(void* stream) = 0;
    virtual int stopStream(void* stream) = 0;  // lets queued buffers finish; the callback has returned
    virtual int closeStream(void* stream) = 0;
    virtual bool invalidSampleRate(int code) = 0;
    virtual const char* errorText(int code) = 0;
};

// The real back-end over PortAudio; lives as long as the process.
AudioBackend* portAudioBackend();
