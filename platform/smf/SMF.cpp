/*
 * Reads a Standard MIDI File into memory and hands out its events track by track. Opening checks
 * the header and records the byte range of each track chunk without parsing any event. Reading
 * then decodes events on demand from the track's own position, so tracks can be read in any order
 * and interleaved. Damage inside a track is not reported as an error: the track simply ends there,
 * and stays ended until it is rewound.
 */
#include "SMF.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Keeps pos between begin and end; the reading helpers rely on this when they subtract. A running
// status of -1 means that none is in force.
struct Track {
    size_t begin = 0, end = 0;  // byte range of the track's events in the file
    size_t pos = 0;
    int runningStatus = -1;
    uint32_t pendingDelta = 0;  // deltas of events left out
    bool ended = false;

    void rewind() {
        pos = begin;
        runningStatus = -1;
        pendingDelta = 0;
        ended = false;
    }
};

// The bytes are widened before shifting, as a first byte of 0x80 or more would not fit a signed
// int. The caller makes sure that four bytes are there.
uint32_t be32(const unsigned char* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
unsigned be16(const unsigned char* p) { return (unsigned)p[0] << 8 | p[1]; }

// A whole file's bytes; only regular files, so a FIFO at the name never blocks.
bool readFile(const char* name, std::vector<unsigned char>& bytes) {
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    // The size is checked before the buffer is allocated.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= SMF_MAX_FILE;
    if (ok) {
        bytes.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            // An error or an early end keeps the bytes read so far and still counts as success;
            // the header and chunk checks deal with a short file.
            if (n <= 0) break;
            got += (size_t)n;
        }
        bytes.resize(got);
    }
    close(fd);
    return ok;
}

// Ticks of a quarter note from the header's division word; 0 when it has none.
unsigned quarterTicks(unsigned division) {
    // A clear top bit means plain ticks per quarter note. Otherwise the high byte is the negated
    // frame rate: 0xE728 gives 25 frames of 40 ticks, 1000 a second, so 500. One frame of one tick
    // rounds down to 0, and OpenSMF refuses the file.
    if (!(division & 0x8000)) return division;
    int framesPerSecond = -(int)(signed char)(division >> 8);
    unsigned ticksPerFrame = division & 0xFF;
    if (framesPerSecond <= 0) return 0;
    return (unsigned)framesPerSecond * ticksPerFrame / 2;
}

}  // namespace

struct SmfFile {
    std::vector<unsigned char> bytes;
    std::vector<Track> tracks;
    unsigned format = 0;
    unsigned ticksPerQuarter = 0;

