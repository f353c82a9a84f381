// The sound-file loader: one file at a time, handed out block by block as
// float samples on two channels. Each kind of file is a row of the engine
// form's table of kinds (formLoaderKinds, engine/core/EngineForm.h), tried
// in the table's order, each in its own source: plain WAV files parsed by
// the built-in reader, MP3 through the "mpglib" decoder library and every
// other format through libsndfile ("Libsnd"), both loaded at run time from
// the program folder; the Windows form adds Ogg Vorbis and its own MP3 row.
// This file's source holds the order and the playback.
#pragma once
#include <cstdint>
#include <cstdio>

#include "AudioLoaderMp3Index.h"
#include "Baseclass.h"
#include "mpglib/mpglib.h"

struct table_storage;
struct OggVorbis_File;
class audioLoader;

// Which names a kind is tried for: the last character of the name as given
// chooses between MP3 and libsndfile.
enum class audioLoaderNames { any, endingIn3, notEndingIn3 };

// One kind of sound file. Every kind has `open`, `read` and `close`; any
// other entry may be null, which does nothing (a length of 0, no tags).
// Apart from `open` and `readTag`, the loader calls a row only while a file
// of its kind is open.
struct audioLoaderKind {
    int32_t fileKind;  // the loader's fileKind while such a file is open
    audioLoaderNames names;
    // The kind's run-time library from the program folder, when the loader
    // is made; its release when the loader goes.
    void (*load)(audioLoader& l, const char* folder) = nullptr;
    void (*unload)(audioLoader& l) = nullptr;
    // Opens `path` when it is a file of this kind and sets the file's
    // fields; false, with nothing of it left open, when it is not.
    bool (*open)(audioLoader& l, const char* path) = nullptr;
    // The next `buffersize` frames into both outputs, counted in
    // framesProduced; the end of the file closes it and the rest is silence.
    void (*read)(audioLoader& l, float** out) = nullptr;
    // The same frames decoded and counted but not written: aprocess without outputs.
    void (*skip)(audioLoader& l) = nullptr;
    unsigned (*length)(audioLoader& l) = nullptr;
    void (*seekSeconds)(audioLoader& l, float seconds) = nullptr;
    void (*seekFraction)(audioLoader& l, float fraction) = nullptr;
    // Room for blocks of `n` frames, made on the command thread.
    void (*blockSize)(audioLoader& l, unsigned n) = nullptr;
    // Releases what the open file holds.
    void (*close)(audioLoader& l) = nullptr;
    // Before each call of the file player.
    void (*playerCall)(audioLoader& l) = nullptr;
    // Before the length is asked by a caller that drives no player.
    void (*beforeLength)(audioLoader& l) = nullptr;
    // The tag reader of the files whose names end in `tagExtension`.
    const char* tagExtension = nullptr;
    void (*readTag)(char* file, char* tag, char* out) = nullptr;
};

class audioLoader : public Baseclass {
public:
    static constexpr int MP3_INPUT_BYTES = MP3_PIECE_BYTES;
    static constexpr int MP3_OUTPUT_BYTES = 8192;

    int32_t fileRate = 0;
    int32_t fileBits = 0;
    uint32_t fileLength = 0;
    int32_t fileChannels = 0;
    float sampleScale = 0.0f;
    int32_t framesProduced = 0;
    int32_t fileKind = -1;  // -1 none, 0 plain WAV, 1 MP3, 2 libsndfile, 3 Ogg Vorbis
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

    // The kinds' working state.
    const audioLoaderKind* kind = nullptr;  // the row of the open file; null when none
    bool mp3Initialised = false;
    int wavFrameBytes = 0;
    size_t interleaveFloats = 0;
    unsigned char wavScratch[8192];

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
    // Room for blocks of `n` frames: grown here, never in aprocess.
    void setbuffersize(unsigned n) override;
    void timeSetSec(float seconds);
    void timeSetPerc(float fraction);
    // Called by the file player before each of its calls.
    void beforePlayerCall();
    // Before the "sample" generator asks for the length.
    void beforeLength();
};

// What else the engine forms do differently around the loader.
struct audioLoaderFormTraits {
    bool playerHelp;  // audioFromDisk has a help text
};
extern const audioLoaderFormTraits audioLoaderForm;

// Loads the run-time library `file` ("Libsnd", "mpglib") from the program
// folder, as the loader does; null when it is not there.
void* audioLoaderLoadLibrary(const char* folder, const char* file);

// The "sample" generator's reader: frames skip .. end - 1 of one channel
// of `file` (end -1: the whole file) into `t`, with the file's sample rate.
void audioLoaderReadTable(table_storage* t, const char* file, int skip, int end, int channel, const char* folder);
