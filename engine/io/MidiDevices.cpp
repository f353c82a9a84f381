/*
 * Turns MIDI driver traffic into packed 32-bit messages and back. On input, open ties a source to
 * this object, the driver's thread then enters MyReadProc, and readPacket cuts each packet into
 * calls of MidiShortInput or MidiLongInput; close ends that flow before the object goes away. On
 * output, short messages go out through one reused packet, while a system-exclusive block gets its
 * own allocation that lives until the send completes. Both directions rely on midiMessageLength to
 * tell where a message ends or whether it may be sent.
 */
#include "MidiDevices.h"

#include <cstdio>
#include <cstring>
#include <new>

// For channel messages only the high half of the byte decides, so every channel gives the same
// length: 0xC5 falls in 0xC0..0xDF and gives 2, 0x93 gives 3.
int midiMessageLength(unsigned char status) {
    if (status < 0x80) return 0;
    if (status < 0xC0) return 3;
    if (status < 0xE0) return 2;
    if (status < 0xF0) return 3;
    switch (status) {
        case 0xF1: case 0xF3: return 2;
        case 0xF2: return 3;
        case 0xF6: case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;
        default: return 0;  // 0xF0, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD
    }
}

uint32_t midiPack(const unsigned char* bytes, unsigned count) {
    // Bytes not supplied stay 0, so a short message packs to the same value every time; a count
    // above 3 is cut to 3.
    unsigned char b[4] = {0, 0, 0, 0};
    memcpy(b, bytes, count < 3 ? count : 3);
    uint32_t m;
    memcpy(&m, b, 4);
    return m;
}

void midiEndpointName(MIDIEndpointRef endpoint, char* out) {
    out[0] = 0;
    if (!endpoint) return;
    const MIDIPropertyID order[3] = {kMIDIPropertyManufacturer, kMIDIPropertyModel, kMIDIPropertyName};
    size_t used = 0;
    for (MIDIPropertyID id : order) {
        char part[64];
        MIDIObjectGetStringProperty(endpoint, id, part, sizeof part);
        if (!part[0]) continue;
        // The caller's buffer must hold 200 bytes. Three parts of at most 63 characters and two
        // blanks make 191, so used stays below 200 and the remaining size cannot wrap.
        used += (size_t)snprintf(out + used, 200 - used, used ? " %s" : "%s", part);
    }
}

// ---- input ----

MidiInDevice::MidiInDevice() {
    MIDIClientCreate("Orv MIDI client", nullptr, nullptr, &client);
    MIDIInputPortCreate(client, "Input port", MyReadProc, nullptr, &inputPort);
}

MidiInDevice::~MidiInDevice() {
    // Called by its qualified name because virtual dispatch no longer reaches a subclass here; a
    // subclass that receives messages has to close in its own destructor.
    MidiInDevice::close();
    MIDIClientDispose(client);  // synchronous: no read procedure runs after it
}

int MidiInDevice::numberofdevices() { return (int)MIDIGetNumberOfSources(); }

void MidiInDevice::devicename(unsigned index, char* out) {
    out[0] = 0;
    if (index < MIDIGetNumberOfSources()) midiEndpointName(MIDIGetSource(index), out);
}

void MidiInDevice::open() {
    if (connectedSource != -1) close();
    if (MIDIGetNumberOfSources() == 0) throw "MIDIIn::  there is no MIDI input device on your system.";
    connectedSource = selectedPort;
    // Set before the connection is made, since packets may arrive on the driver's thread at once
    // and readPacket subtracts this stamp.
    startStamp = MIDIGetCurrentTime();
    connectedEndpoint = MIDIGetSource((ItemCount)connectedSource);
    MIDIPortConnectSource(inputPort, connectedEndpoint, this);
}

// Harmless when nothing is connected: -1 marks that state, so open and the destructors can call it
// freely.
void MidiInDevice::close() {
    if (connectedSource == -1) return;
    // Disconnect the endpoint that open connected, even if the list changed.
    MIDIPortDisconnectSource(inputPort, connectedEndpoint);
    connectedSource = -1;
    connectedEndpoint = 0;
}

void MidiInDevice::MyReadProc(const MIDIPacketList* list, void*, void* srcConnRefCon) {
    // The object comes from the connection's pointer, the one open passed, not from the port's,
    // which is null.
    MidiInDevice* device = (MidiInDevice*)srcConnRefCon;
    const MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; i++, packet = MIDIPacketNext(packet)) device->readPacket(packet);
}

