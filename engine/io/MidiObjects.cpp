/*
 * Connects MIDI devices to a patch, whose values are floats that carry a message's four bytes, or
 * a table's handle, as raw bits. Incoming messages are queued by the driver's thread under a lock
 * and taken one at a time by the patch; system-exclusive data travels in a table, with only its
 * handle in the queue. Outgoing values are sent as a block if they name a table and as a short
 * message otherwise. Further objects build messages from bytes, split them again, and assign notes
 * to voices. Inputs set state that the outputs read afterwards, so kin comes before kout.
 */
#include "MidiObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ObjectHelpers.h"
#include "Tables.h"

namespace {

// Size in bytes that the text buffers passed to conversate and helptext must have, since replies
// are written up to this limit.
const int REPLY = 2048;

// The tooltip of a port from one table per kind; nothing beyond its end.
void portText(char* out, int kind, int port, const char* const* inputs, int nIn, const char* const* outputs,
              int nOut) {
    // Kinds other than control inputs and control outputs have no table here and leave out
    // untouched.
    const char* const* names = kind == PORT_KIN ? inputs : kind == PORT_KOUT ? outputs : nullptr;
    int n = kind == PORT_KIN ? nIn : nOut;
    if (names && port >= 0 && port < n) orv::writeText(out, names[port]);
}

// Appends the device list, one line per device, never past the reply
// buffer: entries that do not fit are left out.
void appendDevices(char* out, BaseclassDevice* d, int selected) {
    size_t used = strlen(out);
    int count = d->numberofdevices();
    for (int i = 0; i < count; i++) {
        char name[256];
        d->devicename((unsigned)i, name);
        char line[300];
        int n = snprintf(line, sizeof line, i == selected ? "%i:* %s\n" : "%i: %s\n", i, name);
        // The sum must stay below REPLY to leave room for the terminating zero: with 2040 used, a
        // line of 7 fits and one of 8 does not. The list ends at the first line that fails, even
        // if a later one is shorter.
        if (n < 0 || used + (size_t)n >= REPLY) return;
        memcpy(out + used, line, (size_t)n + 1);
        used += (size_t)n;
    }
}

// "<word> <n>": false when the digits are missing.
bool numberAfter(const char* text, const char* word, long& n) {
    size_t w = strlen(word);
    if (strncmp(text, word, w) != 0) return false;
    char* end = nullptr;
    n = strtol(text + w, &end, 10);
    // strtol leaves end at its start when it finds no number. Text after the digits is ignored, so
    // "setport 3x" gives 3.
    return end != text + w;
}

// "getname n": the device's name, empty for a number that names none.
bool nameReply(BaseclassDevice* d, char* text) {
    // The text is both request and reply, so the number is read out before the name overwrites it.
    long n = 0;
    if (!numberAfter(text, "getname ", n)) return false;
    // The range is tested before narrowing; otherwise 4294967296 would become 0 and name the first
    // device.
    if (n < 0 || n > 0x7FFFFFFF) text[0] = 0;
    else d->devicename((unsigned)n, text);
    return true;
}

}  // namespace

// ---- midiIn ----

midiIn::midiIn() {
    kins = 3;
    kouts = 2;
    sysexTable = new table_storage();
    try {
        sysexHandle = Tablemanager.tableAdd(sysexTable);
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the table has to be
        // released here.
        delete sysexTable;
        throw;
    }
}

// The base destructor closes as well, but by then this subclass is gone and an arriving message
// would find no MidiShortInput to call. The table leaves the manager before it is freed, so no
// lookup can return a dead one.
midiIn::~midiIn() {
    close();  // synchronous: no arrival touches the table after this
    Tablemanager.tableRemoveDirectly(sysexTable);
    free_table(sysexTable);
}

void midiIn::setport(unsigned port) {
    // A negative number arrives as a very large unsigned one and fails the first test: -1 becomes
    // 4294967295.
    if (port >= (unsigned)numberofdevices() || (int)port < 0) throw "MidiIn:: this devicenumber doesn't exist.";
    shownPort = (int)port;
    // Only the choice is stored. A running connection stays on its old source until open is called
    // again.
    selectedPort = (int)port;
}

bool midiIn::kin(float value, unsigned port) {
    switch (port) {
        case 0: setport((unsigned)orv::toInt(value)); break;
        case 1:
            if (value == 0.0f) close();
            else open();
            break;
        case 2: clockFilter = value != 0.0f; break;
    }
    return false;
}

