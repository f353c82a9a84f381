// Fields of an ID3v1 / ID3v1.1 tag: the last 128 bytes of a file. Shared
// by the engine's built-in reader and the id3wrap library.
#pragma once
#include <cstdio>
#include <cstring>

// Bytes of every tag answer buffer (the file player's command buffer).
constexpr int TAG_OUT_BYTES = 2048;

namespace id3v1 {

constexpr int TAG_BYTES = 128;

inline bool isTag(const unsigned char* t) { return t[0] == 'T' && t[1] == 'A' && t[2] == 'G'; }

// A field without its trailing blanks (a full field keeps all its bytes).
inline void trimmed(const unsigned char* f, int n, char* out, int outBytes) {
    while (n > 0 && f[n - 1] == ' ') n--;
    if (n >= outBytes) n = outBytes - 1;
    memcpy(out, f, (size_t)n);
    out[n] = 0;
}

// The field named by the upper-case `name`, or the empty text. True when
// the name is one of the tag's fields.
inline bool field(const unsigned char* t, const char* name, char* out, int outBytes) {
    out[0] = 0;
    if (outBytes < 32) return false;
    const unsigned char* comment = t + 97;
    bool v11 = comment[28] == 0 && comment[29] != 0;
    if (!strcmp(name, "TITLE")) trimmed(t + 3, 30, out, outBytes);
    else if (!strcmp(name, "ARTIST")) trimmed(t + 33, 30, out, outBytes);
    else if (!strcmp(name, "ALBUM")) trimmed(t + 63, 30, out, outBytes);
    else if (!strcmp(name, "YEAR")) trimmed(t + 93, 4, out, outBytes);
    else if (!strcmp(name, "COMMENT")) {
        int n = 0;
        while (n < 30 && comment[n]) n++;
        memcpy(out, comment, (size_t)n);
        out[n] = 0;
    } else if (!strcmp(name, "TRACKNUMBER")) {
        if (v11) snprintf(out, (size_t)outBytes, "%i", comment[29]);
    } else if (!strcmp(name, "ID3VERSION")) snprintf(out, (size_t)outBytes, "%s", v11 ? "1.1" : "1.0");
    else if (!strcmp(name, "GENRE")) {
        out[0] = (char)t[127];
        out[1] = 0;
    } else return false;
    return true;
}

// Reads the tag at the end of `f`; false when the file is shorter than a
// tag or has none.
inline bool read(FILE* f, unsigned char* t) {
    if (fseek(f, -TAG_BYTES, SEEK_END) != 0) return false;
    if (fread(t, 1, TAG_BYTES, f) != (size_t)TAG_BYTES) return false;
    return isTag(t);
}

}  // namespace id3v1