    bool byte(Track& t, unsigned char& b) {
        if (t.pos >= t.end) return false;
        b = bytes[t.pos++];
        return true;
    }
    // A variable-length quantity of at most 4 bytes.
    bool quantity(Track& t, uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; i++) {
            unsigned char b;
            if (!byte(t, b)) return false;
            // Seven bits a byte, high part first: 0x81 0x48 gives 1 * 128 + 72 = 200. A fourth
            // byte that still has its top bit set makes the quantity invalid.
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(Track& t, uint32_t n) {
        // Compares with what remains instead of adding to pos, so a huge length cannot wrap
        // around.
        if (n > t.end - t.pos) return false;
        t.pos += n;
        return true;
    }
    // The next record of `t`; false at the end of the track. A track that
    // breaks off or holds what no track may hold ends there.
    bool next(Track& t, SMFEvent& e) {
        // Inside the loop, `break` ends the track for good, while `continue` passes over an event
        // and goes on.
        while (!t.ended) {
            uint32_t delta;
            unsigned char status;
            if (!quantity(t, delta) || !byte(t, status)) break;
            // A left-out event of delta 10 followed by a note of delta 5 yields one record of
            // delta 15, so the timing is kept.
            t.pendingDelta += delta;
            memset(e.bytes, 0, sizeof e.bytes);
            if (status < 0xF0) {
                unsigned char first = status;
                // Running status: after 90 3C 40, the bytes 3E 40 following the next delta are
                // another 0x90 event, the byte just read being its first data byte. With no status
                // in force the track ends.
                if (status < 0x80) {
                    if (t.runningStatus < 0) break;
                    status = (unsigned char)t.runningStatus;
                } else if (!byte(t, first)) {
                    break;
                }
                t.runningStatus = status;
                unsigned char second = 0;
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other
                // channel messages carry two.
                bool twoBytes = (status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0;
                if (first >= 0x80 || (twoBytes && (!byte(t, second) || second >= 0x80))) break;
                e.bytes[0] = status;
                e.bytes[1] = first;
                e.bytes[2] = second;
            } else if (status == 0xFF) {
                unsigned char type;
                uint32_t length;
                if (!byte(t, type) || !quantity(t, length) || length > t.end - t.pos) break;
                // Meta and system-exclusive events cancel the running status, so the next channel
                // event must bring its own.
                t.runningStatus = -1;
                if (type == 0x2F) break;
                const unsigned char* data = bytes.data() + t.pos;
                t.pos += length;
                // Leaves pendingDelta standing for the next record.
                if (type != 0x51 || length != 3) continue;
                // The data 07 A1 20 is 500000 microseconds, or 120 beats per minute.
                memcpy(e.bytes + 1, data, 3);  // status 0: tempo
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t length;
                if (!quantity(t, length) || !skip(t, length)) break;
                t.runningStatus = -1;
                // Continuation packets (0xF7) come out as 0xF0 as well.
                e.bytes[0] = 0xF0;
            } else {
                break;  // system common and real-time bytes have no place in a track
            }
            e.delta = t.pendingDelta;
            t.pendingDelta = 0;
            return true;
        }
        t.ended = true;
        return false;
    }
};

HSMF OpenSMF(const char* name, unsigned* format, const char* mode, unsigned* tracks) {
    if (!name || !mode || strcmp(mode, "r") != 0) return nullptr;
    SmfFile* f = new SmfFile();
    const std::vector<unsigned char>& b = f->bytes;
    // 14 bytes are the chunk's 8-byte head and the 6 bytes of header fields. The size test stands
    // first because the later ones read those bytes.
    if (!readFile(name, f->bytes) || b.size() < 14 || memcmp(b.data(), "MThd", 4) != 0 || be32(&b[4]) < 6 ||
        be32(&b[4]) > b.size() - 8) {
        delete f;
        return nullptr;
    }
    f->format = be16(&b[8]);
    f->ticksPerQuarter = quarterTicks(be16(&b[12]));
    if (f->ticksPerQuarter == 0) {
        delete f;
        return nullptr;
    }
    // Every track chunk, other chunks passed over; a last chunk longer than
    // the file keeps what the file holds.
    size_t at = 8 + (size_t)be32(&b[4]);
    // `at` never passes the file's size, so the subtraction cannot wrap. A chunk that claims 100
    // bytes where 40 remain ends at the end of the file, which also ends the loop.
    while (b.size() - at >= 8 && f->tracks.size() < 65535) {
        size_t length = be32(&b[at + 4]);
        size_t begin = at + 8;
        size_t end = length > b.size() - begin ? b.size() : begin + length;
        if (memcmp(&b[at], "MTrk", 4) == 0) {
            Track t;
            t.begin = begin;
            t.end = end;
            t.rewind();
            f->tracks.push_back(t);
        }
        at = end;
    }
    // Either pointer may be null, and neither is written when opening fails.
    if (format) *format = f->format;
    if (tracks) *tracks = (unsigned)f->tracks.size();
    return f;
}

void RewindSMF(HSMF smf) {
    if (!smf) return;
    for (Track& t : smf->tracks) t.rewind();
}

// Goes on where the last call stopped: ten events read four at a time give 4, 4, 2 and then 0.
unsigned ReadSMF(HSMF smf, unsigned track, SMFEvent* events, unsigned max) {
    if (!smf || !events || track >= smf->tracks.size()) return 0;
    unsigned n = 0;
    while (n < max && smf->next(smf->tracks[track], events[n])) n++;
    return n;
}

void CloseSMF(HSMF smf) { delete smf; }

unsigned TicksPerQuarterSMF(HSMF smf) { return smf ? smf->ticksPerQuarter : 0; }
