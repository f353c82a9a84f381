// The seam between the layer and its back-ends. Internal to the layer.
#pragma once
#include <string>

#include "CoreMIDI.h"

namespace coremidi {

class Backend {
public:
    virtual ~Backend() {}
    virtual const char* name() const = 0;
    // A port connected its first input to the source / dropped its last.
    virtual void listen(MIDIEndpointRef source, unsigned address) {}
    virtual void unlisten(MIDIEndpointRef source, unsigned address) {}
    // Bytes of one packet or one system-exclusive block to a destination.
    virtual void send(MIDIEndpointRef destination, unsigned address, const Byte* data, unsigned length) = 0;
};

Backend* makeNoneBackend();
Backend* makeLoopbackBackend(const char* folder);  // folder may be null
Backend* makeAlsaBackend();                         // null when the sequencer does not open

// Called by back-ends.
MIDIEndpointRef addEndpoint(bool source, const std::string& name, const std::string& manufacturer,
                            const std::string& model, unsigned address);
void removeEndpoint(MIDIEndpointRef endpoint);
bool endpointAddress(MIDIEndpointRef endpoint, bool source, unsigned& address);
// Runs the read procedures of every port connected to the source; they have
// returned when this returns.
void deliver(MIDIEndpointRef source, const MIDIPacketList* list);
MIDITimeStamp now();

}  // namespace coremidi