// A full ring keeps what it holds and refuses the newest arrival.
void midiIn::queue(uint32_t message, uint32_t time) {
    std::lock_guard<std::mutex> g(ringLock);
    // One slot stays empty so that equal indices can mean an empty ring; it therefore holds RING -
    // 1 messages. The driver's thread writes here while take runs on the patch's side, hence the
    // shared lock.
    unsigned next = (writeIndex + 1) % RING;
    if (next == readIndex) {
        droppedMessages++;
        return;
    }
    ring[writeIndex][0] = message;
    ring[writeIndex][1] = time;
    writeIndex = next;
}

bool midiIn::take(uint32_t& message, uint32_t& time) {
    std::lock_guard<std::mutex> g(ringLock);
    if (readIndex == writeIndex) return false;
    message = ring[readIndex][0];
    time = ring[readIndex][1];
    readIndex = (readIndex + 1) % RING;
    return true;
}

// Output 0 must be read before output 1: it takes one message from the ring and keeps its time for
// output 1. When the ring is empty both outputs refuse, so an old time is never paired with a
// missing message.
bool midiIn::kout(float& value, unsigned port) {
    if (port == 0) {
        uint32_t time = 0;
        if (!take(currentMessage, time)) {
            messageTaken = 0;
            return false;
        }
        // Converts milliseconds to seconds: a stamp of 1500 becomes 1.5.
        timeOutput = (float)time * 0.001f;
        messageTaken = 1;
        value = midiValue(currentMessage);
        return true;
    }
    if (port == 1 && messageTaken) {
        value = timeOutput;
        return true;
    }
    return false;
}

void midiIn::MidiShortInput(uint32_t message, uint32_t time) {
    // Dropped before the ring, so a steady clock stream cannot fill it and push out notes.
    if (clockFilter && midiByte(message, 0) == 0xF8) return;
    queue(message, time);
}

// Replaces the table's contents with the new block, one float per byte, then queues the table's
// handle as if it were a message. Every block uses the same table, so whoever takes the handle
// reads the contents of that moment, not a copy made for that arrival.
void midiIn::MidiLongInput(char* data, unsigned long length) {
    {
        std::lock_guard<std::mutex> g(sysexTable->mutex);
        delete[] sysexTable->data;
        // At least one element is allocated, so data is a valid array even for an empty block.
        sysexTable->data = new float[length ? length : 1];
        // The cast through unsigned char keeps bytes in 0..255; where char is signed, 0xF0 would
        // otherwise be stored as -16.
        for (unsigned long i = 0; i < length; i++) sysexTable->data[i] = (float)(unsigned char)data[i];
        sysexTable->size = (int)length;
        sysexTable->changeTime = table_time_ms();
        sysexTable->changeCount++;
    }
    // Queued after the table's lock is released, so the two locks are never held together here.
    // The time is 0, and output 1 reports 0 for these blocks.
    queue(midiBits(sysexHandle), 0);
}

bool midiIn::conversate(char* text) {
    // Texts that begin with an underscore are key commands, which this object does not use.
    if (!text || text[0] == '_') return false;
    long n = 0;
    if (numberAfter(text, "setport ", n)) {
        if (n < 0) throw "MidiIn:: this devicenumber doesn't exist.";
        setport((unsigned)n);
        return false;
    }
    // The order of these tests matters: "getname" and "getport" also begin with "get", so the bare
    // form has to come last or it would take a message from the ring for them.
    if (nameReply(this, text)) return true;
    if (strncmp(text, "getport", 7) == 0) {
        snprintf(text, REPLY, "%i", shownPort);
        return true;
    }
    if (strncmp(text, "get", 3) == 0) {
        // This takes the message out of the same ring that output 0 reads, so each message reaches
        // one of the two, not both.
        uint32_t m = 0, time = 0;
        if (take(m, time))
            snprintf(text, REPLY, "#%x", midiByte(m, 0) * 65536u + midiByte(m, 1) * 256u + midiByte(m, 2));
        else
            text[0] = 0;
        return true;
    }
    return false;
}

