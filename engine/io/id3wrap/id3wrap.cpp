// The tag library "id3wrap": getTag(file, upper-case tag name, out) answers
// from the ID3v2 tag (versions 2.2 to 2.4) at the start of the file, and
// from its ID3v1 tag for what the ID3v2 tag lacks. `out` holds
// TAG_OUT_BYTES bytes; nothing is read beyond what the file holds.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "Id3v1.h"
#include "RegularFile.h"

namespace {

// A synchsafe size can reach 256 MiB, so this caps the allocation; a larger ID3v2 tag is passed
// over and the ID3v1 tag is tried instead.
constexpr long MAX_TAG_BYTES = 16L << 20;

// Bounded text sink: `capacity` includes the terminator and `length` does not. Each put leaves the
// text terminated, and bytes that no longer fit are dropped.
struct Output {
    char* text;
    int capacity;
    int length = 0;
    void put(unsigned char c) {
        if (length + 1 < capacity) text[length++] = (char)c;
        text[length] = 0;
    }
    // Appends one code point as UTF-8, for example 0xE9 as C3 A9. Each multi-byte branch first
    // checks room for the whole sequence plus the terminator, so a full buffer never ends in part
    // of a character.
    void putCode(unsigned code) {
        if (code < 0x80) {
            put((unsigned char)code);
        } else if (code < 0x800) {
            if (length + 3 > capacity) return;
            put((unsigned char)(0xC0 | (code >> 6)));
            put((unsigned char)(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            if (length + 4 > capacity) return;
            put((unsigned char)(0xE0 | (code >> 12)));
            put((unsigned char)(0x80 | ((code >> 6) & 0x3F)));
            put((unsigned char)(0x80 | (code & 0x3F)));
        } else {
            if (length + 5 > capacity) return;
            put((unsigned char)(0xF0 | (code >> 18)));
            put((unsigned char)(0x80 | ((code >> 12) & 0x3F)));
            put((unsigned char)(0x80 | ((code >> 6) & 0x3F)));
            put((unsigned char)(0x80 | (code & 0x3F)));
        }
    }
};

// Length of the first string of encoding `enc` in b[0..n), without its terminator.
long stringBytes(const unsigned char* b, long n, int enc) {
    // UTF-16 is scanned in pairs, because one zero byte is half of an ordinary character: 41 00 is
    // "A", and only 00 00 at an even offset ends the string.
    if (enc == 1 || enc == 2) {
        long i = 0;
        while (i + 1 < n && (b[i] || b[i + 1])) i += 2;
        return i;
    }
    long i = 0;
    while (i < n && b[i]) i++;
    return i;
}

long terminatorBytes(int enc) { return enc == 1 || enc == 2 ? 2 : 1; }

// The first string of b[0..n) in encoding `enc`, as UTF-8.
void decodeText(const unsigned char* b, long n, int enc, Output& out) {
    n = stringBytes(b, n, enc);
    if (enc == 0) {
        // Latin-1 byte values are code points, so bytes from 0x80 up become two UTF-8 bytes;
        // encoding 3 is UTF-8 already and is copied unchanged.
        for (long i = 0; i < n; i++) out.putCode(b[i]);
    } else if (enc == 3) {
        for (long i = 0; i < n; i++) out.put(b[i]);
    } else if (enc == 1 || enc == 2) {
        // Encoding 2 is big-endian without a byte order mark. Encoding 1 follows its mark, which
        // is skipped, and is read as little-endian when there is none.
        bool big = enc == 2;
        long i = 0;
        if (enc == 1 && n >= 2) {
            if (b[0] == 0xFE && b[1] == 0xFF) big = true, i = 2;
            else if (b[0] == 0xFF && b[1] == 0xFE) i = 2;
        }
        for (; i + 1 < n; i += 2) {
            unsigned u = big ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i];
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
                unsigned l = big ? (b[i + 2] << 8) | b[i + 3] : (b[i + 3] << 8) | b[i + 2];
                if (l >= 0xDC00 && l < 0xE000) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. The extra step of 2 passes over the low half.
                    out.putCode(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A surrogate without its partner has no valid UTF-8 form, so it becomes a question
            // mark.
            if (u >= 0xD800 && u < 0xE000) u = '?';
            out.putCode(u);
        }
    }
}

// Removes the 0x00 that unsynchronisation puts after every 0xFF.
long resync(unsigned char* b, long n) {
    // Works in place, since the write index never overtakes the read index. FF 00 00 becomes FF
    // 00: only the first zero after FF goes. The caller must use the returned, possibly shorter,
    // length.
    long w = 0;
    for (long r = 0; r < n; r++) {
        b[w++] = b[r];
        if (b[r] == 0xFF && r + 1 < n && b[r + 1] == 0) r++;
    }
    return w;
}

// Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257.
long synchsafe(const unsigned char* b) { return ((long)b[0] << 21) | ((long)b[1] << 14) | ((long)b[2] << 7) | b[3]; }
long be32(const unsigned char* b) { return ((long)b[0] << 24) | ((long)b[1] << 16) | ((long)b[2] << 8) | b[3]; }

struct Wanted {
    const char* name;
    const char* v22;
    const char* v23;  // and 2.4
    const char* v24;  // 2.4 only, or null
};
// ID3VERSION is answered before this table is searched; any other name not listed here goes to the
// ID3v1 reader.
const Wanted kFrames[] = {
    {"TITLE", "TT2", "TIT2", nullptr},  {"ARTIST", "TP1", "TPE1", nullptr}, {"ALBUM", "TAL", "TALB", nullptr},
    {"YEAR", "TYE", "TYER", "TDRC"},    {"COMMENT", "COM", "COMM", nullptr}, {"TRACKNUMBER", "TRK", "TRCK", nullptr},
    {"GENRE", "TCO", "TCON", nullptr},
};

// The frame body's text as the answer for `w`.
void answer(const Wanted& w, const unsigned char* body, long n, Output& out) {
    if (n < 1) return;
    int enc = body[0];
    // Encodings above 3 are not defined; returning with `out` empty makes the caller report no
    // value.
    if (enc > 3) return;
    const unsigned char* text = body + 1;
    long left = n - 1;
    if (!strcmp(w.name, "COMMENT")) {
        // Language, short description, then the text.
        if (left < 3) return;
        text += 3;
        left -= 3;
        // The description ends with a terminator of its own encoding, one or two bytes wide. With
        // encoding 0, "eng", 00, "Hi", the skip is 0 + 1 and "Hi" is left. If the terminator is
        // missing, the skip exceeds what is left and there is no answer.
        long skip = stringBytes(text, left, enc) + terminatorBytes(enc);
        if (skip > left) return;
        text += skip;
        left -= skip;
    }
    decodeText(text, left, enc, out);
    if (!strcmp(w.name, "TRACKNUMBER")) {
        // "3/12", track and total, becomes "3".
        char* slash = strchr(out.text, '/');
        if (slash) *slash = 0;
    } else if (!strcmp(w.name, "YEAR") && out.length > 4) {
        // A 2.4 timestamp such as "2004-05-01" is cut to its year.
        out.text[4] = 0;
    }
}

// Answers from the ID3v2 tag at the start of `f`; false when it has no value.
bool fromId3v2(FILE* f, const char* tag, Output& out) {
    unsigned char h[10];
    if (fseek(f, 0, SEEK_SET) != 0 || fread(h, 1, 10, f) != 10) return false;
    if (memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4) return false;
    // Size bytes carry seven bits each, so a set top bit means this is no valid tag header.
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
    int major = h[3];
    if (!strcmp(tag, "ID3VERSION")) {
        snprintf(out.text, (size_t)out.capacity, "2.%d.%d", major, h[4]);
        return true;
    }
    const Wanted* w = nullptr;
    for (const Wanted& c : kFrames)
        if (!strcmp(c.name, tag)) w = &c;
    if (!w) return false;
    long size = synchsafe(h + 6);
    if (size > MAX_TAG_BYTES) return false;
    // The size comes from the file, so a failed allocation is reported as no value instead of
    // throwing through the C entry point. At least one byte is requested, even for an empty tag.
    std::unique_ptr<unsigned char[]> tagBytes(new (std::nothrow) unsigned char[size > 0 ? size : 1]);
    if (!tagBytes) return false;
    unsigned char* b = tagBytes.get();
    // `n` is what was really read, so a truncated file is parsed only as far as it goes.
    long n = (long)fread(b, 1, (size_t)size, f);
    // Before 2.4 unsynchronisation covers the whole tag and must be undone before any offset is
    // used; in 2.4 it is undone per frame below.
    if (major < 4 && (h[5] & 0x80)) n = resync(b, n);
    long pos = 0;
    if (major >= 3 && (h[5] & 0x40)) {
        if (n < 4) return false;
        // The 2.3 extended header size leaves out its own four bytes, the 2.4 size includes them:
        // a stored 6 in 2.3 puts the first frame at 10.
        pos = major == 3 ? 4 + be32(b) : synchsafe(b);
        if (pos < 0 || pos > n) return false;
    }
    int headerBytes = major == 2 ? 6 : 10;
    while (pos + headerBytes <= n) {
        const unsigned char* fh = b + pos;
        if (fh[0] == 0) break;  // padding
        long frameBytes = major == 2 ? ((long)fh[3] << 16) | (fh[4] << 8) | fh[5] : major == 3 ? be32(fh + 4) : synchsafe(fh + 4);
        long body = pos + headerBytes;
        // Comparing with the bytes left, rather than adding to `body`, avoids overflow on a huge
        // frame size. A frame reaching past the end stops the search.
        if (frameBytes < 0 || frameBytes > n - body) break;
        const char* id = major == 2 ? w->v22 : w->v23;
        // A 2.4 tag may hold either year frame; the first one found is used.
        bool match = !memcmp(fh, id, major == 2 ? 3 : 4) || (major == 4 && w->v24 && !memcmp(fh, w->v24, 4));
        if (match) {
            unsigned char format = major == 2 ? 0 : fh[9];
            const unsigned char* data = b + body;
            long dataBytes = frameBytes;
            if (major == 3) {
                if (format & 0xC0) return false;  // compressed or encrypted
                if (format & 0x20) data++, dataBytes--;  // group byte
            } else if (major == 4) {
                if (format & 0x0C) return false;
                if (format & 0x40) data++, dataBytes--;
                if (format & 0x01) data += 4, dataBytes -= 4;  // data length indicator
                if (dataBytes < 0) return false;
                // This rewrites the frame inside the tag buffer, which is harmless to the walk
                // because the function returns right after this frame.
                if (format & 0x02) dataBytes = resync(const_cast<unsigned char*>(data), dataBytes);
            }
            if (dataBytes < 0) return false;
            answer(*w, data, dataBytes, out);
            // The first matching frame decides, even when empty: later ones are not tried, and
            // false leads to the ID3v1 tag.
            return out.length > 0;
        }
        pos = body + frameBytes;
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void getTag(char* file, char* tag, char* out) {
    if (!out) return;
    // Cleared first, so a missing file, an unknown name or an absent tag all leave the empty
    // string.
    out[0] = 0;
    if (!file || !tag) return;
    FILE* f = orv::openRegularStream(file);
    if (!f) return;
    Output o{out, TAG_OUT_BYTES};
    if (!fromId3v2(f, tag, o)) {
        out[0] = 0;
        unsigned char t[id3v1::TAG_BYTES];
        if (id3v1::read(f, t)) id3v1::field(t, tag, out, TAG_OUT_BYTES);
    }
    fclose(f);
}
