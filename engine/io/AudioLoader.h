// The sound-file loader: one file at a time, handed out block by block as
// float samples on two channels. Plain WAV files are parsed here, MP3 goes
// through the "mpglib" decoder library and every other format through
// libsndfile ("Libsnd"), both loaded at run time from the program folder.
#pragma once
#include <cstdint>
#include <cstdio>

#include "Baseclass.h"
#include "Containers.h"
#include "mpglib/mpglib.h"

struct table_storage;

// MPEG audio frame headers and the frame index of an MP3 file.
class audioLoaderMP3Header {
public:
    struct Frame {
        uint32_t offset;       // byte offset of the frame in the file
        uint32_t firstSample;  // first sample frame, counted from the start of the stream
    };

    VectorPersistent<Frame*> frames;
    uint32_t header = 0;  // the header word last loaded, first byte most significant

    audioLoaderMP3Header() {}
    // Builds the index of the open file; the stream position is kept.
    explicit audioLoaderMP3Header(FILE* stream);
    ~audioLoaderMP3Header();
    audioLoaderMP3Header(const audioLoaderMP3Header&) = delete;
    audioLoaderMP3Header& operator=(const audioLoaderMP3Header&) = delete;

    void loadHeader(const char* bytes);
    bool isValidHeader();
    float getVersion();
    int getLayer();      // 1, 2 or 3; 0 for the reserved layer
    int getBitrate();    // kbit/s; 0 unless the header is valid
    int getFrequency();  // Hz; 0 unless the header is valid
    void getMode(char* out);
    int getSamplesPerFrame();  // 0 unless the header is valid
    int getFrameBytes();       // the whole frame with its padding; 0 unless valid

    // The first sample frame of the last indexed frame; 0 when there is none.
    uint32_t lastFrameStart();
};

class audioLoader : public Baseclass {
public:
    static constexpr int MP3_INPUT_BYTES = 16384;
    static constexpr int MP3_OUTPUT_BYTES = 8192;

    int32_t fileRate = 0;
    int32_t fileBits = 0;
    uint32_t fileLength = 0;
    int32_t fileChannels = 0;
    float sampleScale = 0.0f;
    int32_t framesProduced = 0;
    int32_t fileKind = -1;  // -1 none, 0 plain WAV, 1 MP3, 2 libsndfile
    mpstr mp3State = {};
    audioLoaderMP3Header* mp3Index = nullptr;
    char mp3Input[MP3_INPUT_BYTES];
    char mp3Output[MP3_OUTPUT_BYTES];
    int32_t mp3Decoded = 0;
    int32_t mp3ReadPos = 0;

    void* sndModule = nullptr;
    void* sndHandle = nullptr;
    float* interleave = nullptr;
    unsigned interleaveFrames = 0;  // capacity in frames of `fileChannels` floats
    void* (*sf_open)(const char* path, int mode, void* info) = nullptr;
    int64_t (*sf_readf_float)(void* handle, float* buffer, int64_t frames) = nullptr;
    int64_t (*sf_seek)(void* handle, int64_t frame, int whence) = nullptr;
    int (*sf_close)(void* handle) = nullptr;

    FILE* stream = nullptr;
    int32_t wavFramesRead = 0;
    int32_t wavBytesPerSample = 0;
    float wavOffset = 0.0f;
    uint32_t playPosition = 0;

    // The MP3 decoder library belongs to the process.
    static void* hmpglibdll;
    static InitMP3Fn InitMP3;
    static ExitMP3Fn ExitMP3;
    static DecodeMP3Fn decodeMP3;
    // Unloads the decoder library at process exit.
    static void unloadMP3Library();

    static unsigned long flipNotBytes(unsigned long v);
    static unsigned short flipNotBytes(unsigned short v);

    explicit audioLoader(const char* folder);
    ~audioLoader() override;
    audioLoader(const audioLoader&) = delete;
    audioLoader& operator=(const audioLoader&) = delete;

    // Closes the current file and opens `name`; `who` prefixes the error texts.
    void setFile(const char* name, const char* who);
    void closeFile();
    unsigned getSize();
    void aprocess(const float** in, float** out) override;
    // Two-channel libsndfile reads need room for a block: grown here, never in aprocess.
    void setbuffersize(unsigned n) override;
    void timeSetSec(float seconds);
    void timeSetPerc(float fraction);

private:
    bool mp3Initialised = false;
    uint32_t wavDataFrames = 0;  // frames of the data chunk that the file really holds
    int wavFrameBytes = 0;
    size_t interleaveFloats = 0;
    unsigned char wavScratch[8192];

    bool _setFile_tryMP3(const char* path);
    bool _setFile_tryWAV(const char* path);
    bool _setFile_tryWAV2();
    bool _setFile_trySnd(const char* path);
    void closeStream();
    bool startMP3Decoder();
    void stopMP3Decoder();
    bool buildIndex();
    bool growInterleave(unsigned frames);
    void processWAV(float** out);
    void processMP3(float** out);
    void processSnd(float** out);
    // Decodes the next frame into the output buffer; false at the end.
    bool nextMP3Frame();
};

// Loads the run-time library `file` ("Libsnd", "mpglib") from the program
// folder, as the loader does; null when it is not there.
void* audioLoaderLoadLibrary(const char* folder, const char* file);

// The "sample" generator's reader: frames skip .. end - 1 of one channel
// of `file` (end -1: the whole file) into `t`, with the file's sample rate.
void audioLoaderReadTable(table_storage* t, const char* file, int skip, int end, int channel, const char* folder);
