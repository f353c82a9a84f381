// The MIDI device classes over the MIDI services layer: one input source
// handing short messages and system-exclusive blocks to a subclass, and one
// output destination for short messages and system-exclusive blocks.
#pragma once
#include <cstdint>

#include "BaseclassDevice.h"
#include "coremidi/CoreMIDI.h"

// MIDI 1.0 length of a message by its first byte: 1, 2 or 3, or 0 for a
// byte without a fixed length (not a valid short message).
int midiMessageLength(unsigned char status);

// A midiMessage value as 32 bits: its bytes in memory order are status,
// data 1, data 2 and 0. Built and read by bytes, never by number.
uint32_t midiPack(const unsigned char* bytes, unsigned count);
inline unsigned char midiByte(uint32_t message, unsigned i) { return ((const unsigned char*)&message)[i]; }

class MidiInDevice : public BaseclassDevice {
public:
    MIDIClientRef client = 0;
    MIDIPortRef inputPort = 0;
    int selectedPort = 0;
    int connectedSource = -1;
    MIDITimeStamp startStamp = 0;  // time stamps count from the last open

    MidiInDevice();
    ~MidiInDevice() override;

    virtual void MidiShortInput(uint32_t message, uint32_t time) = 0;
    virtual void MidiLongInput(char* data, unsigned long length) = 0;

    int numberofdevices() override;
    void devicename(unsigned index, char* out) override;
    void open() override;
    void close() override;

    // Hands each message of the list to the subclass; the layer's thread.
    static void MyReadProc(const MIDIPacketList* list, void* readProcRefCon, void* srcConnRefCon);
    void readPacket(const MIDIPacket* packet);

private:
    MIDIEndpointRef connectedEndpoint = 0;
};

class MidiOutDevice : public BaseclassDevice {
public:
    int isOpen = 0;
    MIDIClientRef client = 0;
    MIDIPortRef outputPort = 0;
    MIDIEndpointRef destination = 0;
    alignas(4) unsigned char packetBuffer[sizeof(MIDIPacketList)];  // one packet, reused
    MIDIPacketList* packetList;

    MidiOutDevice();
    ~MidiOutDevice() override;

    int numberofdevices() override;
    void devicename(unsigned index, char* out) override;
    void open() override;

    // A first byte without a fixed length is not sent.
    void MidiShortOutput(uint32_t message);
    void MidiLongOutput(const unsigned char* bytes, unsigned long count);
    static void outlongSysexComplete(MIDISysexSendRequest* request);
};

// Name of an endpoint: manufacturer, model and name joined by blanks.
void midiEndpointName(MIDIEndpointRef endpoint, char* out);
