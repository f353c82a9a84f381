// MP3 files through the "mpglib" decoder library: the decoding that both
// engine forms' MP3 rows share, and the row whose frame index of the whole
// file is built in one pass when the length or a seek first needs it.
#include <climits>
#include <functional>
#include <memory>
#include <new>

#include "AudioLoaderKinds.h"
#include "ObjectHelpers.h"
#include "RegularFile.h"
#include "TagReaders.h"

using namespace loaderKinds;

namespace {

// Frames decoded and dropped before the target of a seek.
constexpr unsigned PRIMING_FRAMES = 3;

// The module the decoder entries were resolved from; kept for the process.
void* mpglibEntriesModule = nullptr;

}  // namespace

// ---- the decoder library ----

void* audioLoader::hmpglibdll = nullptr;
InitMP3Fn audioLoader::InitMP3 = nullptr;
ExitMP3Fn audioLoader::ExitMP3 = nullptr;
DecodeMP3Fn audioLoader::decodeMP3 = nullptr;

void audioLoader::unloadMP3Library() {
    if (mpglibEntriesModule) dlclose(mpglibEntriesModule);
    mpglibEntriesModule = nullptr;
    hmpglibdll = nullptr;
    InitMP3 = nullptr;
    ExitMP3 = nullptr;
    decodeMP3 = nullptr;
}

// MP3 is available when this folder holds the decoder. The entries are
// resolved once per process, from the first library that has all three; a
// later load of the same file only drops its extra reference.
void loaderKinds::loadMP3Decoder(audioLoader&, const char* folder) {
    void* available = nullptr;
    if (void* h = audioLoaderLoadLibrary(folder, "mpglib")) {
        if (!mpglibEntriesModule) {
            bindEntry(h, "InitMP3", audioLoader::InitMP3);
            bindEntry(h, "ExitMP3", audioLoader::ExitMP3);
            bindEntry(h, "decodeMP3", audioLoader::decodeMP3);
            if (audioLoader::InitMP3 && audioLoader::ExitMP3 && audioLoader::decodeMP3) {
                mpglibEntriesModule = h;
            } else {
                audioLoader::InitMP3 = nullptr;
                audioLoader::ExitMP3 = nullptr;
                audioLoader::decodeMP3 = nullptr;
            }
        }
        if (h != mpglibEntriesModule) dlclose(h);
        available = mpglibEntriesModule;
    }
    audioLoader::hmpglibdll = available;
}

// ---- decoding, shared by both forms' rows ----

bool loaderKinds::openMP3Stream(audioLoader& l, const char* path) {
    if (!audioLoader::hmpglibdll || !audioLoader::decodeMP3) return false;
    l.mp3Decoded = l.mp3ReadPos = 0;
    l.stream = orv::openRegularStream(path);
    return l.stream != nullptr;
}

namespace {

// Hands `n` more bytes of the input buffer to the decoder (0: none) and
// decodes at most one frame into the output buffer.
int decode(audioLoader& l, int n) {
    return audioLoader::decodeMP3(&l.mp3State, n ? l.mp3Input : nullptr, n, l.mp3Output, audioLoader::MP3_OUTPUT_BYTES,
                                  &l.mp3Decoded);
}

void stopMP3Decoder(audioLoader& l) {
    if (l.mp3Initialised && audioLoader::ExitMP3) audioLoader::ExitMP3(&l.mp3State);
    l.mp3Initialised = false;
}

}  // namespace

bool loaderKinds::startMP3Decoder(audioLoader& l) {
    stopMP3Decoder(l);
    l.mp3Initialised = audioLoader::InitMP3 && audioLoader::InitMP3(&l.mp3State);
    return l.mp3Initialised;
}

void loaderKinds::closeMP3(audioLoader& l) {
    closeStream(l);
    stopMP3Decoder(l);
    delete l.mp3Index;
    l.mp3Index = nullptr;
}

bool loaderKinds::decodeFirstMP3Frame(audioLoader& l, long offset) {
    int n = 0;
    if (fseek(l.stream, offset, SEEK_SET) == 0) {
        clearerr(l.stream);
        n = (int)fread(l.mp3Input, 1, audioLoader::MP3_INPUT_BYTES, l.stream);
    }
    if (n <= 0 || decode(l, n) != MP3_OK) {
        closeMP3(l);
        return false;
    }
    audioLoaderMP3Header h;
    h.loadHeader(l.mp3Input);
    l.fileRate = h.getFrequency();
    l.fileChannels = l.mp3State.fr.stereo;  // not left from an earlier file
    l.fileBits = 16;
    l.fileLength = 0;
    return true;
}

