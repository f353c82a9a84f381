/*
 * Records midiMessage values to a Standard MIDI File as they arrive. midiToDisk starts and stops
 * the recording and turns clock differences into delta times, MidiFileWriter encodes events and
 * chunks, and BufferedFile holds a stretch of the file in memory and writes it out when an access
 * falls outside it. The writer's calls have an order: writeHeader, startTrack, then addDelta
 * before each timed event, and endTrack. The track length and track count are not known at the
 * start, so they are patched later by moving position back.
 */
#include "MidiFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "MidiDevices.h"
#include "MidiObjects.h"
#include "ObjectHelpers.h"
#include "RegularFile.h"
#include "Utility.h"
#include "Writers.h"

namespace orv {

uint32_t monotonicMs32() { return (uint32_t)monotonicMs(); }
uint32_t (*midiFileClock)() = monotonicMs32;

bool localPath(const char* name, char* out, size_t size) {
    if (!name || size == 0) return false;
    size_t n = strlen(name);
    // A name of exactly size characters is refused too, because the loop below also copies the
    // terminator.
    if (n >= size) return false;
    for (size_t i = 0; i <= n; i++) out[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

void freeNames(char** names, int slots) {
    for (int i = 0; i < slots; i++) {
        free(names[i]);
        names[i] = nullptr;
    }
}

}  // namespace orv

// BufferedFile

BufferedFile::~BufferedFile() {
    BufferedFile::close();
    free(path);
}

// Opening again first drops the earlier stream, buffer and name. A stream passed as given is used
// as it is, and close lets go of it without closing it.
bool BufferedFile::open(const char* name, FILE* given, int mode) {
    close();
    free(path);
    path = name ? strdup(name) : nullptr;
    writing = mode == 2;
    windowStart = windowLength = fileLength = 0;
    if (given) {
        stream = given;
        ownsStream = false;
    } else {
        char local[orv::MAX_OUTPUT_NAME + 1];
        if (!orv::localPath(name, local, sizeof local)) return false;
        // A new file is made without following a link at its name.
        stream = writing ? orv::createOutputStream(local) : orv::openRegularStream(local);
        ownsStream = stream != nullptr;
    }
    if (!stream) return false;
    long wholeFile = 0;
    if (!writing && fseek(stream, 0, SEEK_END) == 0) {
        fileLength = ftell(stream);
        if (fileLength < 0) fileLength = 0;
        fseek(stream, 0, SEEK_SET);
        // A whole file in memory only up to a bound; a larger one goes through the window.
        if (mode == 1 && fileLength > 0 && fileLength <= (16L << 20)) wholeFile = fileLength;
    }
    bufferSize = wholeFile ? wholeFile : WINDOW;
    buffer = new (std::nothrow) unsigned char[bufferSize];
    ownsBuffer = buffer != nullptr;
    if (!buffer) {
        // Without memory for a buffer, the 16 bytes inside the object serve, and access works for
        // lengths up to 16. Clearing wholeFile keeps the read below from running past them.
        buffer = fallback;
        bufferSize = sizeof fallback;
        wholeFile = 0;
    }
    if (wholeFile) {
        windowLength = (long)fread(buffer, 1, (size_t)wholeFile, stream);
    }
    return true;
}

void BufferedFile::close() {
    // Must come first, while the stream and the buffer still exist: the window may hold bytes that
    // are not in the file yet.
    flush();
    if (stream && ownsStream && fclose(stream) != 0 && writing) error("write error (maybe disk full)");
    stream = nullptr;
    ownsStream = false;
    if (ownsBuffer) delete[] buffer;
    buffer = nullptr;
    ownsBuffer = false;
    bufferSize = windowLength = windowStart = 0;
}

// The pointer holds until the next access, which may move the window. When writing, the caller
// must fill all length bytes, since a new window is not loaded from the file.
unsigned char* BufferedFile::access(long offset, long length) {
    if (offset < 0 || length < 0 || !buffer || length > bufferSize) return nullptr;
    if (!writing) {
        if (offset > fileLength - length) return nullptr;
        if (offset < windowStart || offset + length > windowStart + windowLength) {
            if (!stream || fseek(stream, offset, SEEK_SET) != 0) return nullptr;
            // A reload starts at the requested offset and takes as much as fits: in a 3000-byte
            // file with a 1024-byte buffer, offset 2500 loads the last 500 bytes.
            long want = fileLength - offset < bufferSize ? fileLength - offset : bufferSize;
            windowStart = offset;
            windowLength = (long)fread(buffer, 1, (size_t)want, stream);
            if (length > windowLength) return nullptr;
        }
        return buffer + (offset - windowStart);
    }
    // Writing may begin at the end of the file but not beyond it, so the file grows without gaps.
    if (offset > fileLength) return nullptr;
    // A write that overlaps or directly continues the filled part just widens it in memory.
    // Anything else, such as a jump back to patch a length, flushes the window and begins a new
    // one at offset.
    if (offset >= windowStart && offset <= windowStart + windowLength && offset + length <= windowStart + bufferSize) {
        if (offset + length - windowStart > windowLength) windowLength = offset + length - windowStart;
    } else {
        flush();
        windowStart = offset;
        windowLength = length;
    }
    if (offset + length > fileLength) fileLength = offset + length;
    return buffer + (offset - windowStart);
}

void BufferedFile::flush() {
    if (!writing || !stream || windowLength <= 0) return;
    if (fseek(stream, windowStart, SEEK_SET) != 0 ||
        fwrite(buffer, 1, (size_t)windowLength, stream) != (size_t)windowLength || fflush(stream) != 0)
        error("write error (maybe disk full)");  // stdio would only tell at the close
}

// MidiFileWriter

MidiFileWriter::MidiFileWriter(const char* name) { open(name, nullptr, 2); }

MidiFileWriter::~MidiFileWriter() {
    if (trackCount > 0) {
        long back = position;
        // The track count sits at byte 10 of the header, after the 4-byte tag, the 4-byte length
        // and the 2-byte format.
        position = 10;
        put16((unsigned)trackCount);
        position = back;
    }
    if (chunkStart > 0) endTrack();
    close();
}

void MidiFileWriter::put(unsigned char b) {
    unsigned char* p = access(position, 1);
    if (!p) return;
    *p = b;
    position++;
}

void MidiFileWriter::put16(unsigned v) {
    put((unsigned char)(v >> 8));
    put((unsigned char)v);
}

void MidiFileWriter::put32(uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
}

// 7 bits a byte, most significant first; at most 4 bytes.
void MidiFileWriter::putQuantity(uint32_t v) {
    // 28 bits are what four groups of 7 can hold. 480 splits into 0x60 and 0x03 and is written as
    // 0x83 0x60; the set top bit says that another byte follows.
    v &= 0x0FFFFFFF;
    unsigned char groups[4];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n > 1) put(groups[--n] | 0x80);
    put(groups[0]);
}

void MidiFileWriter::putDelta() {
    putQuantity(pendingDelta);
    pendingDelta = 0;
}

void MidiFileWriter::meta(unsigned char type, const unsigned char* data, unsigned length) {
    putDelta();
    put(0xFF);
    // A meta event ends running status: with 0xFF stored here, the next channel message writes its
    // status byte in full.
    runningStatus = 0xFF;
    put(type);
    putQuantity(length);
    for (unsigned i = 0; i < length; i++) put(data[i]);
}

void MidiFileWriter::writeHeader(unsigned format, unsigned tracks, unsigned ticks) {
    position = 0;
    for (const char* c = "MThd"; *c; c++) put((unsigned char)*c);
    put32(6);
    put16(format);
    put16(tracks);
    put16(ticks);
    division = (int)ticks;
}

void MidiFileWriter::startTrack() {
    if (chunkStart > 0) endTrack();
    endWritten = false;
    runningStatus = -1;
    pendingDelta = 0;
    trackTicks = 0;
    // The chunk is appended at the end of the file with a length of 0, which endTrack finds again
    // through chunkStart and overwrites.
    chunkStart = fileLength;
    position = fileLength;
    for (const char* c = "MTrk"; *c; c++) put((unsigned char)*c);
    put32(0);
    trackCount++;
}

void MidiFileWriter::endTrack() {
    // chunkStart is -1 before the first track and 0 after endTrack, so a repeated call does
    // nothing. After writeHeader a real chunk starts at byte 14 or later.
    if (chunkStart <= 0) return;  // no track open
    position = fileLength;
    if (!endWritten) {
        // The end event takes the pending delta with it, so a pause after the last message is
        // kept.
        meta(0x2F, nullptr, 0);
        endWritten = true;
    }
    // The length field follows the 4-byte tag and leaves out the tag and itself: a chunk from byte
    // 14 to a file length of 40 stores 18.
    position = chunkStart + 4;
    put32((uint32_t)(fileLength - chunkStart - 8));
    position = fileLength;
    chunkStart = 0;
}

void MidiFileWriter::addDelta(uint32_t ticks) {
    if (ticks >= (1u << 24)) largePauseWarning(ticks);
    // Deltas add up until an event writes them, so several calls before one event are allowed.
    pendingDelta += ticks;
    trackTicks += ticks;
}

void MidiFileWriter::largePauseWarning(uint32_t) { warning("generating unrealistic large pause"); }

void MidiFileWriter::tempo(uint32_t microseconds) {
    const unsigned char data[3] = {(unsigned char)(microseconds >> 16), (unsigned char)(microseconds >> 8),
                                   (unsigned char)microseconds};
    meta(0x51, data, 3);
}

void MidiFileWriter::channelPrefix(unsigned char channel) { meta(0x20, &channel, 1); }

void MidiFileWriter::portPrefix(unsigned char port) { meta(0x21, &port, 1); }

void MidiFileWriter::sequenceNumber(unsigned number) {
    const unsigned char data[2] = {(unsigned char)(number >> 8), (unsigned char)number};
    meta(0x00, data, 2);
}

void MidiFileWriter::smpteOffset(unsigned rate, unsigned hours, unsigned minutes, unsigned seconds,
                                 unsigned frames, unsigned fractionalFrames) {
    // The rate goes above the five bits of the hours: rate 3 and hour 1 give 97.
    const unsigned char data[5] = {(unsigned char)(rate * 32 + (hours & 31)), (unsigned char)minutes,
                                   (unsigned char)seconds, (unsigned char)frames, (unsigned char)fractionalFrames};
    meta(0x54, data, 5);
}

void MidiFileWriter::keySignature(int sharpsOrFlats, unsigned mode) {
    const unsigned char data[2] = {(unsigned char)(signed char)sharpsOrFlats, (unsigned char)mode};
    meta(0x59, data, 2);
}

void MidiFileWriter::shortMessage(const unsigned char* bytes, int count) {
    if (count <= 0) return;
    putDelta();
    unsigned char status = bytes[0];
    if (status >= 0xF0) {
        // A system byte in a track would read as an event of another kind
        // (0xFF as a meta event): an escape event carries it unchanged.
        put(0xF7);
        runningStatus = 0xF7;
        putQuantity((uint32_t)count);
        for (int i = 0; i < count; i++) put(bytes[i]);
        return;
    }
    // A repeated status is left out for note-offs and note-ons: after 0x90 60 100, a second
    // note-on is just 62 100. From 0xA0 on it is written each time.
    if (!(status == runningStatus && status < 0xA0)) put(status);
    runningStatus = status;
    for (int i = 1; i < count; i++) put(bytes[i]);
}

// midiToDisk

namespace {
const char* const DEFAULT_MIDI_FILE = "..\\\\noname.mid";
}

midiToDisk::midiToDisk() {
    orv::setPorts(this, 0, 0, 2, 0);
    fileNames[0] = strdup(DEFAULT_MIDI_FILE);
}

midiToDisk::~midiToDisk() {
    closeWriter();
    orv::freeNames(fileNames, FILES);
}

void midiToDisk::closeWriter() {
    if (!writer) return;
    writer->endTrack();
    delete writer;  // patches the track count, closes the file
    writer = nullptr;
}

bool midiToDisk::kin(float value, unsigned port) {
    if (port == 0) startStop(value);
    else if (port == 1) message(value);
    return false;
}

void midiToDisk::startStop(float value) {
    // Arms the warning in message again. The flag starts at 1, so messages before the first use of
    // this input are dropped silently.
    notWritingWarned = 0;
    if (value == 0.0f) {
        closeWriter();
        return;
    }
    int n = orv::toInt(value);
    if (n < 1 || n - 1 >= fileCount) throw "midiToDisk:: that file number does not have a name.";
    // A start during a recording leaves it running, even with another file number; a 0 has to come
    // first to change files.
    if (writer) return;
    writer = new (std::nothrow) MidiFileWriter(fileNames[n - 1]);
    if (!writer || !writer->file()) {
        delete writer;
        writer = nullptr;
        throw "midiToDisk:: 1st input: error creating the midi file.";
    }
    writer->writeHeader(0, 0, 480);
    writer->startTrack();
    // 480000 microseconds per quarter note over 480 ticks make 1000 microseconds per tick, so
    // message can pass millisecond differences on as ticks. Changing either number breaks that.
    writer->tempo(480000);
    lastTime = orv::midiFileClock();
}

void midiToDisk::message(float value) {
    if (!writer) {
        if (notWritingWarned) return;
        notWritingWarned = 1;
        throw "midiMessage:: 1st input: one time warning: writing is not started (use the 1st input to do so).";
    }
    uint32_t now = orv::midiFileClock();
    // The time is added before the message is checked, so the pause before a refused message is
    // not lost but goes to the next event.
    writer->addDelta(now - lastTime);
    lastTime = now;
    uint32_t bits = midiBits(value);
    memcpy(writer->message, &bits, 4);
    int length = midiMessageLength(writer->message[0]);
    if (writer->message[0] < 0x80 || length <= 0) throw "Error: this isn't a valid midiMessage.";
    writer->shortMessage(writer->message, length);
}

bool midiToDisk::conversate(char* text) {
    if (!text || text[0] == '_') return false;
    if (strcmp(text, "reset") == 0) {
        orv::freeNames(fileNames, FILES);
        fileCount = 0;
        defaultNamePending = 0;
        return false;
    }
    if (fileCount >= FILES) throw "midiToDisk: can't handle more than 128 files.";
    // The default name holds slot 0 until the first name given replaces it. After "reset" the slot
    // is already empty, hence the cleared flag there.
    if (defaultNamePending) {
        free(fileNames[0]);
        fileNames[0] = nullptr;
        fileCount = 0;
        defaultNamePending = 0;
    }
    fileNames[fileCount] = strdup(text);
    if (fileNames[fileCount]) fileCount++;
    return false;
}

void midiToDisk::helptext(char* out) {
    orv::writeText(out,
                   "midiToDisk: writes midiMessages to a standard MIDI file.\n"
                   "Enter the file names by double-clicking the object.\n"
                   "Input 1: starts writing to file number 1, 2 ... or stops writing with 0.\n"
                   "Input 2: the midiMessages to write.");
}

void midiToDisk::tooltips(char* out, int kind, int port) {
    if (kind != PORT_KIN) return;
    if (port == 0) orv::writeText(out, "start/stop");
    else if (port == 1) orv::writeText(out, "midiMessage input");
}
