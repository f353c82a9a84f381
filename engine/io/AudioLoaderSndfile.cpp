// Every other format that libsndfile reads, through this loader's own load
// of "Libsnd" from the program folder. Names ending in '3' are never tried.
#include <unistd.h>

#include <new>

#include "AudioLoaderKinds.h"
#include "ObjectHelpers.h"
#include "RegularFile.h"
#include "SndfileAbi.h"

using namespace loaderKinds;

namespace {

// Files with more channels are refused at the open, which bounds the size of the interleave
// buffer.
constexpr int MAX_SND_CHANNELS = 1024;

// sf_open, sf_close and sf_readf_float are required. The other two are optional: without
// sf_open_fd files are opened by path, and without sf_seek a seek does nothing.
void loadSndfile(audioLoader& l, const char* folder) {
    l.sndModule = audioLoaderLoadLibrary(folder, "Libsnd");
    if (!l.sndModule) return;
    bindEntry(l.sndModule, "sf_open", l.sf_open);
    bindEntry(l.sndModule, "sf_open_fd", l.sf_open_fd);
    bindEntry(l.sndModule, "sf_readf_float", l.sf_readf_float);
    bindEntry(l.sndModule, "sf_seek", l.sf_seek);
    bindEntry(l.sndModule, "sf_close", l.sf_close);
    if (l.sf_open && l.sf_close && l.sf_readf_float) return;
    // The entries point into the library being dropped, so they are all cleared. A null sf_open is
    // also what makes trySnd decline every file.
    dlclose(l.sndModule);
    l.sndModule = nullptr;
    l.sf_open = nullptr;
    l.sf_open_fd = nullptr;
    l.sf_readf_float = nullptr;
    l.sf_seek = nullptr;
    l.sf_close = nullptr;
}

// An open sound handle has to be closed before this, because sf_close lives in the module that is
// released here.
void releaseSndfile(audioLoader& l) {
    if (l.sndModule) dlclose(l.sndModule);
    delete[] l.interleave;
}

// The handle goes first, while its descriptor is still open. sf_open_fd was told not to close the
// descriptor, so that is done here. Calling this again does nothing, as both fields are reset.
void closeSnd(audioLoader& l) {
    if (l.sndHandle && l.sf_close) l.sf_close(l.sndHandle);
    l.sndHandle = nullptr;
    if (l.sndFd >= 0) close(l.sndFd);
    l.sndFd = -1;
}

// Room for `frames` frames of every channel; false when it cannot be had.
bool growInterleave(audioLoader& l, unsigned frames) {
    if (frames == 0) frames = 1;
    unsigned ch = l.fileChannels > 1 ? (unsigned)l.fileChannels : 2;
    size_t floats = (size_t)frames * ch;
    // The buffer only grows, and old samples are not copied, since nothing is kept in it between
    // reads. If the allocation fails, the old buffer and its frame count stay usable.
    if (floats > l.interleaveFloats) {
        float* grown = new (std::nothrow) float[floats];
        if (!grown) return false;
        delete[] l.interleave;
        l.interleave = grown;
        l.interleaveFloats = floats;
    }
    // Recomputed even without growth, because the channel count may have changed: 2048 floats hold
    // 1024 stereo frames but 341 frames of six channels.
    l.interleaveFrames = (unsigned)(l.interleaveFloats / ch);
    return true;
}

// libsndfile reads the descriptor opened and checked here.
bool trySnd(audioLoader& l, const char* path) {
    if (!l.sf_open) return false;
    int fd = orv::openRegularFile(path);
    if (fd < 0) return false;
    SfInfo info = {};
    void* h = nullptr;
    if (l.sf_open_fd) {
        h = l.sf_open_fd(fd, SFM_READ, &info, 0);
    } else {
        // Here the descriptor has served only to check the path. Setting it to -1 keeps the
        // failure branch below from closing it twice.
        close(fd);
        fd = -1;
        h = l.sf_open(path, SFM_READ, &info);
    }
    if (h && (info.channels < 1 || info.channels > MAX_SND_CHANNELS || info.samplerate <= 0)) {
        l.sf_close(h);
        h = nullptr;
    }
    if (!h) {
        if (fd >= 0) close(fd);
        return false;
    }
    l.sndHandle = h;
    l.sndFd = fd;
    l.fileChannels = info.channels;
    l.fileRate = info.samplerate;
    l.fileBits = 16;
    // A negative count becomes 0, and one beyond 32 bits is held at UINT32_MAX.
    l.fileLength = info.frames <= 0 ? 0 : info.frames > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)info.frames;
    // Mono is read straight into the output and needs no buffer. growInterleave relies on
    // fileChannels being set already.
    if (l.fileChannels > 1 && !growInterleave(l, l.buffersize)) {
        closeSnd(l);
        return false;
    }
    return true;
}

