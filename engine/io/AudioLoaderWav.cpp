// The built-in reader of plain PCM WAV files, 8 or 16 bits: the kind that
// every form tries last, and the one that plays without libsndfile.
#include "AudioLoaderKinds.h"
#include "RegularFile.h"

using namespace loaderKinds;

namespace {

// Walks the RIFF chunks by their sizes (odd sizes padded to even) and reads
// nothing beyond the end of the file; leaves the stream at the first sample.
bool readWavHeader(audioLoader& l) {
    FILE* stream = l.stream;
    long total = orv::fileBytes(stream);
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
    l.fileChannels = channels;
    l.fileRate = rate;
    l.fileBits = bits;
    l.wavBytesPerSample = bits / 8;
    l.wavOffset = bits == 8 ? 1.0f : 0.0f;
    l.wavFrameBytes = channels * l.wavBytesPerSample;
    l.fileLength = (uint32_t)(dataBytes / l.wavFrameBytes);
    l.wavFramesRead = 0;
    if (fseek(stream, (long)dataStart, SEEK_SET) != 0) return false;
    clearerr(stream);
    return true;
}

bool tryWAV(audioLoader& l, const char* path) {
    l.stream = orv::openRegularStream(path);
    if (!l.stream) return false;
    if (readWavHeader(l)) return true;
    closeStream(l);
    return false;
}

// Whole frames only; of a frame with more than two channels the first two play.
void readWAV(audioLoader& l, float** out) {
    unsigned n = l.buffersize, i = 0;
    bool mono = l.fileChannels == 1;
    unsigned perRead = sizeof l.wavScratch / (unsigned)l.wavFrameBytes;
    bool ended = false;
    while (i < n) {
        uint32_t left = l.fileLength - (uint32_t)l.wavFramesRead;
        if (left == 0) {
            ended = true;
            break;
        }
        unsigned want = n - i;
        if (want > left) want = left;
        if (want > perRead) want = perRead;
        size_t got = fread(l.wavScratch, (size_t)l.wavFrameBytes, want, l.stream);
        for (size_t f = 0; f < got; f++, i++) {
            const unsigned char* s = l.wavScratch + f * (size_t)l.wavFrameBytes;
            if (l.wavBytesPerSample == 2) {
                putFrame16(out, i, s, mono, l.sampleScale);
                continue;
            }
            // 8-bit samples are unsigned.
            out[0][i] = s[0] * l.sampleScale - l.wavOffset;
            out[1][i] = mono ? out[0][i] : s[1] * l.sampleScale - l.wavOffset;
        }
        l.wavFramesRead += (int32_t)got;
        l.framesProduced += (int32_t)got;
        if (got < want || (uint32_t)l.wavFramesRead == l.fileLength) {
            ended = true;
            break;
        }
    }
    if (ended) {
        l.closeFile();
        silenceFrom(out, i, n);
    }
}

}  // namespace

const audioLoaderKind audioLoaderWAV = {
    .fileKind = 0,
    .names = audioLoaderNames::any,
    .open = tryWAV,
    .read = readWAV,
    .length = fileLengthOf,
    .close = closeStream,
};
