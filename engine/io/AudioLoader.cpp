#include "AudioLoader.h"

#include "SndfileAbi.h"

#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "ObjectHelpers.h"
#include "RegularFile.h"
#include "Tables.h"
#include "TagReaders.h"
#include "URLcache.h"

namespace {

constexpr int MAX_SND_CHANNELS = 1024;

// Frames decoded and dropped before the target of a seek.
constexpr unsigned PRIMING_FRAMES = 3;

constexpr float SCALE_8 = 1.0f / 128.0f;
constexpr float SCALE_16 = 1.0f / 32767.0f;

void* loadFromFolder(const char* folder, const char* file) {
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", folder && *folder ? folder : ".", file);
    if (n < 0 || n >= (int)sizeof path) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void* audioLoaderLoadLibrary(const char* folder, const char* file) { return loadFromFolder(folder, file); }

namespace {

template <class F>
void bind(void* module, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(module, name));
}

uint32_t le32(const unsigned char* b) {
    uint32_t v;
    memcpy(&v, b, 4);
    return (uint32_t)audioLoader::flipNotBytes((unsigned long)v);
}
uint16_t le16(const unsigned char* b) {
    uint16_t v;
    memcpy(&v, b, 2);
    return audioLoader::flipNotBytes((unsigned short)v);
}

long fileBytes(FILE* f) {
    long keep = ftell(f);
    if (fseek(f, 0, SEEK_END) != 0) return -1;
    long total = ftell(f);
    fseek(f, keep, SEEK_SET);
    clearerr(f);
    return total;
}

// The module the decoder entries were resolved from; kept for the process.
void* mpglibEntriesModule = nullptr;

// Bitrates in kbit/s: MPEG-2/2.5 Layer III, II, I, then MPEG-1 Layer III, II, I.
const short kBitrates[2][3][16] = {
    {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}};
const int kFrequencies[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
const float kVersions[4] = {2.5f, 0.0f, 2.0f, 1.0f};
const int kSamples[8] = {0, 384, 1152, 1152, 0, 384, 1152, 576};
const char* const kModes[4] = {"Stereo", "Joint Stereo", "Dual Channel", "Single Channel"};

// Version, layer and frequency: what consecutive frames of one stream share.
constexpr uint32_t STREAM_MASK = 0xFFFE0C00u;

}  // namespace

// The first valid header in `b` that the next frame confirms (when the
// next frame lies within `n` bytes); -1 when there is none. A lone valid
// word in other data is no MP3 stream.
int findFirstFrame(const char* b, int n) {
    audioLoaderMP3Header h, next;
    for (int i = 0; i + 4 <= n; i++) {
        h.loadHeader(b + i);
        if (!h.isValidHeader()) continue;
        int j = i + h.getFrameBytes();
        if (j + 4 > n) return i;
        next.loadHeader(b + j);
        if (next.isValidHeader() && (next.header & STREAM_MASK) == (h.header & STREAM_MASK)) return i;
    }
    return -1;
}

namespace {

// The frame offset where decoding starts: the first frame after the ID3v2
// tag; -1 when the file holds none.
long firstFrameOffset(FILE* f, char* buffer, int capacity) {
    int start = ID3V2Size(f);
    if (fseek(f, start, SEEK_SET) != 0) return -1;
    clearerr(f);
    int n = (int)fread(buffer, 1, (size_t)capacity, f);
    int i = findFirstFrame(buffer, n);
    return i < 0 ? -1 : (long)start + i;
}

}  // namespace

// ---- audioLoaderMP3Header ----

audioLoaderMP3Header::audioLoaderMP3Header(FILE* stream) {
    if (!stream) return;
    long keep = ftell(stream);
    long total = fileBytes(stream);
    std::unique_ptr<char[]> buffer(new char[audioLoader::MP3_INPUT_BYTES]);
    long pos = firstFrameOffset(stream, buffer.get(), audioLoader::MP3_INPUT_BYTES);
    uint32_t samples = 0;
    while (pos >= 0 && pos < total && pos <= (long)UINT32_MAX) {
        char bytes[4];
        if (fseek(stream, pos, SEEK_SET) != 0) break;
        clearerr(stream);
        if (fread(bytes, 1, 4, stream) != 4) break;
        loadHeader(bytes);
        if (!isValidHeader()) break;
        frames.addElement(new Frame{(uint32_t)pos, samples});
        samples += (uint32_t)getSamplesPerFrame();
        pos += getFrameBytes();
    }
    fseek(stream, keep < 0 ? 0 : keep, SEEK_SET);
    clearerr(stream);
}

audioLoaderMP3Header::~audioLoaderMP3Header() {
    std::less<const Frame*> before;
    for (unsigned i = 0; i < frames.count; i++) {
        Frame* f = frames.data[i];
        if (!pool || before(f, pool) || !before(f, pool + poolSize)) delete f;
    }
    delete[] pool;
}

void audioLoaderMP3Header::loadHeader(const char* b) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(b);
    header = ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | u[3];
}

bool audioLoaderMP3Header::isValidHeader() {
    if ((header >> 21) != 0x7FF) return false;
    if (((header >> 19) & 3) == 1) return false;
    if (((header >> 17) & 3) == 0) return false;
    unsigned bitrate = (header >> 12) & 15;
    if (bitrate == 0 || bitrate == 15) return false;
    if (((header >> 10) & 3) == 3) return false;
    return (header & 3) != 2;
}

float audioLoaderMP3Header::getVersion() { return kVersions[(header >> 19) & 3]; }

int audioLoaderMP3Header::getLayer() {
    int bits = (header >> 17) & 3;
    return bits ? 4 - bits : 0;
}

int audioLoaderMP3Header::getBitrate() {
    if (!isValidHeader()) return 0;
    int mpeg1 = (header >> 19) & 1;
    return kBitrates[mpeg1][((header >> 17) & 3) - 1][(header >> 12) & 15];
}

int audioLoaderMP3Header::getFrequency() {
    if (!isValidHeader()) return 0;
    return kFrequencies[(header >> 19) & 3][(header >> 10) & 3];
}

void audioLoaderMP3Header::getMode(char* out) { strcpy(out, kModes[(header >> 6) & 3]); }

int audioLoaderMP3Header::getSamplesPerFrame() {
    if (!isValidHeader()) return 0;
    return kSamples[getLayer() + (getVersion() == 1.0f ? 0 : 4)];
}

int audioLoaderMP3Header::getFrameBytes() {
    if (!isValidHeader()) return 0;
    long bits = (long)getBitrate() * 1000;
    long frequency = getFrequency();
    int padding = (header >> 9) & 1;
    // Layer I counts in slots of four bytes.
    if (getLayer() == 1) return (int)((12 * bits / frequency + padding) * 4);
    return (int)(getSamplesPerFrame() * bits / frequency / 8 + padding);
}

uint32_t audioLoaderMP3Header::lastFrameStart() {
    return frames.count ? frames.data[frames.count - 1]->firstSample : 0;
}

// ---- audioLoader ----

void* audioLoader::hmpglibdll = nullptr;
InitMP3Fn audioLoader::InitMP3 = nullptr;
ExitMP3Fn audioLoader::ExitMP3 = nullptr;
DecodeMP3Fn audioLoader::decodeMP3 = nullptr;

unsigned long audioLoader::flipNotBytes(unsigned long v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32((uint32_t)v);
#else
    return v;
#endif
}

unsigned short audioLoader::flipNotBytes(unsigned short v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap16(v);
#else
    return v;
#endif
}

void audioLoader::unloadMP3Library() {
    if (mpglibEntriesModule) dlclose(mpglibEntriesModule);
    mpglibEntriesModule = nullptr;
    hmpglibdll = nullptr;
    InitMP3 = nullptr;
    ExitMP3 = nullptr;
    decodeMP3 = nullptr;
}

audioLoader::audioLoader(const char* folder) {
    // MP3 is available when this folder holds the decoder. The entries are
    // resolved once per process, from the first library that has all three;
    // a later load of the same file only drops its extra reference.
    void* available = nullptr;
    if (void* h = loadFromFolder(folder, "mpglib")) {
        if (!mpglibEntriesModule) {
            bind(h, "InitMP3", InitMP3);
            bind(h, "ExitMP3", ExitMP3);
            bind(h, "decodeMP3", decodeMP3);
            if (InitMP3 && ExitMP3 && decodeMP3) {
                mpglibEntriesModule = h;
            } else {
                InitMP3 = nullptr;
                ExitMP3 = nullptr;
                decodeMP3 = nullptr;
            }
        }
        if (h != mpglibEntriesModule) dlclose(h);
        available = mpglibEntriesModule;
    }
    hmpglibdll = available;
    sndModule = loadFromFolder(folder, "Libsnd");
    if (sndModule) {
        bind(sndModule, "sf_open", sf_open);
        bind(sndModule, "sf_open_fd", sf_open_fd);
        bind(sndModule, "sf_readf_float", sf_readf_float);
        bind(sndModule, "sf_seek", sf_seek);
        bind(sndModule, "sf_close", sf_close);
        if (!sf_open || !sf_close || !sf_readf_float) {
            dlclose(sndModule);
            sndModule = nullptr;
            sf_open = nullptr;
            sf_open_fd = nullptr;
            sf_readf_float = nullptr;
            sf_seek = nullptr;
            sf_close = nullptr;
        }
    }
}

audioLoader::~audioLoader() {
    closeFile();
    if (sndModule) dlclose(sndModule);
    delete[] interleave;
}

void audioLoader::setFile(const char* name, const char* who, bool mayWait) {
    closeFile();
    if (!name) name = "";
    if (!who) who = "";
    const char* cached = urlcacher.cache(name, mayWait);
    char path[PATH_MAX];
    bool havePath = cached && snprintf(path, sizeof path, "%s", cached) < (int)sizeof path;
    size_t length = strlen(name);
    bool ends3 = length > 0 && name[length - 1] == '3';
    // A FIFO or device is no sound file, whatever its name; every reader
    // below opens only regular files as well.
    struct stat st;
    bool irregular = havePath && stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    if (havePath && !irregular) {
        _setFile_tryOGG(path);
        if (fileKind < 0 && ends3) _setFile_tryMP3(path);
        if (fileKind < 0 && !ends3 && sf_open) _setFile_trySnd(path);
        if (fileKind < 0) _setFile_tryWAV(path);
    }
    if (fileKind >= 0) {
        sampleScale = fileBits == 8 ? SCALE_8 : SCALE_16;
        return;
    }
    if (ends3 && !hmpglibdll && !irregular)
        throw orv::formatText("%s:: \"mpglib\" library not found to decode file - %s", who, name);
    throw orv::formatText("%s:: sample not found or invalid - %s", who, name);
}

void audioLoader::closeStream() {
    if (stream) fclose(stream);
    stream = nullptr;
}

bool audioLoader::startMP3Decoder() {
    stopMP3Decoder();
    if (!InitMP3 || !InitMP3(&mp3State)) return false;
    mp3Initialised = true;
    return true;
}

void audioLoader::stopMP3Decoder() {
    if (mp3Initialised && ExitMP3) ExitMP3(&mp3State);
    mp3Initialised = false;
}

void audioLoader::closeFile() {
    formClose();
    closeStream();
    stopMP3Decoder();
    delete mp3Index;
    mp3Index = nullptr;
    if (sndHandle && sf_close) sf_close(sndHandle);
    sndHandle = nullptr;
    if (sndFd >= 0) close(sndFd);
    sndFd = -1;
    fileKind = -1;
    playPosition = 0;
}

bool audioLoader::_setFile_tryMP3(const char* path) {
    bool opened = false;
    if (formTryMP3(path, opened)) return opened;
    if (!hmpglibdll || !decodeMP3) return false;
    mp3Decoded = mp3ReadPos = 0;
    stream = orv::openRegularStream(path);
    if (!stream) return false;
    long first = firstFrameOffset(stream, mp3Input, MP3_INPUT_BYTES);
    if (first < 0 || !startMP3Decoder() || fseek(stream, first, SEEK_SET) != 0) {
        closeFile();
        return false;
    }
    clearerr(stream);
    int n = (int)fread(mp3Input, 1, MP3_INPUT_BYTES, stream);
    if (n <= 0 || decodeMP3(&mp3State, mp3Input, n, mp3Output, MP3_OUTPUT_BYTES, &mp3Decoded) != MP3_OK) {
        closeFile();
        return false;
    }
    audioLoaderMP3Header h;
    h.loadHeader(mp3Input);
    fileRate = h.getFrequency();
    fileChannels = mp3State.fr.stereo;  // not left from an earlier file
    fileBits = 16;
    fileLength = 0;
    fileKind = 1;
    return true;
}

// libsndfile reads the descriptor opened and checked here.
bool audioLoader::_setFile_trySnd(const char* path) {
    int fd = orv::openRegularFile(path);
    if (fd < 0) return false;
    SfInfo info = {};
    void* h = nullptr;
    if (sf_open_fd) {
        h = sf_open_fd(fd, SFM_READ, &info, 0);
    } else {
        close(fd);
        fd = -1;
        h = sf_open(path, SFM_READ, &info);
    }
    if (h && (info.channels < 1 || info.channels > MAX_SND_CHANNELS || info.samplerate <= 0)) {
        sf_close(h);
        h = nullptr;
    }
    if (!h) {
        if (fd >= 0) close(fd);
        return false;
    }
    sndHandle = h;
    sndFd = fd;
    fileKind = 2;
    fileChannels = info.channels;
    fileRate = info.samplerate;
    fileBits = 16;
    fileLength = info.frames <= 0 ? 0 : info.frames > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)info.frames;
    if (fileChannels > 1 && !growInterleave(buffersize)) {
        closeFile();
        return false;
    }
    return true;
}

