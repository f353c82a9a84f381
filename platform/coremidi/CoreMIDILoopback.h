// The back-end setting and the loopback back-end that tests drive.
//
// ORV_MIDI chooses the back-end when the layer is first used: "alsa" (the
// ALSA sequencer), "loopback" or "none" (no endpoints). Unset, the ALSA
// sequencer is used when /dev/snd/seq opens, otherwise none.
//
// The loopback holds named sources and destinations. In-process tests add
// them and inject packets below. Another process drives it through
// ORV_MIDI_LOOPBACK_DIR: each FIFO "source-<name>" in that folder is a
// source whose bytes arrive as packets, and each regular file
// "destination-<name>" a destination that gets every sent byte appended.
#pragma once
#include <vector>

#include "CoreMIDI.h"

const char* OrvMIDIBackendName();  // "alsa", "loopback" or "none"

// Switches to an empty loopback back-end; no client may exist.
void OrvMIDIUseLoopback();

MIDIEndpointRef OrvLoopbackAddSource(const char* name, const char* manufacturer = "Orv",
                                     const char* model = "loopback");
MIDIEndpointRef OrvLoopbackAddDestination(const char* name, const char* manufacturer = "Orv",
                                          const char* model = "loopback");
void OrvLoopbackRemove(MIDIEndpointRef endpoint);

// Hands the list to every port connected to the source, on the calling
// thread, as the receiving thread of a device would.
void OrvLoopbackInject(MIDIEndpointRef source, const MIDIPacketList* list);
void OrvLoopbackInjectBytes(MIDIEndpointRef source, const Byte* data, unsigned length, MIDITimeStamp time);

// Packets sent to the destination since the last call, oldest first.
std::vector<std::vector<Byte>> OrvLoopbackTakeSent(MIDIEndpointRef destination);
