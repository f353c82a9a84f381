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
