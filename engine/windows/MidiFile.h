// Standard MIDI File writing: a file seen through a memory window, the
// writer of chunks and events over it, and midiToDisk, which records
// midiMessage values with millisecond delta times.
#pragma once
#include <cstdint>
#include <cstdio>

#include "Baseclass.h"

namespace orv {
// The millisecond clock of the MIDI-file objects: monotonic, wrapping in
// 32 bits (differences are taken unsigned). Tests may set it.
extern uint32_t (*midiFileClock)();
uint32_t monotonicMs32();
// A file name of the Windows form as this platform opens it: backslashes
// become slashes. Writes at most `size` bytes; false when it does not fit.
bool localPath(const char* name, char* out, size_t size);
// Frees the names of a MIDI-file object's list and empties its slots.
void freeNames(char** names, int slots);
}  // namespace orv

class BufferedFile {
public:
    static constexpr long WINDOW = 1024;

    char* path = nullptr;
    FILE* stream = nullptr;
    unsigned char* buffer = nullptr;
    long bufferSize = 0;
    long windowLength = 0;
    long windowStart = 0;
    bool writing = false;
    unsigned char fallback[16] = {};
    bool ownsBuffer = false;
    bool ownsStream = false;
    long fileLength = 0;

    BufferedFile() {}
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    virtual ~BufferedFile();
    // Mode 2 writes (the file made anew), mode 1 reads the whole file into
    // memory, other modes read through the window. True when a stream is open.
    virtual bool open(const char* name, FILE* given, int mode);
    virtual void close();
    virtual void error(const char* text) {}
    virtual void warning(const char* text) {}

    // `length` bytes at `offset` inside the window, or null.
    unsigned char* access(long offset, long length);
    void flush();
    long length() const { return fileLength; }
    FILE* file() const { return stream; }
};

class MidiFileWriter : public BufferedFile {
public:
    long chunkStart = -1;
    long position = 0;
    long spare = -1;
    int trackCount = 0;
    int runningStatus = -1;
    bool endWritten = false;
    uint32_t pendingDelta = 0;
    uint32_t trackTicks = 0;
    int division = 0;
    unsigned char message[4] = {};

    explicit MidiFileWriter(const char* name);
    ~MidiFileWriter() override;

    virtual void channelPrefix(unsigned char channel);
    virtual void portPrefix(unsigned char port);
    virtual void sequenceNumber(unsigned number);
    virtual void smpteOffset(unsigned rate, unsigned hours, unsigned minutes, unsigned seconds, unsigned frames,
                             unsigned fractionalFrames);
    virtual void keySignature(int sharpsOrFlats, unsigned mode);
    virtual void largePauseWarning(uint32_t ticks);

    void writeHeader(unsigned format, unsigned tracks, unsigned division);
    void startTrack();
    void endTrack();
    void addDelta(uint32_t ticks);
    void tempo(uint32_t microseconds);
    // A short message of `count` bytes (status first) after the pending
    // delta. Channel messages go byte for byte, with running status for
    // note-offs and note-ons; system messages as an escape event.
    void shortMessage(const unsigned char* bytes, int count);

private:
    void put(unsigned char b);
    void put16(unsigned v);
    void put32(uint32_t v);
    void putQuantity(uint32_t v);
    void putDelta();
    void meta(unsigned char type, const unsigned char* data, unsigned length);
};

class midiToDisk : public Baseclass {
public:
    static constexpr int FILES = 128;

    unsigned char notWritingWarned = 1;
    MidiFileWriter* writer = nullptr;
    uint32_t lastTime = 0;
    char* fileNames[FILES] = {};
    int fileCount = 1;
    unsigned char defaultNamePending = 1;

    midiToDisk();
    ~midiToDisk() override;
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void startStop(float value);
    void message(float value);
    void closeWriter();
};
