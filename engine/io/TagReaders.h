// Tag readers: one tag of a sound file as text, and the size of the ID3v2
// tag at the start of an MP3 file. No reader throws; an unknown tag, file
// or extension gives the empty text. Outputs are bounded by TAG_OUT_BYTES.
#pragma once
#include <cstdio>

#include "id3wrap/Id3v1.h"  // TAG_OUT_BYTES

// By extension: ".mp3" through the "id3wrap" library when it loads (bare
// name, the dynamic loader's search path) and the built-in ID3v1 reader
// otherwise and for "META_LENGTH" (the Windows form asks the library for
// that too); ".ogg" through getTagOgg; anything else: empty.
// `tag` is upper-cased in place.
void getTag(char* file, char* tag, char* out);
void getTagMp3ID3V1(char* file, char* tag, char* out);
// Bytes from the start of the file to the end of its ID3v2 tag; 0 without one.
int ID3V2Size(FILE* stream);
// Ogg Vorbis comments: one definition per engine form (the Mac form answers empty).
void getTagOgg(char* file, char* tag, char* out);
