// MPEG audio frame headers, the frame index of an MP3 file and where its
// stream starts: what the loader's MP3 kinds and the tag reader's length
// know of the stream.
#pragma once
#include <cstdint>
#include <cstdio>

#include "Containers.h"

// Compressed MP3 data is read in pieces of this many bytes.
constexpr int MP3_PIECE_BYTES = 16384;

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

    // The index built as the file plays (engine/windows/AudioLoaderMp3Win.cpp).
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

// The first valid MP3 frame header in `bytes` that the next frame confirms
// (when it lies within `n` bytes); -1 when there is none.
int findFirstFrame(const char* bytes, int n);

// The byte offset of the first frame after the ID3v2 tag, searched in the
// `capacity` bytes read there into `buffer`; -1 when they hold none.
long firstFrameOffset(FILE* f, char* buffer, int capacity);

// Bytes from the start of the file to the end of its ID3v2 tag; 0 without one.
int ID3V2Size(FILE* stream);