namespace {

// Decodes the next frame into the output buffer; false at the end.
bool nextMP3Frame(audioLoader& l) {
    l.mp3ReadPos = 0;
    int r = decode(l, 0);
    if (r == MP3_NEED_MORE) {
        int n = (int)fread(l.mp3Input, 1, audioLoader::MP3_INPUT_BYTES, l.stream);
        if (n <= 0) return false;
        r = decode(l, n);
    }
    return r == MP3_OK && l.mp3Decoded > 0;
}

}  // namespace

void loaderKinds::readMP3(audioLoader& l, float** out) {
    unsigned n = l.buffersize, i = 0;
    for (; i < n; i++) {
        if (l.mp3Decoded <= 2 * l.mp3ReadPos && !nextMP3Frame(l)) {
            l.closeFile();
            if (out) silenceFrom(out, i, n);
            return;
        }
        int16_t s;
        memcpy(&s, l.mp3Output + 2 * l.mp3ReadPos++, 2);
        float left = s * l.sampleScale, right = left;
        if (l.mp3State.fr.stereo == 2 && 2 * (l.mp3ReadPos + 1) <= l.mp3Decoded) {
            memcpy(&s, l.mp3Output + 2 * l.mp3ReadPos++, 2);
            right = s * l.sampleScale;
        }
        if (out) {
            out[0][i] = left;
            out[1][i] = right;
        }
        l.framesProduced++;
    }
}

void loaderKinds::skipMP3(audioLoader& l) { readMP3(l, nullptr); }

// Decoding starts a few frames early and drops them, so that the target
// frame has its bit reservoir and plays whole.
bool loaderKinds::resumeMP3At(audioLoader& l, unsigned k) {
    VectorPersistent<audioLoaderMP3Header::Frame*>& frames = l.mp3Index->frames;
    unsigned prime = k > PRIMING_FRAMES ? k - PRIMING_FRAMES : 0;
    if (fseek(l.stream, (long)frames.data[prime]->offset, SEEK_SET) != 0) return false;
    clearerr(l.stream);
    int n = (int)fread(l.mp3Input, 1, audioLoader::MP3_INPUT_BYTES, l.stream);
    l.playPosition = frames.data[k]->firstSample;
    if (n <= 0 || !startMP3Decoder(l) || decode(l, n) != MP3_OK) {
        l.closeFile();
        return false;
    }
    l.mp3ReadPos = 0;
    if (prime == k) return true;  // the first frame: it plays as decoded
    for (unsigned f = prime + 1; f < k; f++)
        if (!nextMP3Frame(l)) {
            l.closeFile();
            return false;
        }
    l.mp3Decoded = 0;
    return true;
}

// ---- the row of the index built in one pass ----

namespace {

bool tryMP3(audioLoader& l, const char* path) {
    if (!openMP3Stream(l, path)) return false;
    long first = firstFrameOffset(l.stream, l.mp3Input, audioLoader::MP3_INPUT_BYTES);
    if (first < 0 || !startMP3Decoder(l)) {
        closeMP3(l);
        return false;
    }
    return decodeFirstMP3Frame(l, first);
}

bool buildIndex(audioLoader& l) {
    if (l.mp3Index) return true;
    l.mp3Index = new (std::nothrow) audioLoaderMP3Header(l.stream);
    return l.mp3Index != nullptr;
}

unsigned lengthMP3(audioLoader& l) {
    if (!buildIndex(l)) return 0;
    l.fileLength = l.mp3Index->lastFrameStart();
    return l.fileLength;
}

void seekSecondsMP3(audioLoader& l, float seconds) {
    int whole = orv::toInt(seconds);
    uint64_t target = whole > 0 ? (uint64_t)whole * (uint64_t)(l.fileRate > 0 ? l.fileRate : 0) : 0;
    if (!buildIndex(l)) return;
    VectorPersistent<audioLoaderMP3Header::Frame*>& frames = l.mp3Index->frames;
    unsigned k = 0;
    while (k < frames.count && frames.data[k]->firstSample <= target) k++;
    if (k == frames.count) throw "audioFromDisk:: 5th input: the time you request is bigger than the audiofile.";
    resumeMP3At(l, k);
}

void seekFractionMP3(audioLoader& l, float fraction) {
    if (!buildIndex(l) || l.fileRate <= 0) return;
    float t = (float)l.mp3Index->lastFrameStart() * fraction;
    if (t != 0.0f) l.timeSetSec(t / (float)l.fileRate);
}

}  // namespace

const audioLoaderKind audioLoaderMP3 = {
    .fileKind = 1,
    .names = audioLoaderNames::endingIn3,
    .load = loadMP3Decoder,
    .open = tryMP3,
    .read = readMP3,
    .length = lengthMP3,
    .seekSeconds = seekSecondsMP3,
    .seekFraction = seekFractionMP3,
    .close = closeMP3,
    .tagExtension = ".mp3",
    .readTag = [](char* file, char* tag, char* out) { getTagMp3(file, tag, out, false); },
};