bool audioLoader::growInterleave(unsigned frames) {
    if (frames == 0) frames = 1;
    unsigned ch = fileChannels > 1 ? (unsigned)fileChannels : 2;
    size_t floats = (size_t)frames * ch;
    if (floats > interleaveFloats) {
        float* grown = new (std::nothrow) float[floats];
        if (!grown) return false;
        delete[] interleave;
        interleave = grown;
        interleaveFloats = floats;
    }
    interleaveFrames = (unsigned)(interleaveFloats / ch);
    return true;
}

void audioLoader::setbuffersize(unsigned n) {
    buffersize = n;
    if (fileKind == 2 && fileChannels > 1) growInterleave(n);
}

bool audioLoader::_setFile_tryWAV(const char* path) {
    stream = orv::openRegularStream(path);
    if (!stream) return false;
    if (_setFile_tryWAV2()) {
        fileKind = 0;
        return true;
    }
    closeStream();
    return false;
}

// Walks the RIFF chunks by their sizes (odd sizes padded to even) and reads
// nothing beyond the end of the file.
bool audioLoader::_setFile_tryWAV2() {
    long total = fileBytes(stream);
    unsigned char h[16];
    if (total < 12 || fread(h, 1, 12, stream) != 12) return false;
    if (memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) return false;
    bool haveFormat = false, haveData = false;
    int channels = 0, bits = 0, rate = 0;
    long long dataStart = 0, dataBytes = 0;
    for (long long pos = 12; pos + 8 <= total;) {
        if (fseek(stream, (long)pos, SEEK_SET) != 0 || fread(h, 1, 8, stream) != 8) return false;
        long long size = le32(h + 4);
        long long body = pos + 8;
        if (!memcmp(h, "fmt ", 4)) {
            if (size < 16 || body + 16 > total || fread(h, 1, 16, stream) != 16) return false;
            if (le16(h) != 1) return false;
            channels = le16(h + 2);
            rate = (int)le32(h + 4);
            bits = le16(h + 14);
            // A rate of 0 or below would play silence or a ramp without end.
            if (channels < 1 || channels > 1000 || (bits != 8 && bits != 16) || rate <= 0) return false;
            haveFormat = true;
        } else if (!memcmp(h, "data", 4)) {
            haveData = true;
            dataStart = body;
            dataBytes = size < total - body ? size : total - body;
            if (haveFormat) break;
        }
        pos = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) return false;
    fileChannels = channels;
    fileRate = rate;
    fileBits = bits;
    wavBytesPerSample = bits / 8;
    wavOffset = bits == 8 ? 1.0f : 0.0f;
    wavFrameBytes = channels * wavBytesPerSample;
    fileLength = (uint32_t)(dataBytes / wavFrameBytes);
    wavFramesRead = 0;
    if (fseek(stream, (long)dataStart, SEEK_SET) != 0) return false;
    clearerr(stream);
    return true;
}

