// The MP3 decoder library's interface: the loader binds these three entries
// at run time from the file "mpglib" in the program folder.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { MP3_OK = 0, MP3_NEED_MORE = 1, MP3_ERR = -1 };

// The decoder's own record; the caller only keeps its storage and reads `fr`.
struct mpstr {
    struct {
        int stereo;              // channels of the stream: 1 or 2, 0 before the first frame
        int sampling_frequency;  // Hz, 0 before the first frame
    } fr;
    void* decoder;  // the decoder's private state, null while not initialised
};

// Prepares `mp`; returns 1 on success, 0 when no decoder could be made.
typedef int (*InitMP3Fn)(struct mpstr* mp);
// Releases what the decoder holds for `mp`; safe on a released record.
typedef void (*ExitMP3Fn)(struct mpstr* mp);
// Takes `insize` more bytes (none: null and 0) and decodes at most one frame
// of interleaved native-order 16-bit samples into `out`; `*done` gets the
// bytes written. MP3_OK, MP3_NEED_MORE or MP3_ERR.
typedef int (*DecodeMP3Fn)(struct mpstr* mp, char* in, int insize, char* out, int outsize, int* done);

#ifdef __cplusplus
}
#endif
