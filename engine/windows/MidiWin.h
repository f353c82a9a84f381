// The Windows MIDI device classes over WinMM, and the Windows forms of
// midiIn and midiOut. Each device class sits on the shared object of its
// kind, so the ring, the system-exclusive table, the texts and the command
// replies are the shared ones; the device calls and the Windows
// differences are here.
#pragma once
#include <atomic>
#include <cstdint>

#include "MidiObjects.h"
#include "WinMM.h"

namespace win {

class MidiInDevice : public ::midiIn {
public:
    static const int HEADERS = 5;
    static const int BLOCK = 4096;

    HMIDIIN handle = nullptr;
    int16_t isOpen = 0;
    MIDIHDR headers[HEADERS];
    char blocks[HEADERS][BLOCK];
    std::atomic<int> driverError{0};
    std::atomic<MMRESULT> callbackResult{MMSYSERR_NOERROR};  // last re-add of a header

    MidiInDevice();
    ~MidiInDevice() override;

    int numberofdevices() override;
    void devicename(unsigned index, char* out) override;
    void setport(unsigned port) override;
    void open() override;
    void close() override;

    virtual void MidiInProc(UINT kind, DWORD_PTR param1, DWORD_PTR param2);
    static void callback(HMIDIIN handle, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

private:
    void fail(MMRESULT result);
};

class midiIn : public MidiInDevice {
public:
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void setport(unsigned port) override;
    void MidiShortInput(uint32_t message, uint32_t time) override;
};

class MidiOutDevice : public ::midiOut {
public:
    MMRESULT lastResult = MMSYSERR_NOERROR;
    int device = -1;  // -1: the MIDI mapper
    HANDLE doneEvent;
    HMIDIOUT handle = nullptr;
    MIDIHDR sysexHeader;

    MidiOutDevice();
    ~MidiOutDevice() override;

    int numberofdevices() override;
    void devicename(unsigned index, char* out) override;
    void setport(unsigned port) override;
    void open() override;
    void close() override;

    void MidiShortOutput(uint32_t message);
    // Returns once the block is sent or given up: the bytes may be freed.
    void MidiLongOutput(const char* data, unsigned long length);

private:
    [[noreturn]] void fail(MMRESULT result);
};

// The shared midiOut's inputs, sending through the WinMM calls.
class midiOut : public MidiOutDevice {
public:
    midiOut();
    void setport(unsigned port) override;

protected:
    void sendShort(uint32_t message) override;
    void sendLong(const unsigned char* bytes, unsigned long count) override;
};

}  // namespace win