unsigned audioLoader::getSize() {
    unsigned size = 0;
    if (formGetSize(size)) return size;
    if (fileKind == 0 || fileKind == 2) return fileLength;
    if (fileKind == 1) {
        if (!mp3Index && !buildIndex()) return 0;
        fileLength = mp3Index->lastFrameStart();
        return fileLength;
    }
    return 0;
}

bool audioLoader::buildIndex() {
    if (mp3Index) return true;
    mp3Index = new (std::nothrow) audioLoaderMP3Header(stream);
    return mp3Index != nullptr;
}

void audioLoader::aprocess(const float** in, float** out) {
    framesProduced = 0;
    if (formProcess(out)) {
        playPosition += (uint32_t)framesProduced;
        return;
    }
    if (!out || !out[0] || !out[1]) return;
    int kind = fileKind;
    switch (kind) {
        case 0:
            processWAV(out);
            break;
        case 1:
            processMP3(out);
            break;
        case 2:
            processSnd(out);
            break;
        default:
            memset(out[0], 0, buffersize * sizeof(float));
            memset(out[1], 0, buffersize * sizeof(float));
            return;
    }
    playPosition += (uint32_t)framesProduced;
}

namespace {

// Silence from frame `from` to the end of the block.
void silenceFrom(float** out, unsigned from, unsigned n) {
    if (from >= n) return;
    memset(out[0] + from, 0, (n - from) * sizeof(float));
    memset(out[1] + from, 0, (n - from) * sizeof(float));
}

}  // namespace

