// A small MIDI services layer shaped like the one the MIDI device classes
// were written against: clients, ports, sources, destinations, string
// properties, packet lists and system-exclusive sends with a completion.
// Back-ends: the ALSA sequencer, an in-process loopback, or none; see
// CoreMIDILoopback.h for the back-end setting.
#pragma once
#include <cstdint>

typedef int32_t OSStatus;
typedef uint8_t Byte;
typedef unsigned long ItemCount;
typedef uint32_t MIDIObjectRef;
typedef MIDIObjectRef MIDIClientRef;
typedef MIDIObjectRef MIDIPortRef;
typedef MIDIObjectRef MIDIEndpointRef;
typedef uint64_t MIDITimeStamp;  // milliseconds of the monotonic clock; 0 sends now

enum { noErr = 0, kMIDIInvalidClient = -10830, kMIDIInvalidPort = -10831, kMIDINoConnection = -10833,
       kMIDIUnknownEndpoint = -10834, kMIDIUnknownProperty = -10835 };

// Packets are packed: a 10-byte header (time stamp, length) then the data,
// so the next packet starts right after the last data byte.
#pragma pack(push, 1)
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    uint16_t length;
    Byte data[256];
};
struct MIDIPacketList {
    uint32_t numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)

inline MIDIPacket* MIDIPacketNext(const MIDIPacket* p) {
    return (MIDIPacket*)((const Byte*)p + 10 + p->length);
}
MIDIPacket* MIDIPacketListInit(MIDIPacketList* list);
// Appends a packet when it fits in listSize bytes; null otherwise.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* list, unsigned long listSize, MIDIPacket* current,
                              MIDITimeStamp time, unsigned long length, const Byte* data);

typedef void (*MIDIReadProc)(const MIDIPacketList* list, void* readProcRefCon, void* srcConnRefCon);
typedef void (*MIDINotifyProc)(const void* message, void* refCon);

struct MIDISysexSendRequest;
typedef void (*MIDICompletionProc)(MIDISysexSendRequest* request);
struct MIDISysexSendRequest {
    MIDIEndpointRef destination;
    const Byte* data;
    uint32_t bytesToSend;
    bool complete;
    Byte reserved[3];
    MIDICompletionProc completionProc;
    void* completionRefCon;
};

// String properties of an endpoint.
enum MIDIPropertyID { kMIDIPropertyName = 0, kMIDIPropertyManufacturer = 1, kMIDIPropertyModel = 2 };

OSStatus MIDIClientCreate(const char* name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient);
// Disposing is synchronous: when it returns, no read procedure of the
// client's ports runs or will run.
OSStatus MIDIClientDispose(MIDIClientRef client);
OSStatus MIDIInputPortCreate(MIDIClientRef client, const char* portName, MIDIReadProc readProc,
                             void* refCon, MIDIPortRef* outPort);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, const char* portName, MIDIPortRef* outPort);

ItemCount MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(ItemCount index);       // 0 when out of range
ItemCount MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(ItemCount index);  // 0 when out of range

// Writes the property as a zero-terminated text of at most size - 1 bytes.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, MIDIPropertyID property, char* out, unsigned size);

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
// Synchronous: when it returns, no read procedure for that connection runs.
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);

// The layer's clock, the unit of packet time stamps.
MIDITimeStamp MIDIGetCurrentTime();

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* list);
// The request and its bytes belong to the layer until the completion
// procedure has been called, exactly once, with complete set.
OSStatus MIDISendSysex(MIDISysexSendRequest* request);

