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
struct OggVorbis_File;

// MPEG audio frame headers and the frame index of an MP3 file.
class audioLoaderMP3Header {
public:
    struct Frame {
        uint32_t offset;       // byte offset of the frame in the file
        uint32_t firstSample;  // first sample frame, counted from the start of the stream
        uint32_t count = 0;    // samples per frame of its header (the index built as the file plays)
    };

    VectorPersistent<Frame*> frames;
    uint32_t header = 0;  // the header word last loaded, first byte most significant

    // The index built as the file plays (Windows form): complete once
    // `scanPos` reaches `mp3FileBytes`. The whole-file constructor leaves
    // both 0, so its index counts as complete.
    int32_t mp3FileBytes = 0;
    int32_t scanPos = 0;
    FILE* stream = nullptr;  // the loader's stream, not owned
    // Its frames come from one block reserved when the file opens, so that
    // indexing on the audio thread allocates nothing.
    Frame* pool = nullptr;
    unsigned poolSize = 0;
    unsigned poolUsed = 0;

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

    // The index built as the file plays (engine/windows/AudioLoaderWin.cpp).
    bool complete() const { return scanPos >= mp3FileBytes; }
    // Room for the frames of the rest of the file, from the smallest frame
    // its first header allows.
    void reserveFrames();
    void indexNextFrame();
    // Up to 500 steps; the stream's read position is kept.
    void indexFrames();
    // The end of the last frame; throws while the index is incomplete.
    unsigned getLength();
    // The frame holding `sample`, which becomes the offset within it; throws
    // while the index is incomplete or when no indexed frame holds it.
    Frame* findFrame(uint32_t& sample);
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
    int sndFd = -1;  // the checked descriptor libsndfile reads
    float* interleave = nullptr;
    unsigned interleaveFrames = 0;  // capacity in frames of `fileChannels` floats
    void* (*sf_open)(const char* path, int mode, void* info) = nullptr;
    void* (*sf_open_fd)(int fd, int mode, void* info, int closeDescriptor) = nullptr;
    int64_t (*sf_readf_float)(void* handle, float* buffer, int64_t frames) = nullptr;
    int64_t (*sf_seek)(void* handle, int64_t frame, int whence) = nullptr;
    int (*sf_close)(void* handle) = nullptr;

    // Ogg Vorbis (Windows form): decoded 16-bit samples of the open stream.
    static constexpr int OGG_BUFFER_BYTES = 2048;
    char oggBuffer[OGG_BUFFER_BYTES];
    OggVorbis_File* oggFile = nullptr;  // null when no Ogg file is open
    int32_t oggPos = 0;                 // next 16-bit sample in oggBuffer
    int32_t oggCount = 0;               // 16-bit samples held in oggBuffer
    int32_t oggChannels = 0;            // the stream's real channel count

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

    // Closes the current file and opens `name`; `who` prefixes the error
    // texts. Only regular files open. Without `mayWait` (the audio thread) a
    // web address whose cache is busy this instant is not there yet.
    void setFile(const char* name, const char* who, bool mayWait = true);
    void closeFile();
    unsigned getSize();
    void aprocess(const float** in, float** out) override;
    // Two-channel libsndfile reads need room for a block: grown here, never in aprocess.
    void setbuffersize(unsigned n) override;
    void timeSetSec(float seconds);
    void timeSetPerc(float fraction);

    // The engine form's part of the loader, one definition per form: none in
    // the Mac form (engine/core/FormMac.cpp); Ogg Vorbis and the MP3 index
    // built as the file plays in the Windows form
    // (engine/windows/AudioLoaderWin.cpp). Each `form...` returns true when
    // it handled the call.
    bool _setFile_tryOGG(const char* path);
    // Called by the file player before each of its calls.
    void formPlayerCall();
    // Before the "sample" generator asks for the length.
    void formBeforeLength();

private:
    bool mp3Initialised = false;
    uint32_t wavDataFrames = 0;  // frames of the data chunk that the file really holds
    int wavFrameBytes = 0;
    size_t interleaveFloats = 0;
    unsigned char wavScratch[8192];

    bool _setFile_tryMP3(const char* path);
    // Decoding goes on at indexed frame k; false when it does not (a decoder
    // failure closes the file).
    bool resumeMP3At(unsigned k);
    bool formTryMP3(const char* path, bool& opened);
    void formClose();
    bool formGetSize(unsigned& size);
    bool formProcess(float** out);
    bool formTimeSetSec(float seconds);
    bool formTimeSetPerc(float fraction);
    void processOgg(float** out);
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

// What else the engine forms do differently around the loader.
struct audioLoaderFormTraits {
    bool tagLibraryLength;  // "id3wrap" also answers "META_LENGTH"
    bool playerHelp;        // audioFromDisk has a help text
};
extern const audioLoaderFormTraits audioLoaderForm;

// The first valid MP3 frame header in `bytes` that the next frame confirms
// (when it lies within `n` bytes); -1 when there is none.
int findFirstFrame(const char* bytes, int n);

// Loads the run-time library `file` ("Libsnd", "mpglib") from the program
// folder, as the loader does; null when it is not there.
void* audioLoaderLoadLibrary(const char* folder, const char* file);

// The "sample" generator's reader: frames skip .. end - 1 of one channel
// of `file` (end -1: the whole file) into `t`, with the file's sample rate.
void audioLoaderReadTable(table_storage* t, const char* file, int skip, int end, int channel, const char* folder);
