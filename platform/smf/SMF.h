// Standard MIDI File reading: the calls of the MIDI-file toolkit that the
// file player uses. A file is read whole on open; each track keeps its own
// read position, and its events come out as 8-byte records.
#pragma once
#include <cstdint>

struct SmfFile;
typedef SmfFile* HSMF;

// One event: its delta time in ticks, then status, data 1, data 2 and a
// spare byte (0). Status 0 marks a tempo event, whose bytes 1 to 3 hold the
// microseconds per quarter note, most significant first. A system-exclusive
// event has status 0xF0 and no data. Other meta events are left out, their
// delta added to the next record's.
struct SMFEvent {
    uint32_t delta;
    unsigned char bytes[4];
};
static_assert(sizeof(SMFEvent) == 8, "an event record is 8 bytes");

// Largest file OpenSMF reads.
constexpr long SMF_MAX_FILE = 16L << 20;

// Opens `name` for reading (mode "r"); null when it cannot be read, is
// larger than SMF_MAX_FILE or is not a Standard MIDI File. `format` gets
// the header's format (0, 1 or 2), `tracks` the number of track chunks.
HSMF OpenSMF(const char* name, unsigned* format, const char* mode, unsigned* tracks);
// Every track back to its first event.
void RewindSMF(HSMF smf);
// Fills up to `max` records with the next events of `track`; 0 at its end
// (and for a track number the file does not have).
unsigned ReadSMF(HSMF smf, unsigned track, SMFEvent* events, unsigned max);
void CloseSMF(HSMF smf);
// Ticks per quarter note of the header (never 0). A file timed in SMPTE
// frames gives the ticks of half a second, a quarter note at 120 beats
// per minute.
unsigned TicksPerQuarterSMF(HSMF smf);
