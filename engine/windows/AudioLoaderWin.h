// The Windows form's part of the sound-file loader (engine/io/AudioLoader.h):
// Ogg Vorbis files as a fourth kind, tried first for every name; an MP3
// frame index that grows while the file plays (500 frames per call of the
// file player), which length, time and percentage seeks wait for; and the
// Ogg Vorbis comment tags.
#pragma once
#include "AudioLoader.h"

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

}  // namespace loaderWin
