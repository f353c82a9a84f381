// MIDI objects: midiIn, midiOut, midiMessage and voiceAllocator. MIDI
// travels on control wires as one float per message whose four bytes are
// status, data 1, data 2 and 0; system-exclusive messages travel as table
// handles of tables holding their bytes.
#pragma once
#include <cstdint>
#include <mutex>

#include "MidiDevices.h"
#include "MidiValue.h"

struct table_storage;

class midiIn : public MidiInDevice {
public:
    static const unsigned RING = 256;

    int clockFilter = 1;
    unsigned readIndex = 0, writeIndex = 0;
    uint32_t ring[RING][2] = {};
    std::mutex ringLock;
    float timeOutput = 0.0f;
    table_storage* sysexTable;
    int shownPort = 0;
    uint32_t currentMessage = 0;
    int messageTaken = 0;
    unsigned droppedMessages = 0;  // arrivals refused because the ring was full

    midiIn();
    ~midiIn() override;

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    void setport(unsigned port) override;

    void MidiShortInput(uint32_t message, uint32_t time) override;
    void MidiLongInput(char* data, unsigned long length) override;

private:
    float sysexHandle;
    bool take(uint32_t& message, uint32_t& time);
    void queue(uint32_t message, uint32_t time);
};

class midiOut : public MidiOutDevice {
public:
    int port = 0;  // -1: the default device
    int blocked = 0;
    uint32_t outMessage = 0;

    midiOut();
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    void setport(unsigned port) override;

protected:
    // How one message leaves through this form's device calls.
    virtual void sendShort(uint32_t message);
    virtual void sendLong(const unsigned char* bytes, unsigned long count);
};

class midiMessage : public Baseclass {
public:
    enum Form { COMPOSE, EXTRACT, SYSEX };

    uint32_t message = 0;
    int length = 0;
    int tableConnected = 0;
    int sysexState = 1;

    midiMessage();
    Form form() const;
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void setForm(Form f);
    bool sysexIn(float value);
    void connectTable(float value);
};

class voiceAllocator : public Baseclass {
public:
    static const int MAX_VOICES = 32;

    // Order in which voices were taken: a counter, 0 = free.
    uint32_t startTime[MAX_VOICES] = {};
    unsigned char note[MAX_VOICES];
    int voices = 9;
    uint32_t message = 0;
    int voice = 0;
    int state = 0;
    unsigned char velocity = 0;
    int nextVoice = 0;
    uint32_t counter = 0;  // the last order stamp handed out

    voiceAllocator();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void allocate();
    uint32_t nextStamp();
};
