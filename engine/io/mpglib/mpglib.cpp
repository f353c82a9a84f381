// The MP3 decoder library over libmpg123 in feed mode. Gapless trimming is
// off and the LAME/Xing info frame decodes as an ordinary (silent) frame, so
// decoded sample n is sample n of the loader's frame index.
#include "mpglib.h"

#include <mpg123.h>

#include <cstring>
#include <mutex>

#define MPGLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::once_flag initOnce;

mpg123_handle* handleOf(mpstr* mp) { return mp ? static_cast<mpg123_handle*>(mp->decoder) : nullptr; }

bool configure(mpg123_handle* h) {
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0) != MPG123_OK) return false;
    if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK) return false;
    // Every standard rate, the stream's own channel count, 16-bit only.
    if (mpg123_format_none(h) != MPG123_OK) return false;
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; i++)
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK) return false;
    return mpg123_open_feed(h) == MPG123_OK;
}

}  // namespace

MPGLIB_EXPORT int InitMP3(mpstr* mp) {
    if (!mp) return 0;
    std::call_once(initOnce, [] { mpg123_init(); });
    memset(mp, 0, sizeof *mp);
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return 0;
    if (!configure(h)) {
        mpg123_delete(h);
        return 0;
    }
    mp->decoder = h;
    return 1;
}

MPGLIB_EXPORT void ExitMP3(mpstr* mp) {
    mpg123_handle* h = handleOf(mp);
    if (!h) return;
    mpg123_close(h);
    mpg123_delete(h);
    mp->decoder = nullptr;
}

MPGLIB_EXPORT int decodeMP3(mpstr* mp, char* in, int insize, char* out, int outsize, int* done) {
    if (done) *done = 0;
    mpg123_handle* h = handleOf(mp);
    if (!h || !out || outsize < 0) return MP3_ERR;
    if (in && insize > 0 && mpg123_feed(h, reinterpret_cast<unsigned char*>(in), (size_t)insize) != MPG123_OK)
        return MP3_ERR;
    // A format message or an empty frame comes before the next frame's
    // samples; a few rounds always reach a frame or the need for input.
    for (int round = 0; round < 64; round++) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int r = mpg123_decode_frame(h, &num, &audio, &bytes);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return MP3_ERR;
            mp->fr.stereo = channels;
            mp->fr.sampling_frequency = (int)rate;
            continue;
        }
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) return MP3_NEED_MORE;
        if (r != MPG123_OK) return MP3_ERR;
        if (bytes == 0) continue;
        if (bytes > (size_t)outsize) return MP3_ERR;
        memcpy(out, audio, bytes);
        if (done) *done = (int)bytes;
        return MP3_OK;
    }
    return MP3_ERR;
}
