// MPEG audio frame headers, the frame index of a whole MP3 file, and the
// ID3v2 tag that the stream starts after.
#include "AudioLoaderMp3Index.h"

#include <climits>
#include <cstring>
#include <functional>
#include <memory>

#include "RegularFile.h"

namespace {

// Bitrates in kbit/s: MPEG-2/2.5 Layer III, II, I, then MPEG-1 Layer III, II, I.
const short kBitrates[2][3][16] = {
    {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}}};
// Rows go by the header's two version bits and columns by its two frequency bits. Row 1 is the
// reserved version; isValidHeader refuses it, so its zeros don't reach the division in
// getFrameBytes.
const int kFrequencies[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
const float kVersions[4] = {2.5f, 0.0f, 2.0f, 1.0f};
// Indexed by layer for MPEG-1 and by layer + 4 for the other versions: Layer III is entry 3 (1152)
// in MPEG-1 and entry 7 (576) otherwise.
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
        // A candidate whose successor starts too close to the end of the buffer is accepted
        // unconfirmed, since its four header bytes can't be read here.
        if (j + 4 > n) return i;
        next.loadHeader(b + j);
        if (next.isValidHeader() && (next.header & STREAM_MASK) == (h.header & STREAM_MASK)) return i;
    }
    return -1;
}

// The stream is left behind the bytes read, so callers must seek before reading on. The result
// counts from the start of the file: a tag of 267 bytes followed directly by a frame gives 267.
long firstFrameOffset(FILE* f, char* buffer, int capacity) {
    int start = ID3V2Size(f);
    if (fseek(f, start, SEEK_SET) != 0) return -1;
    clearerr(f);
    int n = (int)fread(buffer, 1, (size_t)capacity, f);
    int i = findFirstFrame(buffer, n);
    return i < 0 ? -1 : (long)start + i;
}

// ---- audioLoaderMP3Header ----

audioLoaderMP3Header::audioLoaderMP3Header(FILE* stream) {
    if (!stream) return;
    long keep = ftell(stream);
    long total = orv::fileBytes(stream);
    std::unique_ptr<char[]> buffer(new char[MP3_PIECE_BYTES]);
    long pos = firstFrameOffset(stream, buffer.get(), MP3_PIECE_BYTES);
    uint32_t samples = 0;
    // Hops from header to header, reading four bytes per frame and no audio data. The walk ends at
    // the first word that is no valid header, so frames behind foreign data in mid-file are not
    // indexed. Offsets are stored in 32 bits, hence the upper bound. With MPEG-1 Layer III the
    // entries start at samples 0, 1152, 2304 and so on.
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

// Frames inside the pool block belong to its single allocation and must not be deleted one by one;
// those of the whole-file constructor come from separate allocations and must be. std::less is
// used because a plain < between pointers into different allocations has no guaranteed order.
audioLoaderMP3Header::~audioLoaderMP3Header() {
    std::less<const Frame*> before;
    for (unsigned i = 0; i < frames.count; i++) {
        Frame* f = frames.data[i];
        if (!pool || before(f, pool) || !before(f, pool + poolSize)) delete f;
    }
    delete[] pool;
}

// Goes through unsigned bytes, since a sign-extended 0xFF would spoil the upper bits of the word.
void audioLoaderMP3Header::loadHeader(const char* b) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(b);
    header = ((uint32_t)u[0] << 24) | ((uint32_t)u[1] << 16) | ((uint32_t)u[2] << 8) | u[3];
}

// Tests the eleven sync bits and then refuses the reserved version, layer, frequency and emphasis
// codes. Bitrate codes 0 (free format) and 15 are refused too, because the table gives no rate for
// them and no frame length could be derived.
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

// The layer bits count downwards: 3 is Layer I, 1 is Layer III.
int audioLoaderMP3Header::getLayer() {
    int bits = (header >> 17) & 3;
    return bits ? 4 - bits : 0;
}

int audioLoaderMP3Header::getBitrate() {
    if (!isValidHeader()) return 0;
    int mpeg1 = (header >> 19) & 1;
    // Example: 0xFFFB9000 has version bits 3, layer bits 1 and bitrate code 9, which selects
    // kBitrates[1][0][9], 128 kbit/s.
    return kBitrates[mpeg1][((header >> 17) & 3) - 1][(header >> 12) & 15];
}

int audioLoaderMP3Header::getFrequency() {
    if (!isValidHeader()) return 0;
    return kFrequencies[(header >> 19) & 3][(header >> 10) & 3];
}

// Needs room for 15 bytes, the longest name with its terminator. The header is not checked for
// validity.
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
    // Integer division drops the fraction, and the padding bit adds one byte. At 128 kbit/s and
    // 44100 Hz, 1152 * 128000 / 44100 / 8 gives 417 bytes, or 418 with padding.
    return (int)(getSamplesPerFrame() * bits / frequency / 8 + padding);
}

// Samples of the last frame itself are not counted: three frames of 1152 give 2304.
uint32_t audioLoaderMP3Header::lastFrameStart() {
    return frames.count ? frames.data[frames.count - 1]->firstSample : 0;
}

// Looks for the tag anywhere in the first 4096 bytes, so bytes in front of it are counted in the
// result. Moves the stream position.
int ID3V2Size(FILE* stream) {
    if (!stream || fseek(stream, 0, SEEK_SET) != 0) return 0;
    clearerr(stream);
    unsigned char b[4096];
    int n = (int)fread(b, 1, sizeof b, stream);
    if (n <= 9) return 0;
    int at = -1;
    for (int i = 0; i + 3 <= n && at < 0; i++)
        if (b[i] == 'I' && b[i + 1] == 'D' && b[i + 2] == '3') at = i;
    // The whole 10-byte header must lie within what was read.
    if (at < 0 || at + 10 > n) return 0;
    const unsigned char* h = b + at;
    // Major versions from 5 on and flag bytes with undefined low bits are taken as no tag.
    if (h[3] >= 5 || (h[5] & 0x0F) != 0) return 0;
    // The size has seven bits per byte and leaves out the 10-byte header: bytes 0, 0, 2, 1 mean 2
    // * 128 + 1 = 257, so a tag at byte 0 ends at 267. A footer, flagged by 0x10, adds 10 more.
    int size = (h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    return at + size + 10 + ((h[5] & 0x10) ? 10 : 0);
}
