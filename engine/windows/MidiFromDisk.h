// midiFromDisk: plays one track of a Standard MIDI File as midiMessage
// values on its control output, timed by the millisecond clock.
#pragma once
#include <cstdint>

#include "Baseclass.h"
#include "SMF.h"

class midiFromDisk : public Baseclass {
public:
    static constexpr int FILES = 128;
    static constexpr unsigned EVENTS = 512;

    HSMF smf = nullptr;
    int trackCount = 0;
    int eventCount = 0;
    int eventIndex = 0;  // eventCount + 1: the track has ended
    int track = 0;
    SMFEvent events[EVENTS] = {};
    float msPerTick = 0.0f;
    uint32_t nextTime = 0;
    char* fileNames[FILES] = {};
    int fileCount = 0;
    unsigned char pendingMessage[4] = {};

    midiFromDisk();
    ~midiFromDisk() override;
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    bool ended() const { return eventIndex > eventCount; }

private:
    void selectFile(float value);
    void selectTrack(float value);
    void prepareNext();
    void closeFile();
};