// Whole frames only; of a frame with more than two channels the first two play.
void audioLoader::processWAV(float** out) {
    unsigned n = buffersize, i = 0;
    bool mono = fileChannels == 1;
    unsigned perRead = sizeof wavScratch / (unsigned)wavFrameBytes;
    bool ended = false;
    while (i < n) {
        uint32_t left = fileLength - (uint32_t)wavFramesRead;
        if (left == 0) {
            ended = true;
            break;
        }
        unsigned want = n - i;
        if (want > left) want = left;
        if (want > perRead) want = perRead;
        size_t got = fread(wavScratch, (size_t)wavFrameBytes, want, stream);
        for (size_t f = 0; f < got; f++, i++) {
            const unsigned char* s = wavScratch + f * (size_t)wavFrameBytes;
            if (wavBytesPerSample == 1) {
                out[0][i] = s[0] * sampleScale - wavOffset;
                out[1][i] = mono ? out[0][i] : s[1] * sampleScale - wavOffset;
            } else {
                out[0][i] = (int16_t)le16(s) * sampleScale;
                out[1][i] = mono ? out[0][i] : (int16_t)le16(s + 2) * sampleScale;
            }
        }
        wavFramesRead += (int32_t)got;
        framesProduced += (int32_t)got;
        if (got < want || (uint32_t)wavFramesRead == fileLength) {
            ended = true;
            break;
        }
    }
    if (ended) {
        closeFile();
        silenceFrom(out, i, n);
    }
}

