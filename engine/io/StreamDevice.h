// What the audio device controller asks of the audioIn and audioOut objects
// it opens its stream for, and what it tells them.
#pragma once

struct StreamWish {
    bool onStream = true;  // the object plays through the controller's stream
    unsigned device = 0;   // in the controller's device list
    unsigned sampleRate = 44100;
    unsigned blockSize = 512;
    unsigned buffers = 0;   // 0 lets the sound system choose
    unsigned channels = 2;  // channels the object takes or gives
};

class StreamDevice {
public:
    virtual StreamWish streamWish() const = 0;
    // The stream has started (true) or closed (false).
    virtual void streamOpen(bool open) = 0;

protected:
    ~StreamDevice() = default;
};