void midiIn::helptext(char* out) {
    orv::writeText(out,
                   "midiIn represents a MIDI input device and returns midiMessages; the midiMessage object "
                   "extracts their bytes. A device is represented by one midiIn object only.\n\n"
                   "Inputs:\n1: select the device at run time\n"
                   "2: start with a non-zero value, stop with zero; restarting resets the time stamp. The input "
                   "must be started before it is active.\n"
                   "3: MIDI clock filter: 0 lets MIDI clock through, 1 filters it (default)\n\n"
                   "Outputs:\n1: midiMessage\n2: time stamp in seconds\n\n"
                   "\"getname x\" replies the name of device x; \"get\" replies the next message in hexadecimal "
                   "form, such as \"#F0E5E1\".\nActive sensing and MIDI clock are filtered out."
                   "\n\nThe following devices are installed on this machine (*=currently selected):\n");
    appendDevices(out, this, shownPort);
}

void midiIn::tooltips(char* out, int kind, int port) {
    static const char* const in[] = {"select port", "start/stop",
                                     "inadvisable: 0=allow MIDI Clock, 1=do not allow this (default)"};
    static const char* const outs[] = {"midiMessage", "timestamp"};
    portText(out, kind, port, in, 3, outs, 2);
}

// ---- midiOut ----

midiOut::midiOut() { kins = 3; }

// Accepts -1 for the default device, which arrives as 4294967295 and turns back into -1 in the
// cast. A refused number throws before anything is changed, so the earlier destination stays in
// use.
void midiOut::setport(unsigned p) {
    int n = (int)p;
    if (n < -1 || n >= numberofdevices()) throw "MidiOut:: this devicenumber doesn't exist.";
    // The default device is the first destination.
    destination = MIDIGetDestination((ItemCount)(n == -1 ? 0 : n));
    port = n;
}

bool midiOut::kin(float value, unsigned p) {
    if (p == 0) {
        int n = orv::toInt(value);
        if (n >= numberofdevices() || (value < 0.0f && value != -1.0f))
            throw "midiOut: 1st control input: sorry, that device number does not exist.";
        // A new choice of device lifts the block set by a failed open, so the next message tries
        // to open again.
        blocked = 0;
        setport((unsigned)n);
    } else if (p == 1) {
        blocked = 0;
        close();
    } else if (p == 2) {
        if (!isOpen) {
            // After one failed open, further messages are dropped silently; otherwise a stream of
            // notes would throw the same error for each one.
            if (blocked) return false;
            try {
                open();
            } catch (...) {
                blocked = 1;
                throw "midiOut:: 3rd input: this midiport is already in use, or there are no midi devices. "
                      "Playback is unblocked by a reset (2nd input) or selecting another port.";
            }
        }
        outMessage = midiBits(value);
        // A table handle and a short message look alike as floats, so the lookup decides, and it
        // has to come before the value is treated as a message.
        if (table_storage* t = Tablemanager.lookup(value)) {
            // The bytes are copied out under the lock and sent after it is released, so the table
            // is not held during the send. A negative size counts as empty.
            std::vector<unsigned char> bytes;
            {
                std::lock_guard<std::mutex> g(t->mutex);
                bytes.resize((size_t)(t->size > 0 ? t->size : 0));
                for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)orv::toInt(t->data[i]);
            }
            sendLong(bytes.data(), bytes.size());
        } else {
            sendShort(outMessage);
        }
    }
    return false;
}

void midiOut::sendShort(uint32_t message) {
    // A destination of 0 stands for no device; it is what the constructor stores when the system
    // lists none.
    if (!destination) throw "midiOut:: there is no default midi out device on your system.";
    MidiShortOutput(message);
}

void midiOut::sendLong(const unsigned char* bytes, unsigned long count) { MidiLongOutput(bytes, count); }

bool midiOut::conversate(char* text) {
    if (!text || text[0] == '_') return false;
    long n = 0;
    if (nameReply(this, text)) return true;
    if (numberAfter(text, "setport ", n)) {
        // Checked as a long, before the cast could turn an oversized number into a valid device
        // index.
        if (n < -1 || n > 0x7FFFFFFF) throw "MidiOut:: this devicenumber doesn't exist.";
        setport((unsigned)n);
        return false;
    }
    if (strncmp(text, "getport", 7) == 0) {
        snprintf(text, REPLY, "%i", port);
        return true;
    }
    if (text[0] == '#') {
        unsigned v = 0;
        if (sscanf(text, "#%x", &v) != 1) throw "midiOut:: a hexadecimal midiMessage such as \"#903C64\" was expected.";
        // Split by value, so the digits count from the right: "#903C64" gives 90, 3C and 64. A
        // one-byte message needs its zeros, as in "#F80000"; "#F8" alone would put F8 in the third
        // byte and leave the status 0.
        const unsigned char b[3] = {(unsigned char)(v / 65536), (unsigned char)(v / 256), (unsigned char)v};
        outMessage = midiPack(b, 3);
        // Goes through the message input, so typed messages share its automatic opening and its
        // blocking.
        kin(midiValue(outMessage), 2);
    }
    return false;
}

