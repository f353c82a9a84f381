/*
 * Plays one track of a MIDI file as midiMessage values at their due times. Input 0 opens a file
 * from the name list and input 1 then chooses the track, in this order, because selectTrack throws
 * without an open file. One message is prepared ahead: prepareNext leaves it in pendingMessage and
 * its due time in nextTime, and kout hands it out once the clock gets there and prepares the next.
 * Events come from ReadSMF in blocks, refilled when one is used up.
 */
#include "MidiFromDisk.h"

#include <cstdlib>
#include <cstring>

#include "MidiFile.h"
#include "MidiObjects.h"
#include "ObjectHelpers.h"
#include "URLcache.h"

midiFromDisk::midiFromDisk() { orv::setPorts(this, 0, 0, 2, 1); }

midiFromDisk::~midiFromDisk() {
    closeFile();
    orv::freeNames(fileNames, FILES);
}

void midiFromDisk::closeFile() {
    if (smf) CloseSMF(smf);
    smf = nullptr;
}

bool midiFromDisk::conversate(char* text) {
    if (!text) return false;
    if (strcmp(text, "reset") == 0) {
        orv::freeNames(fileNames, FILES);
        fileCount = 0;
        return false;
    }
    if (text[0] == '_') return false;
    if (fileCount >= FILES) throw "midiFromDisk: can't handle more than 128 files.";
    fileNames[fileCount] = strdup(text);
    if (fileNames[fileCount]) fileCount++;
    return false;
}

bool midiFromDisk::kin(float value, unsigned port) {
    if (port == 0) selectFile(value);
    else if (port == 1) selectTrack(value);
    return false;
}

void midiFromDisk::selectFile(float value) {
    int n = orv::toInt(value);
    // A number out of range throws before anything is closed, so the current file stays open.
    if (n < 0 || n > fileCount) throw "midiFromDisk: this filename number does not exist.";
    if (value == 0.0f || n == 0) {
        closeFile();
        return;
    }
    const char* resolved = urlcacher.getFile(fileNames[n - 1]);
    closeFile();
    char local[2048];
    unsigned format = 0, tracks = 0;
    // A name too long for local leaves smf null and ends in the same error as a file that can't be
    // opened.
    if (orv::localPath(resolved, local, sizeof local)) smf = OpenSMF(local, &format, "r", &tracks);
    if (!smf) throw orv::formatText("midiFromDisk:: sorry, the file '%s' does not exist or is not a MIDI file.", resolved);
    trackCount = (int)tracks;
    eventCount = 0;
    eventIndex = 1;  // nothing plays before a track is chosen
}

void midiFromDisk::selectTrack(float value) {
    if (!smf)
        throw "midiFromDisk:: sorry, you must first enter a midifile name (doubleclick on the object) and open the "
              "file (a number in the first input).";
    int t = orv::toInt(value);
    if (t < 0 || t >= trackCount) throw "midiFromDisk:: this tracknumber does not exist.";
    track = t;
    RewindSMF(smf);
    eventCount = (int)ReadSMF(smf, (unsigned)t, events, EVENTS);
    if (eventCount == 0) {
        // An index one past the count means that nothing is left to play. An index equal to the
        // count is different: the last event of the block is still waiting in pendingMessage.
        eventIndex = eventCount + 1;
        return;
    }
    eventIndex = 0;
    msPerTick = 60000.0f / ((float)TicksPerQuarterSMF(smf) * 120.0f);  // 120 beats per minute until a tempo event
    nextTime = orv::midiFileClock();
    prepareNext();
}

void midiFromDisk::prepareNext() {
    for (;;) {
        if (eventIndex >= eventCount) {
            eventCount = (int)ReadSMF(smf, (unsigned)track, events, EVENTS);
            eventIndex = eventCount == 0 ? 1 : 0;
            if (eventCount == 0) return;  // the track has ended
        }
        const SMFEvent& e = events[eventIndex++];
        if (e.bytes[0] == 0) {
            uint32_t microseconds = (uint32_t)e.bytes[1] << 16 | (uint32_t)e.bytes[2] << 8 | e.bytes[3];
            if (microseconds == 0) continue;  // no tempo: the last one holds
            // Three bytes hold at most 16777215, so this is at least 3 and never a zero divisor.
            // 480000 gives 125 beats, which at 480 ticks per quarter note is 1 ms per tick.
            int beatsPerMinute = (int)(60000000u / microseconds);
            msPerTick = 60000.0f / ((float)beatsPerMinute * (float)TicksPerQuarterSMF(smf));
            continue;
        }
        // Truncated to whole milliseconds, after an allowance for the float's
        // rounding: 480 ticks at 120 beats per minute are 500 ms, not 499.
        double ms = (double)e.delta * (double)msPerTick;
        // Added to the previous due time, not to the clock, so a late call of kout doesn't delay
        // the events after it.
        nextTime += (uint32_t)orv::toInt(ms + ms * 3e-7);
        // Not sent, but its delta has been counted, so the events behind it keep their place.
        if (e.bytes[0] == 0xF0) continue;
        memcpy(pendingMessage, e.bytes, 3);
        pendingMessage[3] = 0;
        return;
    }
}

bool midiFromDisk::kout(float& value, unsigned port) {
    if (port != 0 || !smf || ended()) return false;
    // Signed difference: the clock wraps in 32 bits.
    if ((int32_t)(orv::midiFileClock() - nextTime) < 0) return false;
    uint32_t bits;
    memcpy(&bits, pendingMessage, 4);
    value = midiValue(bits);
    // Runs after the value is taken, because it overwrites pendingMessage. One call gives one
    // message; others already due follow on the next calls.
    prepareNext();
    return true;
}

void midiFromDisk::helptext(char* out) {
    orv::writeText(out,
                   "midiFromDisk: reads midiMessages from a standard MIDI file.\n"
                   "Enter the file names by double-clicking the object.\n"
                   "Input 1: selects the file from the list (0 = stop).\n"
                   "Input 2: selects the track and starts reading (0 = first track).\n"
                   "Format 0 files keep everything in the first track.\n"
                   "MIDI files are read by the engine's own Standard MIDI File toolkit.");
}

void midiFromDisk::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "select file");
    else if (kind == PORT_KIN && port == 1) orv::writeText(out, "select track & start reading");
    else if (kind == PORT_KOUT && port == 0) orv::writeText(out, "midiMessage output");
}
