/*
 * Plays and seeks Ogg Vorbis files, builds the frame index of MP3 files while they play, and reads
 * Vorbis comment tags. _setFile_tryOGG() and formTryMP3() open a file and set fileKind to 3 or 1;
 * the methods after them branch on that number. Ogg sound passes through oggBuffer, where oggPos
 * and oggCount mark the samples not yet played. The MP3 index shares its stream with the decoder
 * and grows by formPlayerCall() or formBeforeLength(); until it is complete, length and seek
 * requests throw a text.
 */
#include "AudioLoaderWin.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "ObjectHelpers.h"
#include "RegularFile.h"
#include "TagReaders.h"

using namespace loaderWin;

const audioLoaderFormTraits audioLoaderForm = {true, false};

namespace {

constexpr float OGG_SCALE = 3.051851e-5f;  // 1/32767

// Built from single bytes, so neither the host's byte order nor alignment matters: 0x34 0x12 gives
// 0x1234, and 0xFF 0xFF gives -1.
int16_t le16(const char* b) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(b);
    return (int16_t)(uint16_t)(u[0] | (u[1] << 8));
}

// Opens `path` as an Ogg Vorbis stream; null when it is none. On success
// the reader owns the file and ov_clear closes it.
OggVorbis_File* openOgg(const char* path) {
    FILE* f = orv::openRegularStream(path);
    if (!f) return nullptr;
    OggVorbis_File* vf = new (std::nothrow) OggVorbis_File();
    if (!vf) {
        fclose(f);
        return nullptr;
    }
    if (ov_open(f, vf, nullptr, 0) < 0) {
        ov_clear(vf);  // a refused open leaves the file to its caller
        delete vf;
        fclose(f);
        return nullptr;
    }
    return vf;
}

// Null is accepted because formClose() also runs when no Ogg file is open.
void closeOgg(OggVorbis_File* vf) {
    if (!vf) return;
    ov_clear(vf);
    delete vf;
}

uint32_t framesAt(double seconds, int rate) {
    int f = orv::toInt(seconds * (double)rate);
    return f > 0 ? (uint32_t)f : 0;
}

}  // namespace

// ---- the MP3 index built as the file plays ----

