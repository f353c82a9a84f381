// The hardware objects of the Windows form: an audio CD player over MCI,
// a joystick read with joyGetPos, and a serial port with a reader thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Baseclass.h"
#include "Containers.h"
#include "ObjectHelpers.h"
#include "WinMM.h"
#include "WinThreads.h"

namespace hardware {

// The tooltip of a control input or output from the object's two tables.
inline void tip(char* out, int kind, int port, const char* const* ins, int inCount, const char* const* outs,
                int outCount) {
    if (kind == PORT_KIN && port >= 0 && port < inCount) orv::writeText(out, ins[port]);
    else if (kind == PORT_KOUT && port >= 0 && port < outCount) orv::writeText(out, outs[port]);
}

}  // namespace hardware

// Plays an audio CD: input 0 starts (non-zero) or stops (0), input 1
// plays a track, input 2 selects the drive ('D' + n).
class cd : public Baseclass {
public:
    MCIERROR lastResult = 0;
    MCI_GENERIC_PARMS generic = {};
    MCI_SET_PARMS set = {};
    MCI_PLAY_PARMS play = {};
    MCIDEVICEID deviceId = 0;  // 0: none open
    char drive = 'D';
    char openDrive = 0;        // the letter of the open drive, 0: none

    cd();
    ~cd() override;
    bool kin(float value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void openSelected();
    void closeDevice();
};

// Joystick 0 or 1: x, 65535 - y and z every control tick, the buttons when
// they change.
class joystick : public Baseclass {
public:
    JOYINFO position = {};
    UINT joystickId = 0;
    bool ready = true;
    UINT lastButtons = 0;
    unsigned char readOk = 0;

    joystick();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

// Sends and receives bytes (or, in orvlink mode, whole floats) on a serial
// port. The reader thread fills a ring that output 0 empties, one value
// per control tick.
class serialPort : public Baseclass, public Runnable {
public:
    // Holds what the fastest port brings while the control thread is held
    // for a long while: 5.7 s at 115200 baud, 0.16 s at 4000000.
    static constexpr size_t RING = 65536;
    static constexpr DWORD READ_CHUNK = 32;
    static constexpr size_t PORT_NAME = 256;

    unsigned char isOpen = 0;
    unsigned char linkMode = 0;
    unsigned char ring[RING] = {};
    size_t readIndex = 0;   // both count bytes since the start; the ring
    size_t writeIndex = 0;  // holds writeIndex - readIndex of them
    std::mutex ringLock;
    bool bytesLost = false;         // under ringLock: the ring was full when bytes came
    bool overrunReported = false;   // under ringLock: that loss has been reported
    StringTokenizer tokenizer;
    DCB dcb = {};
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED writeOverlapped = {};
    DWORD eventMask = 0;
    OVERLAPPED readOverlapped = {};
    char portName[PORT_NAME] = "COM1";
    unsigned char linkValue[4] = {};
    std::atomic<bool> readFailed{false};  // the reader thread ended on an I/O error
    bool failureReported = false;

    serialPort();
    ~serialPort() override;
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // The reader thread.
    void run() override;

private:
    void openPort();
    void closePort();
    void send(float value);
    void receive(const unsigned char* bytes, DWORD count);
    bool setting(const char* name, const char* argument);
};