void midiOut::helptext(char* out) {
    orv::writeText(out,
                   "midiOut represents a MIDI output device, which receives midiMessages made by the midiMessage "
                   "object.\n\nInputs:\n1: select the device at run time\n"
                   "2: reset; this also unlocks a device that is being used\n3: midiMessage\n"
                   "The device is started automatically.\n\n"
                   "\"getname x\" replies the name of device x; a hexadecimal text such as \"#F0E1E1\" is "
                   "played as a midiMessage.\n\n"
                   "The following devices are installed on this machine (*=currently selected):\n");
    size_t used = strlen(out);
    // The default device gets its own line, as appendDevices lists from 0 up and marks nothing
    // when port is -1.
    snprintf(out + used, REPLY - used, port == -1 ? "-1:* Default device\n" : "-1: Default device\n");
    appendDevices(out, this, port);
}

void midiOut::tooltips(char* out, int kind, int port) {
    static const char* const in[] = {"select port", "stop & reset", "midiMessage"};
    portText(out, kind, port, in, 3, nullptr, 0);
}

// ---- midiMessage ----

midiMessage::midiMessage() { setForm(COMPOSE); }

// The form is not stored but read back from the number of inputs. The three counts must therefore
// stay different, and kins may be changed only through setForm.
midiMessage::Form midiMessage::form() const {
    if (kins == 4) return COMPOSE;
    return kins == 1 ? EXTRACT : SYSEX;
}

void midiMessage::setForm(Form f) {
    // Indexed by the form, so the order here has to match the order of the enum: compose, extract,
    // sysex.
    static const unsigned ins[3] = {4, 1, 3}, outs[3] = {1, 4, 2};
    kins = ins[f];
    kouts = outs[f];
    ains = aouts = 0;
}

// The return value tells whether the outputs have something new. In the sysex form, message holds
// the connected table's handle instead of MIDI bytes.
bool midiMessage::kin(float value, unsigned port) {
    switch (form()) {
        case COMPOSE:
            if (port < 3) {
                unsigned char* b = (unsigned char*)&message;
                // Each input replaces one byte in place and the others keep their values, so a
                // chord can resend the pitch alone. Only the low eight bits count: 300 is stored
                // as 44. Nothing is put out until input 3 triggers.
                b[port] = (unsigned char)(orv::toInt(value) & 0xFF);
                b[3] = 0;
                return false;
            }
            return port == 3;
        case EXTRACT:
            // Table handles are refused first, since their bits could otherwise be read as a
            // status byte.
            if (port != 0 || Tablemanager.lookup(value)) return false;
            message = midiBits(value);
            length = midiMessageLength(midiByte(message, 0));
            // Thrown with length already 0, so the byte outputs stay silent until a valid message
            // arrives.
            if (length == 0) throw "midiMessage:: 1st input: this input is not a valid midi Message.";
            return true;
        case SYSEX:
            if (port == 0) return sysexIn(value);
            if (port == 1) connectTable(value);
            if (port == 2 && tableConnected) {
                // State 2 lets output 0 pass the table's handle on as a message; sysexIn sets 0,
                // which lets output 1 report a received block instead. The two outputs are never
                // active together.
                sysexState = 2;
                return true;
            }
            return false;
    }
    return false;
}

// An incoming system-exclusive table is copied into the connected table.
bool midiMessage::sysexIn(float value) {
    table_storage* from = Tablemanager.lookup(value);
    table_storage* to = tableConnected ? Tablemanager.lookup(midiValue(message)) : nullptr;
    if (!from || !to) return false;
    // A table passed to itself needs no copy, and locking its mutex twice would be an error; the
    // arrival is still reported.
    if (from != to) {
        // Takes both locks together without deadlock, even if another object copies between the
        // same tables in the opposite direction.
        std::scoped_lock g(from->mutex, to->mutex);
        // The copy is finished before the old data is deleted, so a failed allocation leaves the
        // target table as it was.
        float* copy = new float[from->size > 0 ? from->size : 1];
        if (from->size > 0) memcpy(copy, from->data, sizeof(float) * (size_t)from->size);
        delete[] to->data;
        to->data = copy;
        to->size = from->size > 0 ? from->size : 0;
        to->changeTime = table_time_ms();
        to->changeCount++;
    }
    sysexState = 0;
    return true;
}

