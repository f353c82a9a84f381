// Tag readers: one tag of a sound file as text. No reader throws; an
// unknown tag, file or extension gives the empty text. Outputs are bounded
// by TAG_OUT_BYTES. (ID3V2Size, the size of the ID3v2 tag at the start of
// an MP3 file, lives with the frame index.)
#pragma once
#include "AudioLoaderMp3Index.h"  // ID3V2Size
#include "id3wrap/Id3v1.h"        // TAG_OUT_BYTES

// By the extension of the file, through the tag reader of the kind of
// file that ends so in the form's table of kinds (engine/io/AudioLoader.h):
// getTagMp3 for ".mp3", the Windows form's getTagOgg for ".ogg"; anything
// else: empty.
void getTag(char* file, char* tag, char* out);
// ".mp3": through the "id3wrap" library when it loads (bare name, the
// dynamic loader's search path), the built-in ID3v1 reader otherwise and,
// unless `libraryLength`, for "META_LENGTH". `tag` is upper-cased in place.
void getTagMp3(char* file, char* tag, char* out, bool libraryLength);
void getTagMp3ID3V1(char* file, char* tag, char* out);