bool audioLoader::nextMP3Frame() {
    mp3ReadPos = 0;
    int r = decodeMP3(&mp3State, nullptr, 0, mp3Output, MP3_OUTPUT_BYTES, &mp3Decoded);
    if (r == MP3_NEED_MORE) {
        int n = (int)fread(mp3Input, 1, MP3_INPUT_BYTES, stream);
        if (n <= 0) return false;
        r = decodeMP3(&mp3State, mp3Input, n, mp3Output, MP3_OUTPUT_BYTES, &mp3Decoded);
    }
    return r == MP3_OK && mp3Decoded > 0;
}

// Without outputs the frames are decoded and counted only.
void audioLoader::processMP3(float** out) {
    unsigned n = buffersize, i = 0;
    for (; i < n; i++) {
        if (mp3Decoded <= 2 * mp3ReadPos && !nextMP3Frame()) {
            closeFile();
            if (out) silenceFrom(out, i, n);
            return;
        }
        int16_t s;
        memcpy(&s, mp3Output + 2 * mp3ReadPos++, 2);
        float left = s * sampleScale, right = left;
        if (mp3State.fr.stereo == 2 && 2 * (mp3ReadPos + 1) <= mp3Decoded) {
            memcpy(&s, mp3Output + 2 * mp3ReadPos++, 2);
            right = s * sampleScale;
        }
        if (out) {
            out[0][i] = left;
            out[1][i] = right;
        }
        framesProduced++;
    }
}

void audioLoader::processSnd(float** out) {
    unsigned n = buffersize;
    if (fileChannels == 1) {
        int64_t got = sf_readf_float(sndHandle, out[0], n);
        if (got < 0) got = 0;
        framesProduced = (int32_t)got;
        memcpy(out[1], out[0], (size_t)got * sizeof(float));
        if ((unsigned)got < n) {
            closeFile();
            silenceFrom(out, (unsigned)got, n);
        }
        return;
    }
    // Of more than two channels the first two play.
    unsigned ch = (unsigned)fileChannels, i = 0;
    while (i < n) {
        unsigned want = n - i < interleaveFrames ? n - i : interleaveFrames;
        int64_t got = want ? sf_readf_float(sndHandle, interleave, want) : 0;
        if (got < 0) got = 0;
        for (int64_t f = 0; f < got; f++, i++) {
            out[0][i] = interleave[f * ch];
            out[1][i] = interleave[f * ch + 1];
        }
        framesProduced += (int32_t)got;
        if (got < (int64_t)want || want == 0) {
            closeFile();
            silenceFrom(out, i, n);
            return;
        }
    }
}