void midiMessage::connectTable(float value) {
    // The value 0 means the table was disconnected. The handle in message stays but is not used
    // while tableConnected is 0.
    if (value == 0.0f) {
        tableConnected = 0;
        return;
    }
    if (!Tablemanager.lookup(value)) throw "midiMessage: this input is for tables only.";
    // Compared before message is overwritten. The same table sent again raises no warning, and
    // when the warning is thrown the new table is already in use.
    bool another = tableConnected && midiBits(value) != message;
    message = midiBits(value);
    tableConnected = 1;
    if (another)
        throw "midiMessage ::1st input: WARNING: you have connected 2 or more tables to here. The last table is "
              "used; after any disconnect, none is used.";
}

bool midiMessage::kout(float& value, unsigned port) {
    switch (form()) {
        case COMPOSE:
            if (port != 0) return false;
            value = midiValue(message);
            return true;
        case EXTRACT:
            // Only bytes the message really has are given out. A program change C5 07 has length
            // 2, so outputs 0 and 1 answer, output 2 refuses, and output 3 still fires as the
            // trigger.
            if ((int)port < length && port < 3) {
                value = (float)midiByte(message, port);
                return true;
            }
            if (port == 3) {
                value = 0.0f;
                return true;
            }
            return false;
        case SYSEX:
            if (port == 0 && sysexState == 2) {
                value = midiValue(message);
                return true;
            }
            if (port == 1 && sysexState == 0) {
                value = 1.0f;
                return true;
            }
            return false;
    }
    return false;
}

bool midiMessage::conversate(char* text) {
    if (!text) return false;
    // Read once before any switch, so one key press moves one step along compose, extract, sysex;
    // at either end it does nothing.
    Form f = form();
    if (strcmp(text, "_UP") == 0 && f != SYSEX) setForm(f == COMPOSE ? EXTRACT : SYSEX);
    if (strcmp(text, "_DWN") == 0 && f != COMPOSE) {
        // The handle in message is about to be read as MIDI bytes, so the table connection ends
        // with the sysex form.
        if (f == SYSEX) tableConnected = 0;
        setForm(f == SYSEX ? EXTRACT : COMPOSE);
    }
    return false;
}

void midiMessage::helptext(char* out) {
    orv::writeText(out,
                   "midiMessage creates or extracts a 1, 2 or 3 byte MIDI message from or into a single value, "
                   "or stores sysex data in a table.\nThe three bytes act like separate values from 0 to 255, "
                   "so only the bytes that changed need to be sent again.\n\n"
                   "PAGE_UP and PAGE_DOWN switch the forms: with four inputs it creates a message, the fourth "
                   "input being the trigger; with four outputs it extracts a message, the fourth output being "
                   "the trigger; PAGE_UP twice gives the sysex converter, which receives sysex into a table and "
                   "converts a table into a sysex midiMessage.\nOnly valid MIDI messages are parsed.");
}

void midiMessage::tooltips(char* out, int kind, int port) {
    static const char* const composeIn[] = {"first (status) byte", "second (data) byte", "third (data) byte",
                                            "get output"};
    static const char* const composeOut[] = {"midiMessage output"};
    static const char* const extractIn[] = {"midiMessage input"};
    static const char* const extractOut[] = {"first (status) byte", "second (data) byte (if any)",
                                             "third (data) byte (if any)", "done"};
    static const char* const sysexIn[] = {"midiMessage to deconvert", "table", "convert table to midiMessage"};
    static const char* const sysexOut[] = {"midiMessage output", "received sysex into the table - trigger"};
    switch (form()) {
        case COMPOSE: portText(out, kind, port, composeIn, 4, composeOut, 1); break;
        case EXTRACT: portText(out, kind, port, extractIn, 1, extractOut, 4); break;
        case SYSEX: portText(out, kind, port, sysexIn, 3, sysexOut, 2); break;
    }
}

// ---- voiceAllocator ----

voiceAllocator::voiceAllocator() {
    kins = 2;
    kouts = 4;
    // 255 marks a slot without a note, the same value allocate writes back on release.
    memset(note, 255, sizeof note);
}

