// The audio device controller: one PortAudio stream for the engine's
// audioIn, audioOut and audioOutExtra objects, whose callback drives the
// engine's audio pass. Included by the device objects that register here;
// the engine sees only AudioDevice.h.
#pragma once
#include <atomic>

#include "AudioBackend.h"
#include "AudioDevice.h"
#include "BaseclassDevice.h"
#include "StreamDevice.h"

class audioOutExtra;

class ASIOcontroller : public BaseclassDevice {
public:
    std::atomic<int> isOpen{0};
    void* stream = nullptr;
    std::atomic<int> inputChannels{0};  // read by the callback
    std::atomic<int> outputChannels{0};
    unsigned sampleRate = 0;
    unsigned framesPerBuffer = 0;
    unsigned numberOfBuffers = 0;
    int inputDevice = -1;
    int outputDevice = -1;
    unsigned deviceCount = 0;
    AudioDeviceInfo* deviceInfo = nullptr;  // deviceCount records
    StreamDevice* audioInObject = nullptr;
    StreamDevice* audioOutObject = nullptr;
    std::atomic<AudioDeviceClient*> callbackEngine{nullptr};
    std::atomic<audioOutExtra*> audioOutExtraObject{nullptr};

    ASIOcontroller();
    ~ASIOcontroller() override;
    ASIOcontroller(const ASIOcontroller&) = delete;
    ASIOcontroller& operator=(const ASIOcontroller&) = delete;

    int numberofdevices() override;
    void open() override;
    void close() override;
    void devicename(unsigned index, char* out) override;
    void setport(unsigned port) override;

    // False: no audioIn or audioOut to open a stream for, or (the Windows
    // forms) neither plays through the stream. Problems are thrown texts.
    bool openCheck();
    // Device record, or null for a number beyond the list.
    const AudioDeviceInfo* device(unsigned index);

    // The newest audioOutExtra; forgetting an older one keeps the newer.
    void registerExtra(audioOutExtra* extra);
    void forgetExtra(audioOutExtra* extra);
    void setEngine(AudioDeviceClient* engine);

    static int patestCallback(const float* input, float* output, unsigned long frames, void* user);

    // Puts another back-end in place (null: PortAudio). Closes the stream;
    // the device list is read from the new back-end when next needed.
    void useBackend(AudioBackend* backend);

private:
    AudioBackend* backend = nullptr;
    bool listed = false;
    bool initialised = false;
    AudioBackend* current();
    // The device list is read once, when it is first needed: processes that
    // never touch audio never start the sound system.
    void list();
    void unlist();
};

extern ASIOcontroller ASIOcenter;