// A packet may hold several messages: it is split by the message lengths.
// A system-exclusive block runs to its 0xF7 (or to the next status byte
// that is not real-time, or to the packet's end).
void MidiInDevice::readPacket(const MIDIPacket* packet) {
    const unsigned length = packet->length;
    const Byte* d = packet->data;
    const MIDITimeStamp stamp = packet->timeStamp;
    // The stamps are unsigned, so one from before open would wrap to a huge time; it is reported
    // as 0 instead.
    const uint32_t time = stamp > startStamp ? (uint32_t)(stamp - startStamp) : 0;
    unsigned i = 0;
    while (i < length) {
        const Byte status = d[i];
        if (status == 0xF0) {
            unsigned j = i + 1;
            while (j < length && d[j] != 0xF7 && !(d[j] >= 0x80 && d[j] < 0xF8)) j++;
            if (j < length && d[j] == 0xF7) j++;
            // The block includes its 0xF0 and, if present, its 0xF7. It points into the packet, so
            // the subclass must copy what it wants to keep.
            MidiLongInput((char*)d + i, j - i);
            i = j;
            continue;
        }
        const int need = midiMessageLength(status);
        if (need == 0 || status == 0xFE) {  // stray data, undefined bytes, active sensing
            i++;
            continue;
        }
        // Collects data bytes up to the message's length, stopping early at a status byte or the
        // packet's end. With 90 3C 64 F8, n reaches 3 and one note is handed over, then F8 follows
        // as a message of its own.
        unsigned n = 1;
        while ((int)n < need && i + n < length && d[i + n] < 0x80) n++;
        MidiShortInput(midiPack(d + i, n), time);
        i += n;
    }
}

// ---- output ----

MidiOutDevice::MidiOutDevice() : packetList((MIDIPacketList*)packetBuffer) {
    isOpen = MIDIGetNumberOfDestinations() != 0;
    MIDIClientCreate("Orv MIDI client", nullptr, nullptr, &client);
    MIDIOutputPortCreate(client, "Output port", &outputPort);
    destination = isOpen ? MIDIGetDestination(0) : 0;
    memset(packetBuffer, 0, sizeof packetBuffer);
    // These header fields stay fixed for the object's life; MidiShortOutput rewrites only the data
    // and the length. Time stamp 0 means send now.
    packetList->numPackets = 1;
    packetList->packet[0].timeStamp = 0;
    packetList->packet[0].length = 0;
}

MidiOutDevice::~MidiOutDevice() { MIDIClientDispose(client); }

int MidiOutDevice::numberofdevices() { return (int)MIDIGetNumberOfDestinations(); }

void MidiOutDevice::devicename(unsigned index, char* out) {
    out[0] = 0;
    if (index < MIDIGetNumberOfDestinations()) midiEndpointName(MIDIGetDestination(index), out);
}

void MidiOutDevice::open() {
    if (MIDIGetNumberOfDestinations() == 0) throw "midiOut:: there is no default midi out device on your system.";
    isOpen = 1;
}

void MidiOutDevice::MidiShortOutput(uint32_t message) {
    const int n = midiMessageLength(midiByte(message, 0));
    if (n == 0) return;
    MIDIPacket& p = packetList->packet[0];
    // Three bytes are copied whatever the length, as p.length alone decides how many are sent.
    memcpy(p.data, &message, 3);
    p.length = (uint16_t)n;
    MIDISend(outputPort, destination, packetList);
}

// The request and its bytes are one allocation, owned by the send until
// the completion procedure releases it.
void MidiOutDevice::MidiLongOutput(const unsigned char* bytes, unsigned long count) {
    if (count > 0xFFFFFFFFul) return;
    // The request sits at the start of the block and its bytes directly behind it, so one pointer
    // frees both. The copy is needed because sending goes on after this method returns.
    unsigned char* block = new unsigned char[sizeof(MIDISysexSendRequest) + count];
    MIDISysexSendRequest* request = new (block) MIDISysexSendRequest();
    unsigned char* data = block + sizeof(MIDISysexSendRequest);
    if (count) memcpy(data, bytes, count);
    request->destination = destination;
    request->data = data;
    request->bytesToSend = (uint32_t)count;
    request->complete = false;
    request->completionProc = outlongSysexComplete;
    request->completionRefCon = request;
    MIDISendSysex(request);
}

void MidiOutDevice::outlongSysexComplete(MIDISysexSendRequest* request) {
    MIDISysexSendRequest* r = (MIDISysexSendRequest*)request->completionRefCon;
    // The request was built by placement new, so it is destroyed by hand and the memory is
    // released as the byte array it was allocated as.
    r->~MIDISysexSendRequest();
    delete[] (unsigned char*)r;
}
