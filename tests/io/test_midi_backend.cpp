// The back-end setting: "none" gives a layer without endpoints.
#include <gtest/gtest.h>

#include <cstdlib>

#include "MidiObjects.h"
#include "coremidi/CoreMIDILoopback.h"

TEST(MidiBackend, NoneHasNoEndpointsAndTheObjectsSaySo) {
    setenv("ORV_MIDI", "none", 1);  // read once, when the layer is first used
    EXPECT_STREQ("none", OrvMIDIBackendName());
    EXPECT_EQ(0u, MIDIGetNumberOfSources());
    EXPECT_EQ(0u, MIDIGetNumberOfDestinations());
    EXPECT_EQ(0u, MIDIGetSource(0));
    midiIn in;
    try {
        in.kin(1.0f, 1);
        FAIL();
    } catch (const char* t) {
        EXPECT_STREQ("MIDIIn::  there is no MIDI input device on your system.", t);
    }
    midiOut out;
    EXPECT_EQ(0, out.isOpen);
    char help[2048];
    out.helptext(help);
    EXPECT_NE(nullptr, strstr(help, "(*=currently selected):\n-1: Default device\n")) << help;
}
