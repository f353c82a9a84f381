// The Windows form's kinds of sound file, as rows of its table of kinds
// (engine/io/AudioLoader.h): Ogg Vorbis files as a fourth kind, tried first
// for every name (AudioLoaderOgg.cpp), and MP3 files whose frame index grows
// while the file plays (500 frames per call of the file player), which
// length, time and percentage seeks wait for (AudioLoaderMp3Win.cpp).
#pragma once
#include "AudioLoader.h"
#include "ObjectHelpers.h"

extern const audioLoaderKind audioLoaderOgg;
extern const audioLoaderKind audioLoaderMP3Progressive;

// Ogg Vorbis comments: one tag of an ".ogg" file; empty for other names.
void getTagOgg(char* file, char* tag, char* out);

namespace loaderWin {

constexpr const char* WAIT_TEXT = "Please wait untill the mp3-file is completely indexed";
constexpr const char* SCROLL_TEXT = "The time you are requesting to scroll to, is unavailable.";
// Index steps per call of the file player.
constexpr int INDEX_STEPS = 500;
// Bytes after the ID3v2 tag in which the first frame header must lie.
constexpr int HEADER_SEARCH_BYTES = 2048;
// Frames reserved at the open at most (hours of sound); an index beyond
// them allocates as it grows.
constexpr int64_t MAX_RESERVED_FRAMES = 1 << 20;

// Sample frames in `seconds` at `rate`; 0 for a time before the start.
inline uint32_t framesAt(double seconds, int rate) {
    int f = orv::toInt(seconds * (double)rate);
    return f > 0 ? (uint32_t)f : 0;
}

}  // namespace loaderWin
