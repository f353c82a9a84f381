// The engine's face of the audio device controller: the one callback the
// controller makes per device buffer, which the engine implements, and the
// calls that open and close the stream. The controller knows the engine
// only through this callback.
#pragma once

class AudioEnd;

class AudioDeviceClient {
public:
    // Once per device buffer, on the sound system's thread: interleaved
    // buffers of `frames` frames with the stream's channel counts; the
    // output is silent on entry. Never blocks.
    virtual void deviceBuffer(const float* in, float* out, unsigned frames, unsigned inChannels,
                              unsigned outChannels) = 0;

protected:
    ~AudioDeviceClient() = default;
};

// The client the stream's callback drives (null: none; the callback then
// leaves the device silent).
void audioControllerSetEngine(AudioDeviceClient* engine);
// There is a stream to open: an audioIn or audioOut is registered that
// plays through it. A problem with their settings is thrown as a text.
bool audioDeviceOpenCheck();
// Opens and starts the stream; a refusal is thrown as a text.
void audioDeviceOpen();
void audioDeviceClose();
bool audioDeviceIsOpen();
// The registered audioOutExtra, whose channels follow audioOut's in the
// stream; null when there is none. Safe on the audio thread.
AudioEnd* audioDeviceExtraOutput();