bool voiceAllocator::kin(float value, unsigned port) {
    if (port == 0) {
        message = midiBits(value);
        unsigned char status = midiByte(message, 0);
        // Only note-off and note-on pass, on any channel. The channel is not kept, so a note-off
        // releases a matching pitch whatever channel started it.
        if (status < 0x80 || status > 0x9F) return false;
        allocate();
        // False when a note-off matched no voice, as happens when its voice was stolen; the
        // outputs are then not triggered.
        return state != 2;
    }
    if (port == 1) {
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too.
        if (!(value >= 1.0f && value <= 32.0f))
            throw "voiceAllocator:: 2nd controlinput: voiceAllocator can allocate 1 to 32 voices.";
        voices = orv::toInt(value);
    }
    return false;
}

// Taken voices are ordered by a counter; when it would wrap, the taken
// voices are renumbered 1.. in their order.
uint32_t voiceAllocator::nextStamp() {
    // Renumbering picks the smallest stamp above the last number given, again and again. Stamps 7,
    // 20 and 4000000000 become 1, 2 and 3, and the next note gets 4. Free slots hold 0 and are
    // skipped, and the result is never 0, so a taken voice cannot look free.
    if (counter == 0xFFFFFFFFu) {
        uint32_t renumbered = 0;
        for (;;) {
            int oldest = -1;
            for (int i = 0; i < MAX_VOICES; i++)
                if (startTime[i] > renumbered && (oldest < 0 || startTime[i] < startTime[oldest])) oldest = i;
            if (oldest < 0) break;
            startTime[oldest] = ++renumbered;
        }
        counter = renumbered;
    }
    return ++counter;
}

void voiceAllocator::allocate() {
    const unsigned char pitch = midiByte(message, 1), vel = midiByte(message, 2);
    // A note-on with velocity 0 counts as a note-off, as the MIDI standard has it.
    const bool noteOn = midiByte(message, 0) >= 0x90 && vel != 0;
    if (noteOn) {
        state = 1;
        voice = 0;
        uint32_t oldest = 0xFFFFFFFFu;
        for (int k = 0; k < voices; k++) {
            // The search starts behind the voice last found free, so a released voice rests while
            // others are available: after voice 0 the next note takes voice 1, even if 0 is free
            // again. Without a free voice the loop runs to its end and leaves the one with the
            // lowest stamp.
            int i = orv::wrap(nextVoice + k, voices);
            if (startTime[i] == 0) {
                voice = i;
                nextVoice = i + 1;
                break;
            }
            if (startTime[i] < oldest) {
                oldest = startTime[i];
                voice = i;
            }
        }
        startTime[voice] = nextStamp();
        // Overwrites the pitch of a stolen voice, so the later note-off for the old pitch cannot
        // cut the new note short.
        note[voice] = pitch;
        velocity = vel;
        return;
    }
    // Every slot: voices beyond a lowered voice count still get released.
    for (int i = 0; i < MAX_VOICES; i++)
        if (note[i] == pitch) {
            voice = i;
            startTime[i] = 0;
            note[i] = 255;
            state = 0;
            return;
        }
    state = 2;
}

// For a note-off only the voice index and the zero on output 3 are given. Pitch and velocity are
// held back, so the receiving voice keeps its values while it fades.
bool voiceAllocator::kout(float& value, unsigned port) {
    switch (port) {
        case 0: value = (float)voice; return true;
        case 1: if (state == 0) return false; value = (float)note[voice]; return true;
        case 2: if (state == 0) return false; value = (float)velocity; return true;
        case 3: if (state != 0) return false; value = 0.0f; return true;
    }
    return false;
}

void voiceAllocator::helptext(char* out) {
    orv::writeText(out,
                   "voiceAllocator extracts voice-allocation information from a raw midiMessage stream. Instead "
                   "of creating instruments, a patch holds several copies of an instrument subpatch; each note "
                   "goes to one of them. When every voice is busy, the voice taken longest ago is stolen "
                   "automatically.\n\nInputs:\n1: raw midiMessage\n2: maximum number of voices (default 9, "
                   "max 32)\n\nOutputs:\n1: index of the voice\n2: MIDI pitch of a note-on\n3: MIDI volume of a "
                   "note-on\n4: zero for a note-off");
}

void voiceAllocator::tooltips(char* out, int kind, int port) {
    static const char* const in[] = {"midiMessage", "maximum voices"};
    static const char* const outs[] = {"index of the voice", "MIDI pitch if note On", "MIDI volume if note On",
                                       "zero if note Off"};
    portText(out, kind, port, in, 2, outs, 4);
}
