// The Windows forms of audioOut and audioIn. Three kinds of device: MME (the
// WinMM waveform calls) and DirectSound, through which the objects move 16-bit
// stereo samples themselves on the engine's own audio thread, paced by their
// waits for the device; and ASIO, the audio device controller's stream, whose
// callback runs the pass.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioEnd.h"
#include "BaseclassDevice.h"
#include "DSound.h"
#include "StreamDevice.h"
#include "WinMM.h"

namespace win {

// One device's settings; -1 as the device is its kind's default.
struct AudioDeviceSettings {
    int32_t bufferLength = 1024;  // samples of one device buffer, all channels counted
    int32_t channels = 2;
    int32_t sampleRate = 44100;
    int32_t sampleBytes = 2;
    int32_t bitsPerSample = 16;
    int32_t buffers = 12;
    int32_t device = -1;
};

enum AudioKind { DIRECTSOUND = 0, MME = 1, ASIO = 2 };

// The DirectSound devices of the process, enumerated when first asked.
struct DirectSoundTable {
    static constexpr int CAPACITY = 15;
    struct Entry {
        GUID guid;  // zeros for a device without one
        char description[256];
    } entries[CAPACITY];
    int count = 0;
};
const DirectSoundTable& directSoundDevices();
// Tests: enumerates again, after the sound path's devices changed.
void readDirectSoundDevices();

// 16-bit conversion: beyond full scale is full scale (never -32768), the
// rest truncated toward zero; NaN is silence.
inline int16_t toSample(float v) {
    if (v > 1.0f) return 32767;
    if (v < -1.0f) return -32767;
    if (!(v == v)) return 0;
    return (int16_t)(v * 32767.0f);
}

// The waits for a device, in 1 ms steps: about a second, or only one device
// buffer's duration once a wait has run out, until the device is ready
// again. A wait that runs out leaves one report for the end of the pass.
class DeviceWait {
public:
    static constexpr DWORD BOUND_MS = 1000;
    DWORD bufferMs = 12;

    DWORD bound() const { return stopped ? bufferMs : BOUND_MS; }
    void met() { stopped = false; }
    void ranOut() {
        if (!stopped) report = true;
        stopped = true;
    }
    template <class Ready>
    bool until(Ready ready) {
        const DWORD start = timeGetTime(), limit = bound();
        while (!ready()) {
            if (timeGetTime() - start >= limit) {
                ranOut();
                return false;
            }
            Sleep(1);
        }
        met();
        return true;
    }
    bool isStopped() const { return stopped; }
    void reset() { stopped = report = false; }
    // Throws the text once after a wait ran out.
    void reportOnce(const char* text) {
        if (!report) return;
        report = false;
        throw text;
    }

private:
    bool stopped = false;
    bool report = false;
};

// The MME buffers of one device, made once for the most buffers a device
// may have: opening a device allocates nothing.
class WaveBuffers {
public:
    static constexpr unsigned MOST = 40;
    void size(unsigned samples);  // samples of one buffer
    // The first `count` headers, zero-filled and marked done.
    void reset(unsigned count);
    WAVEHDR& operator[](unsigned i) { return headers[i]; }
    int16_t* data(unsigned i) { return samples.get() + (size_t)i * length; }
    unsigned count = 0;

private:
    std::unique_ptr<WAVEHDR[]> headers{new WAVEHDR[MOST]()};
    std::unique_ptr<int16_t[]> samples;
    unsigned length = 0;
};

// What audioOut and audioIn share: their device's settings, the numbering
// of their ports (0 the default; the MME devices; DirectSound's, for
// output; the controller's ASIO devices) and their commands.
class AudioDeviceObject : public BaseclassDevice, public AudioEnd, public StreamDevice {
public:
    int kind = MME;
    std::atomic<int> runningKind{MME};  // the kind of the open device
    AudioDeviceSettings active;         // as the MME device was opened
    AudioDeviceSettings settings;
    MMRESULT result = MMSYSERR_NOERROR;
    WaveBuffers headers;
    unsigned header = 0;
    std::atomic<uint8_t> isOpen{0};  // also set by the controller as its stream starts
    unsigned blockSamples = 0;
    unsigned deviceChannels = 0;
    unsigned port = 0;  // the number last given to setport
    DeviceWait wait;

    int numberofdevices() override;
    void devicename(unsigned index, char* out) override;
    void setport(unsigned n) override;
    // n from 0; 0 is the kind's default.
    void setbuf(int n);
    virtual void storeBuffers(unsigned count) { settings.buffers = (int32_t)count; }
    virtual unsigned defaultBuffers() const = 0;
    void streamOpen(bool open) override;

protected:
    explicit AudioDeviceObject(bool output) : output(output) {}
    // "getname", "setport", "setbuf" and "_UP"/"_DWN", which change `ports`.
    bool deviceCommand(char* text, unsigned& ports);
    const bool output;
};

class audioOut : public AudioDeviceObject {
public:
    static std::atomic<bool> instanciated;

    unsigned sampleRate = 44100;
    WAVEFORMATEX waveFormat{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEOUT handle = nullptr;
    int16_t* writeBuffer = nullptr;
    std::unique_ptr<int16_t[]> deviceBuffer;
    unsigned bufferBytes = 0;
    unsigned dsBuffers = 0;
    unsigned bufferCountCopy = 0;
    IDirectSound* directSound = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSoundBuffer* secondary = nullptr;
    DWORD writeCursor = 0;
    DWORD ringBytes = 0;
    DWORD lastWriteTime;
    bool isNT = false;
    float* asioBuffer = nullptr;
    int silencePending = 0;
    unsigned writePosition = 0;

    audioOut();  // throws while another audioOut exists
    ~audioOut() override;

    void setport(unsigned n) override;
    void open() override;
    void close() override;
    void storeBuffers(unsigned count) override;
    unsigned defaultBuffers() const override;
    void setDeviceBuffer(unsigned frames);

    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int portKind, int number) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
    bool ranInPass() const override { return !silencePending; }
    StreamWish streamWish() const override;

private:
    // The current MME buffer is the device's no longer: writeBuffer is its data.
    bool bufferHeld = false;
    std::unique_ptr<int16_t[]> dropBuffer;  // takes the samples of a block that is dropped
    void openWave();
    void openDirectSound();
    void closeDirectSound();
    void takeBuffer();
    void writeWave();
    void writeDirectSound();
};

class audioIn : public AudioDeviceObject {
public:
    static std::atomic<bool> instanciated;

    HWAVEIN handle = nullptr;
    const int16_t* readBuffer = nullptr;
    float scale = 1.0f / 32767.0f;
    const float* asioBuffer = nullptr;
    unsigned readPosition = 0;

    audioIn();  // throws while another audioIn exists
    ~audioIn() override;

    void open() override;
    void close() override;
    unsigned defaultBuffers() const override;
    void setDeviceBuffer(unsigned frames);

    bool isA_Osc() override { return true; }
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int portKind, int number) override;

    void handOver(const float* const* in, float* const* out, unsigned channels, unsigned offset) override;
    StreamWish streamWish() const override;

private:
    int reading = -1;  // the header whose data readBuffer is, given back when the next is taken
    std::unique_ptr<int16_t[]> silentBuffer;  // read while the device gives nothing
    void openWave();
    void takeBuffer();
};

// The factory's makers.
Baseclass* makeAudioOut(char* folder);
Baseclass* makeAudioIn(char* folder);

}  // namespace win
