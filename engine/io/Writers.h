// Sound and table writers: the engine's own 16-bit PCM WAV writer,
// tableToDisk (a table as WAV, XML or CSV on a trigger) and audioToDisk
// (recording one or two audio inputs, through libsndfile when the program
// folder holds "Libsnd", else through the own WAV writer).
#pragma once
#include <cstdint>
#include <cstdio>

#include "Baseclass.h"
#include "Tables.h"

namespace orv {

// Longest file name the writers accept.
constexpr size_t MAX_OUTPUT_NAME = 2047;

// Creates (or empties) the file `name` for writing, as a descriptor with
// `access` (O_WRONLY or O_RDWR). Refuses an empty or over-long name, a
// symbolic link in the last place of the path and anything but a regular
// file; an existing file is emptied only once it is known to be one.
// -1 on failure.
int createOutputFile(const char* name, int access);
// The same as a binary stdio stream of `bufferBytes` (0: the default).
FILE* createOutputStream(const char* name, size_t bufferBytes = 0);

}  // namespace orv

class AudioSaver {
public:
    int32_t blockAlign = 0;
    int16_t scratch16 = 0;
    int32_t scratch32 = 0;
    FILE* wavStream = nullptr;
    int32_t wavRate = 44100;
    int32_t wavBits = 16;
    int32_t wavChannels = 1;
    int32_t wavFrames = 0;

    AudioSaver() {}
    virtual ~AudioSaver();
    AudioSaver(const AudioSaver&) = delete;
    AudioSaver& operator=(const AudioSaver&) = delete;

    // The 44-byte header from the current fields, at offset 0; the stream
    // is left just after it.
    void WriteWav();
    // Opens `name` into wavStream; false when it cannot be made.
    bool openWav(const char* name);
    void closeWav();
    // Appends `frames` frames of `channels` inputs, interleaved, each sample
    // clipped to -1 .. 1, scaled by 32767 and truncated; counts wavFrames.
    void writeFrames16(const float* const* in, unsigned channels, unsigned frames);

    static unsigned long flipNotBytes(unsigned long v);
    static unsigned short flipNotBytes(unsigned short v);

private:
    void put16(uint16_t v);
    void put32(uint32_t v);
};

class tableToDisk : public Baseclass, public AudioSaver {
public:
    int32_t saveType = 0;  // 0 WAV, 1 XML, 2 CSV
    float tableHandle = 0.0f;
    char fileName[2048];

    tableToDisk();
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    TableRef table;
    void save();
    void selectType(float value);
};

class audioToDisk : public AudioSaver, public Baseclass {
public:
    static constexpr int MAX_NAMES = 200;

    int16_t recChannels = 1;
    int16_t sampleHolder = 0;
    int16_t stopped = 1;
    char* fileNames[MAX_NAMES] = {};
    int32_t fileCount = 0;
    int32_t defaultName = 0;
    int32_t writerKind = 2;    // 2 own WAV writer, 3 libsndfile
    int32_t formatChoice = 1;  // 1 native, 2 WAV, 3 AIFF
    void* sndModule = nullptr;
    void* sndHandle = nullptr;
    void* (*sf_open)(const char* path, int mode, void* info) = nullptr;
    int64_t (*sf_writef_float)(void* handle, const float* frames, int64_t count) = nullptr;
    int (*sf_close)(void* handle) = nullptr;
    int32_t bitDepthCode = 2;  // libsndfile PCM subformat: 2, 3, 4 for 16, 24, 32 bits

    explicit audioToDisk(const char* folder);
    ~audioToDisk() override;

    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setsamplerate(unsigned rate) override { wavRate = (int32_t)rate; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void initLIBSND(char* name);
    void closeFile();

private:
    // libsndfile on a descriptor we opened ourselves, when it offers it.
    void* (*sf_open_fd)(int fd, int mode, void* info, int closeDescriptor) = nullptr;
    // Needed too: it turns clipping on for each file.
    int (*sf_command)(void* handle, int command, void* data, int size) = nullptr;
    void start(int number);
    void reset();
    void addName(const char* name);
};
