// MP3 files with the frame index built as the file plays (Windows form):
// opening costs nothing up front; length, time and percentage seeks wait
// until the index is complete. Decoding is the shared MP3 kind's.
#include <climits>
#include <new>

#include "AudioLoaderKinds.h"
#include "AudioLoaderWin.h"
#include "TagReaders.h"

using namespace loaderKinds;
using namespace loaderWin;

// ---- the index built as the file plays ----

void audioLoaderMP3Header::indexNextFrame() {
    if (complete()) return;
    char bytes[4];
    int step = 0;
    if (stream) {
        clearerr(stream);
        if (fseek(stream, scanPos, SEEK_SET) == 0 && fread(bytes, 1, 4, stream) == 4) {
            loadHeader(bytes);
            step = getFrameBytes();  // 0 unless the header is valid
        }
    }
    // An invalid header ends the index: later bytes are never indexed.
    if (step <= 0) {
        scanPos = mp3FileBytes;
        return;
    }
    uint32_t first = 0;
    if (frames.count) {
        const Frame* last = frames.data[frames.count - 1];
        first = last->firstSample + last->count;
    }
    Frame value{(uint32_t)scanPos, first, (uint32_t)getSamplesPerFrame()};
    if (poolUsed < poolSize) {
        pool[poolUsed] = value;
        frames.addElement(&pool[poolUsed++]);
    } else {
        frames.addElement(new Frame(value));
    }
    int64_t next = (int64_t)scanPos + step;
    scanPos = next > mp3FileBytes ? mp3FileBytes : (int32_t)next;
}

void audioLoaderMP3Header::reserveFrames() {
    // The same stream at the lowest bitrate, without padding.
    audioLoaderMP3Header smallest;
    smallest.header = (header & ~0x0000F200u) | 0x00001000u;
    int bytes = smallest.getFrameBytes();
    if (bytes <= 0 || pool) return;
    int64_t n = ((int64_t)mp3FileBytes - scanPos) / bytes + 1;
    if (n > MAX_RESERVED_FRAMES) n = MAX_RESERVED_FRAMES;
    pool = new (std::nothrow) Frame[(size_t)n];
    if (!pool) return;
    poolSize = (unsigned)n;
    // The list grows to its room now; emptying it keeps the room.
    for (int64_t i = 0; i <= n; i++) frames.addElement(nullptr);
    frames.removeAll();
}

void audioLoaderMP3Header::indexFrames() {
    if (complete() || !stream) return;
    long keep = ftell(stream);
    for (int i = 0; i < INDEX_STEPS && !complete(); i++) indexNextFrame();
    clearerr(stream);
    fseek(stream, keep < 0 ? 0 : keep, SEEK_SET);
}

unsigned audioLoaderMP3Header::getLength() {
    if (!complete()) throw WAIT_TEXT;
    if (!frames.count) return 0;
    const Frame* last = frames.data[frames.count - 1];
    return last->firstSample + last->count;
}

audioLoaderMP3Header::Frame* audioLoaderMP3Header::findFrame(uint32_t& sample) {
    if (!complete()) throw WAIT_TEXT;
    for (unsigned k = 0; k < frames.count; k++) {
        Frame* f = frames.data[k];
        if ((uint64_t)f->firstSample + f->count > sample) {
            sample -= f->firstSample;
            return f;
        }
    }
    throw SCROLL_TEXT;
}

// ---- the row ----

namespace {

// The index starts empty at the first frame header, which lies within
// 2048 bytes after the ID3v2 tag.
bool tryMP3(audioLoader& l, const char* path) {
    if (!openMP3Stream(l, path)) return false;
    FILE* stream = l.stream;
    l.mp3Index = new (std::nothrow) audioLoaderMP3Header();
    if (!l.mp3Index || !startMP3Decoder(l) || fseek(stream, 0, SEEK_END) != 0) {
        closeMP3(l);
        return false;
    }
    long bytes = ftell(stream);
    audioLoaderMP3Header& index = *l.mp3Index;
    index.stream = stream;
    index.mp3FileBytes = bytes < 0 ? 0 : bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
    index.scanPos = ID3V2Size(stream);
    char head[HEADER_SEARCH_BYTES];
    int n = 0;
    if (fseek(stream, index.scanPos, SEEK_SET) == 0) n = (int)fread(head, 1, sizeof head, stream);
    int at = findFirstFrame(head, n);
    if (at < 0) {
        closeMP3(l);
        return false;
    }
    index.scanPos += at;
    index.loadHeader(head + at);
    index.reserveFrames();
    return decodeFirstMP3Frame(l, index.scanPos);
}

void indexFrames(audioLoader& l) {
    if (l.mp3Index) l.mp3Index->indexFrames();
}

void completeIndex(audioLoader& l) {
    if (!l.mp3Index) return;
    while (!l.mp3Index->complete()) l.mp3Index->indexNextFrame();
}

// The end of the last frame, not stored.
unsigned lengthMP3(audioLoader& l) { return audioLoader::decodeMP3 && l.mp3Index ? l.mp3Index->getLength() : 0; }

void seekSecondsMP3(audioLoader& l, float seconds) {
    if (!l.mp3Index) return;
    uint32_t skip = framesAt(seconds * (float)l.fileRate, 1);  // in float, as the seconds arrive
    audioLoaderMP3Header::Frame* frame = l.mp3Index->findFrame(skip);
    // The frame plays from its start; the frames before the target in it
    // are decoded and dropped.
    if (!resumeMP3At(l, (unsigned)l.mp3Index->frames.indexOf(frame)) || skip == 0) return;
    unsigned keep = l.buffersize;
    l.buffersize = skip;
    l.aprocess(nullptr, nullptr);
    l.buffersize = keep;
}

void seekFractionMP3(audioLoader& l, float fraction) {
    if (!l.mp3Index || l.fileRate <= 0) return;
    unsigned length = l.mp3Index->getLength();
    l.timeSetSec((float)((double)length * fraction / l.fileRate));
}

}  // namespace

const audioLoaderKind audioLoaderMP3Progressive = {
    .fileKind = 1,
    .names = audioLoaderNames::endingIn3,
    .load = loadMP3Decoder,
    .open = tryMP3,
    .read = readMP3,
    .skip = skipMP3,
    .length = lengthMP3,
    .seekSeconds = seekSecondsMP3,
    .seekFraction = seekFractionMP3,
    .close = closeMP3,
    .playerCall = indexFrames,
    .beforeLength = completeIndex,
    .tagExtension = ".mp3",
    // The tag library answers the length too.
    .readTag = [](char* file, char* tag, char* out) { getTagMp3(file, tag, out, true); },
};