void audioLoader::timeSetSec(float seconds) {
    if (formTimeSetSec(seconds)) return;
    if (fileKind == 2) {
        if (!sf_seek) return;
        // A failed seek keeps the position.
        int64_t at = sf_seek(sndHandle, orv::toInt(seconds * (float)fileRate), SEEK_SET);
        if (at >= 0) playPosition = (uint32_t)at;
        return;
    }
    if (fileKind != 1) return;
    int whole = orv::toInt(seconds);
    uint64_t target = whole > 0 ? (uint64_t)whole * (uint64_t)(fileRate > 0 ? fileRate : 0) : 0;
    if (!buildIndex()) return;
    VectorPersistent<audioLoaderMP3Header::Frame*>& frames = mp3Index->frames;
    unsigned k = 0;
    while (k < frames.count && frames.data[k]->firstSample <= target) k++;
    if (k == frames.count) throw "audioFromDisk:: 5th input: the time you request is bigger than the audiofile.";
    resumeMP3At(k);
}

// Decoding starts a few frames early and drops them, so that the target
// frame has its bit reservoir and plays whole.
bool audioLoader::resumeMP3At(unsigned k) {
    VectorPersistent<audioLoaderMP3Header::Frame*>& frames = mp3Index->frames;
    unsigned prime = k > PRIMING_FRAMES ? k - PRIMING_FRAMES : 0;
    if (fseek(stream, (long)frames.data[prime]->offset, SEEK_SET) != 0) return false;
    clearerr(stream);
    int n = (int)fread(mp3Input, 1, MP3_INPUT_BYTES, stream);
    playPosition = frames.data[k]->firstSample;
    if (n <= 0 || !startMP3Decoder() ||
        decodeMP3(&mp3State, mp3Input, n, mp3Output, MP3_OUTPUT_BYTES, &mp3Decoded) != MP3_OK) {
        closeFile();
        return false;
    }
    mp3ReadPos = 0;
    if (prime == k) return true;  // the first frame: it plays as decoded
    for (unsigned f = prime + 1; f < k; f++)
        if (!nextMP3Frame()) {
            closeFile();
            return false;
        }
    mp3Decoded = 0;
    return true;
}

void audioLoader::timeSetPerc(float fraction) {
    if (formTimeSetPerc(fraction)) return;
    if (fileKind == 2) {
        if (!sf_seek) return;
        int64_t at = sf_seek(sndHandle, orv::toInt((double)fileLength * fraction), SEEK_SET);
        if (at >= 0) playPosition = (uint32_t)at;
        return;
    }
    if (fileKind != 1 || !buildIndex() || fileRate <= 0) return;
    float t = (float)mp3Index->lastFrameStart() * fraction;
    if (t != 0.0f) timeSetSec(t / (float)fileRate);
}

// ---- the "sample" generator's reader ----

void audioLoaderReadTable(table_storage* t, const char* file, int skip, int end, int channel, const char* folder) {
    std::unique_ptr<audioLoader> loader(new audioLoader(folder));
    const int block = 2048;
    loader->setbuffersize(block);
    loader->setFile(file, "table");
    loader->formBeforeLength();
    long long length = loader->getSize();
    // Decoding starts again at the beginning of an MP3 file.
    if (loader->fileKind == 1) loader->setFile(file, "table");
    long long last = end == -1 || end > length ? length : end;
    long long count = last - skip;
    if (count < 0) throw "table:: sample: your read offset is bigger than the given size or bigger than the filesize.";
    if (count > MAX_TABLE_SIZE) throw "table:: sample: not enough memory for wavetable.";
    std::unique_ptr<float[]> data(new (std::nothrow) float[count > 0 ? count : 1]());
    std::unique_ptr<float[]> blocks(new (std::nothrow) float[2 * block]);
    if (!data || !blocks) throw "table:: sample: not enough memory for wavetable.";
    float* outs[2] = {blocks.get(), blocks.get() + block};
    const float* chosen = outs[channel == 1 ? 1 : 0];
    long long position = 0, stored = 0;
    while (stored < count) {
        loader->aprocess(nullptr, outs);
        int got = loader->framesProduced;
        if (got <= 0) break;
        for (int j = 0; j < got && stored < count; j++, position++)
            if (position >= skip) data[stored++] = chosen[j];
    }
    t->data = stored > 0 ? data.release() : nullptr;
    t->size = (int)stored;
    t->samplerate = loader->fileRate;
}