void blockSizeSnd(audioLoader& l, unsigned n) {
    // When growing fails, readSnd still works with the smaller buffer, in more passes per block.
    if (l.fileChannels > 1) growInterleave(l, n);
}

void readSnd(audioLoader& l, float** out) {
    unsigned n = l.buffersize;
    if (l.fileChannels == 1) {
        int64_t got = l.sf_readf_float(l.sndHandle, out[0], n);
        if (got < 0) got = 0;
        l.framesProduced = (int32_t)got;
        memcpy(out[1], out[0], (size_t)got * sizeof(float));
        if ((unsigned)got < n) {
            l.closeFile();
            silenceFrom(out, (unsigned)got, n);
        }
        return;
    }
    // Of more than two channels the first two play.
    unsigned ch = (unsigned)l.fileChannels, i = 0;
    while (i < n) {
        // A block larger than the buffer is read in pieces: 1024 frames through room for 341 take
        // 341, 341, 341 and 1.
        unsigned want = n - i < l.interleaveFrames ? n - i : l.interleaveFrames;
        int64_t got = want ? l.sf_readf_float(l.sndHandle, l.interleave, want) : 0;
        if (got < 0) got = 0;
        for (int64_t f = 0; f < got; f++, i++) {
            out[0][i] = l.interleave[f * ch];
            out[1][i] = l.interleave[f * ch + 1];
        }
        l.framesProduced += (int32_t)got;
        // A short read is taken as the end of the file. A want of 0 means the buffer holds no
        // whole frame; ending there keeps the loop from running forever.
        if (got < (int64_t)want || want == 0) {
            l.closeFile();
            silenceFrom(out, i, n);
            return;
        }
    }
}

// A failed seek keeps the position.
void seekToFrame(audioLoader& l, int frame) {
    if (!l.sf_seek) return;
    int64_t at = l.sf_seek(l.sndHandle, frame, SEEK_SET);
    if (at >= 0) l.playPosition = (uint32_t)at;
}

void seekSecondsSnd(audioLoader& l, float seconds) { seekToFrame(l, orv::toInt(seconds * (float)l.fileRate)); }

// Calculated in double, since a float can't hold every frame number above 16777216. An unknown
// length of 0 leads to frame 0.
void seekFractionSnd(audioLoader& l, float fraction) {
    seekToFrame(l, orv::toInt((double)l.fileLength * fraction));
}

}  // namespace

// Unlike the WAV row, this one has blockSize and unload entries, because it keeps a buffer sized
// by the block and a library reference.
const audioLoaderKind audioLoaderSnd = {
    .fileKind = 2,
    .names = audioLoaderNames::notEndingIn3,
    .load = loadSndfile,
    .unload = releaseSndfile,
    .open = trySnd,
    .read = readSnd,
    .length = fileLengthOf,
    .seekSeconds = seekSecondsSnd,
    .seekFraction = seekFractionSnd,
    .blockSize = blockSizeSnd,
    .close = closeSnd,
};