void audioLoaderMP3Header::indexNextFrame() {
    // One step reads the header at scanPos, appends its frame and moves scanPos to where the next
    // header should start.
    if (complete()) return;
    char bytes[4];
    int step = 0;
    if (stream) {
        // Earlier reads of the shared stream may have left its end-of-file or error flag set.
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
    // Each frame starts where the last one ended: with 1152 samples per frame, the third starts at
    // 2304.
    uint32_t first = 0;
    if (frames.count) {
        const Frame* last = frames.data[frames.count - 1];
        first = last->firstSample + last->count;
    }
    Frame value{(uint32_t)scanPos, first, (uint32_t)getSamplesPerFrame()};
    // Entries come from the reserved pool first and from the heap once it is used up. The pool is
    // never moved, so the pointers in the list stay valid.
    if (poolUsed < poolSize) {
        pool[poolUsed] = value;
        frames.addElement(&pool[poolUsed++]);
    } else {
        frames.addElement(new Frame(value));
    }
    // Summed in 64 bits so that a position near the 32-bit limit cannot overflow; a last frame cut
    // short by the file's end stops at the file size.
    int64_t next = (int64_t)scanPos + step;
    scanPos = next > mp3FileBytes ? mp3FileBytes : (int32_t)next;
}

void audioLoaderMP3Header::reserveFrames() {
    // The same stream at the lowest bitrate, without padding.
    audioLoaderMP3Header smallest;
    // The mask clears the four bitrate bits and the padding bit, then sets bitrate index 1:
    // 0xFFFB9200 becomes 0xFFFB1000.
    smallest.header = (header & ~0x0000F200u) | 0x00001000u;
    int bytes = smallest.getFrameBytes();
    if (bytes <= 0 || pool) return;
    // The smallest frame size gives the highest likely count: 1,040,000 bytes left at 104 bytes a
    // frame reserve 10,001 entries.
    int64_t n = ((int64_t)mp3FileBytes - scanPos) / bytes + 1;
    if (n > MAX_RESERVED_FRAMES) n = MAX_RESERVED_FRAMES;
    pool = new (std::nothrow) Frame[(size_t)n];
    // Without a pool, indexNextFrame() still works, with one allocation per frame.
    if (!pool) return;
    poolSize = (unsigned)n;
    // The list grows to its room now; emptying it keeps the room.
    for (int64_t i = 0; i <= n; i++) frames.addElement(nullptr);
    frames.removeAll();
}

void audioLoaderMP3Header::indexFrames() {
    if (complete() || !stream) return;
    // The decoder reads on from this position, so it is put back after the index has moved the
    // stream.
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

// Takes `sample` as a position in the file and leaves it as the offset within the returned frame.
// With frames of 1152 samples, 3000 finds the frame starting at 2304 and becomes 696. A position
// past the last frame throws.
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

// ---- the loader ----

bool audioLoader::_setFile_tryOGG(const char* path) {
    OggVorbis_File* vf = openOgg(path);
    if (!vf) return false;
    vorbis_info* vi = ov_info(vf, -1);
    // vi->rate is a long; one above INT_MAX would not survive the cast to int32_t below.
    if (!vi || vi->channels < 1 || vi->rate <= 0 || vi->rate > INT_MAX) {
        closeOgg(vf);
        return false;
    }
    oggFile = vf;
    oggChannels = vi->channels;
    // Mono is reported as two channels, matching processOgg(), which copies it to both outputs.
    fileChannels = oggChannels > 2 ? oggChannels : 2;
    fileRate = (int32_t)vi->rate;
    fileBits = 16;
    // The low 32 bits; an unknown length (negative) is 0.
    ogg_int64_t total = ov_pcm_total(vf, -1);
    fileLength = total > 0 ? (uint32_t)total : 0;
    fileKind = 3;
    oggPos = oggCount = 0;
    return true;
}

void audioLoader::formClose() {
    closeOgg(oggFile);
    oggFile = nullptr;
    oggPos = oggCount = 0;
}

// Returns true on every path; only `opened` tells whether the file plays as MP3. The file's fields
// are set after a first successful decode.
bool audioLoader::formTryMP3(const char* path, bool& opened) {
    opened = false;
    if (!hmpglibdll || !decodeMP3) return true;
    mp3Decoded = mp3ReadPos = 0;
    stream = orv::openRegularStream(path);
    if (!stream) return true;
    mp3Index = new (std::nothrow) audioLoaderMP3Header();
    if (!mp3Index || !startMP3Decoder() || fseek(stream, 0, SEEK_END) != 0) {
        closeFile();
        return true;
    }
    long bytes = ftell(stream);
    audioLoaderMP3Header& index = *mp3Index;
    index.stream = stream;
    // The index keeps its positions in 32 bits, so a larger file is indexed only up to INT32_MAX
    // bytes.
    index.mp3FileBytes = bytes < 0 ? 0 : bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
    index.scanPos = ID3V2Size(stream);
    // The first frame header lies within 2048 bytes after the ID3v2 tag.
    char head[HEADER_SEARCH_BYTES];
    int n = 0;
    if (fseek(stream, index.scanPos, SEEK_SET) == 0) n = (int)fread(head, 1, sizeof head, stream);
    int at = findFirstFrame(head, n);
    if (at < 0) {
        closeFile();
        return true;
    }
    // scanPos and the header must both be set before reserveFrames(), which estimates the frame
    // count from them.
    index.scanPos += at;
    index.loadHeader(head + at);
    index.reserveFrames();
    clearerr(stream);
    // The first decode starts exactly at the first frame header; the channel count below is read
    // from the decoder's state after it.
    n = fseek(stream, index.scanPos, SEEK_SET) == 0 ? (int)fread(mp3Input, 1, MP3_INPUT_BYTES, stream) : 0;
    if (n <= 0 || decodeMP3(&mp3State, mp3Input, n, mp3Output, MP3_OUTPUT_BYTES, &mp3Decoded) != MP3_OK) {
        closeFile();
        return true;
    }
    fileRate = index.getFrequency();
    fileChannels = mp3State.fr.stereo;
    fileBits = 16;
    // The length is not known yet; formGetSize() takes it from the index instead.
    fileLength = 0;
    fileKind = 1;
    opened = true;
    return true;
}

void audioLoader::formPlayerCall() {
    if (mp3Index) mp3Index->indexFrames();
}

void audioLoader::formBeforeLength() {
    // Finishes the index in one go, so that a getLength() after it does not throw.
    if (fileKind != 1 || !mp3Index) return;
    while (!mp3Index->complete()) mp3Index->indexNextFrame();
}

// False means the kind is not handled here and `size` is untouched. For MP3 the call can throw
// while the index is incomplete.
bool audioLoader::formGetSize(unsigned& size) {
    if (fileKind == 3) {
        size = fileLength;
        return true;
    }
    if (fileKind != 1) return false;
    size = decodeMP3 && mp3Index ? mp3Index->getLength() : 0;
    return true;
}

bool audioLoader::formProcess(float** out) {
    if (fileKind == 3) {
        if (out && out[0] && out[1]) processOgg(out);
        return true;
    }
    // MP3 is handled here only without outputs, as when a seek decodes sound to drop it; with
    // outputs the result is false.
    if (fileKind == 1 && !out) {
        processMP3(nullptr);
        return true;
    }
    return false;
}

// Whole frames from the decoded pieces; of more than two channels the first two play.
void audioLoader::processOgg(float** out) {
    unsigned n = buffersize;
    for (unsigned i = 0; i < n; i++) {
        // oggPos and oggCount count 16-bit samples, not bytes or frames: 4096 decoded stereo bytes
        // are 2048 samples, or 1024 frames.
        while (oggCount - oggPos < oggChannels) {
            int section = 0;
            long got = ov_read(oggFile, oggBuffer, OGG_BUFFER_BYTES, 0, 2, 1, &section);
            // Zero is the end of the stream and a negative result an error; both close the file
            // and silence the rest of the block.
            if (got <= 0) {
                closeFile();
                memset(out[0] + i, 0, (n - i) * sizeof(float));
                memset(out[1] + i, 0, (n - i) * sizeof(float));
                return;
            }
            oggPos = 0;
            oggCount = (int32_t)(got / 2);
        }
        const char* frame = oggBuffer + 2 * oggPos;
        out[0][i] = le16(frame) * OGG_SCALE;
        out[1][i] = oggChannels > 1 ? le16(frame + 2) * OGG_SCALE : out[0][i];
        oggPos += oggChannels;
        framesProduced++;
    }
}

bool audioLoader::formTimeSetSec(float seconds) {
    if (fileKind == 3) {
        // Samples decoded before the seek never play after it.
        if (ov_time_seek(oggFile, seconds) == 0) oggPos = oggCount = 0;
        // Read back from the reader, so the position stays true even when the seek was refused.
        playPosition = framesAt(ov_time_tell(oggFile), fileRate);
        return true;
    }
    if (fileKind != 1) return false;
    if (!mp3Index) return true;
    uint32_t skip = framesAt(seconds * (float)fileRate, 1);  // in float, as the seconds arrive
    // Throws before anything has changed if the index is incomplete or the time lies past the end;
    // otherwise `skip` is now the offset within the frame.
    audioLoaderMP3Header::Frame* frame = mp3Index->findFrame(skip);
    // The frame plays from its start; the frames before the target in it
    // are decoded and dropped.
    if (!resumeMP3At((unsigned)mp3Index->frames.indexOf(frame)) || skip == 0) return true;
    unsigned keep = buffersize;
    // buffersize is borrowed so that aprocess() runs over exactly `skip` frames without output;
    // left unrestored, it would change the length of later blocks.
    buffersize = skip;
    aprocess(nullptr, nullptr);
    buffersize = keep;
    return true;
}

bool audioLoader::formTimeSetPerc(float fraction) {
    if (fileKind == 3) {
        // The fraction runs from 0 to 1, not to 100: 0.5 of 88200 frames seeks to frame 44100.
        if (ov_pcm_seek(oggFile, orv::toInt((double)fileLength * fraction)) == 0) oggPos = oggCount = 0;
        playPosition = framesAt(ov_time_tell(oggFile), fileRate);
        return true;
    }
    if (fileKind != 1) return false;
    if (!mp3Index || fileRate <= 0) return true;
    unsigned length = mp3Index->getLength();
    timeSetSec((float)((double)length * fraction / fileRate));
    return true;
}

// ---- Ogg Vorbis comment tags ----

void getTagOgg(char* file, char* tag, char* out) {
    if (!out) return;
    // Emptied first, so each later early return leaves an empty text.
    out[0] = 0;
    if (!file || !tag) return;
    size_t n = strlen(file);
    if (n < 4 || strcmp(file + n - 4, ".ogg") != 0) return;
    OggVorbis_File* vf = openOgg(file);
    if (!vf) return;
    if (strcmp(tag, "META_LENGTH") == 0) {
        ogg_int64_t total = ov_pcm_total(vf, -1);
        snprintf(out, TAG_OUT_BYTES, "%i", total > 0 ? (int)total : 0);
    } else {
        // Overwrites the caller's text, which must be writable; "Date" with its terminator takes
        // the same five bytes as "year".
        if (strcmp(tag, "year") == 0) memcpy(tag, "Date", 5);
        size_t length = strlen(tag);
        vorbis_comment* vc = ov_comment(vf, -1);
        for (int i = 0; vc && i < vc->comments; i++) {
            const char* c = vc->user_comments[i];
            int size = vc->comment_lengths[i];
            // The whole name, then its "=": "ART" is no name of "ARTIST=...".
            if (!c || size < 0 || (size_t)size <= length || c[length] != '=' || strncasecmp(c, tag, length) != 0)
                continue;
            // The value's length comes from the comment's size, not from a terminator:
            // "ARTIST=Abc" has 10 bytes, less 6 for the name and 1 for "=", which leaves 3. The
            // first match wins.
            snprintf(out, TAG_OUT_BYTES, "%.*s", size - (int)length - 1, c + length + 1);
            break;
        }
    }
    closeOgg(vf);
}
