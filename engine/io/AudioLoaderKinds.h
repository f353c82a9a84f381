// The kinds of sound file that both engine forms read, as rows for the
// forms' tables of kinds, and what the kinds' sources share: little-endian
// samples, silence after the end, binding a run-time library's entries and
// the MP3 decoding that both forms' MP3 rows use.
#pragma once
#include <dlfcn.h>

#include <cstring>

#include "AudioLoader.h"

extern const audioLoaderKind audioLoaderWAV;  // the built-in reader (AudioLoaderWav.cpp)
extern const audioLoaderKind audioLoaderMP3;  // frame index built in one pass (AudioLoaderMp3.cpp)
extern const audioLoaderKind audioLoaderSnd;  // libsndfile (AudioLoaderSndfile.cpp)

namespace loaderKinds {

inline uint16_t le16(const unsigned char* b) {
    uint16_t v;
    memcpy(&v, b, 2);
    return audioLoader::flipNotBytes((unsigned short)v);
}

inline uint32_t le32(const unsigned char* b) {
    uint32_t v;
    memcpy(&v, b, 4);
    return (uint32_t)audioLoader::flipNotBytes((unsigned long)v);
}

// Frame `i` of both outputs from a frame of signed little-endian 16-bit
// samples: its first two channels, or its one channel on both.
inline void putFrame16(float** out, unsigned i, const unsigned char* frame, bool mono, float scale) {
    out[0][i] = (int16_t)le16(frame) * scale;
    out[1][i] = mono ? out[0][i] : (int16_t)le16(frame + 2) * scale;
}

// Silence on both outputs from frame `from` to the end of a block of `n`.
inline void silenceFrom(float** out, unsigned from, unsigned n) {
    if (from >= n) return;
    memset(out[0] + from, 0, (n - from) * sizeof(float));
    memset(out[1] + from, 0, (n - from) * sizeof(float));
}

// The length entry of the kinds that know their length at the open.
inline unsigned fileLengthOf(audioLoader& l) { return l.fileLength; }

inline void closeStream(audioLoader& l) {
    if (l.stream) fclose(l.stream);
    l.stream = nullptr;
}

template <class F>
void bindEntry(void* module, const char* name, F& entry) {
    entry = reinterpret_cast<F>(dlsym(module, name));
}

// ---- MP3, shared by both forms' rows (AudioLoaderMp3.cpp) ----

// The "mpglib" decoder library of `folder`, for the process.
void loadMP3Decoder(audioLoader& l, const char* folder);

// The file as a stream when the decoder is loaded and it opens; the decoder
// output is emptied.
bool openMP3Stream(audioLoader& l, const char* path);
bool startMP3Decoder(audioLoader& l);
// Decodes the first frame at byte `offset` and sets the file's fields from
// its header; false, with the file closed, when it does not decode.
bool decodeFirstMP3Frame(audioLoader& l, long offset);
// Without outputs the frames are decoded and counted only.
void readMP3(audioLoader& l, float** out);
void skipMP3(audioLoader& l);
// Decoding goes on at indexed frame k; false when it does not (a decoder
// failure closes the file).
bool resumeMP3At(audioLoader& l, unsigned k);
// The stream, the decoder's state and the frame index.
void closeMP3(audioLoader& l);

}  // namespace loaderKinds
