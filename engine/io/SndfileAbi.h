// What the engine uses of libsndfile's interface, which it loads at run
// time from the program folder ("Libsnd") instead of linking.
#pragma once
#include <cstdint>

// libsndfile's file-information record.
struct SfInfo {
    int64_t frames;
    int samplerate;
    int channels;
    int format;
    int sections;
    int seekable;
};

constexpr int SFM_READ = 0x10;
constexpr int SFM_WRITE = 0x20;
constexpr int SF_FORMAT_WAV = 0x010000;
constexpr int SF_FORMAT_AIFF = 0x020000;

// sf_command: clip samples beyond full scale when writing integer PCM
// (without it libsndfile wraps them round).
constexpr int SFC_SET_CLIPPING = 0x10C0;
constexpr int SF_TRUE = 1;
