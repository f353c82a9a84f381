/*
 * Plays audio CDs through MCI commands and reads a joystick through WinMM, both driven by values
 * arriving at numbered ports. The cd keeps the wanted drive letter apart from the letter whose
 * device is open, and starting or choosing a track opens the drive when the two differ. The
 * joystick's input picks and probes a device; its first output then polls the position that the
 * other three outputs report, so it must be read first. Failed opens, plays and selections are
 * thrown as text, while a failed poll merely yields no value.
 */
#include <cstdio>

#include "HardwareObjects.h"

namespace {

const char* const CD_OPEN_FAILED = "CD: error opening this drive.";

}  // namespace

// ---- cd ----

cd::cd() { kins = 3; }

cd::~cd() { closeDevice(); }

// Clearing openDrive matches no letter input 3 can set, so the next play opens the drive again.
void cd::closeDevice() {
    if (deviceId) lastResult = mciSendCommandA(deviceId, MCI_CLOSE, 0, (DWORD_PTR)&generic);
    deviceId = 0;
    openDrive = 0;
}

// A failure at either command leaves no device open.
void cd::openSelected() {
    closeDevice();
    char element[3] = {drive, ':', 0};
    MCI_OPEN_PARMSA open = {};
    // With MCI_OPEN_TYPE_ID this pointer field carries a numeric device type, not a string.
    open.lpstrDeviceType = (const char*)(uintptr_t)MCI_DEVTYPE_CD_AUDIO;
    open.lpstrElementName = element;
    lastResult = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT, (DWORD_PTR)&open);
    if (lastResult) throw CD_OPEN_FAILED;
    deviceId = open.wDeviceID;
    // In this format a position starts with a track number, which input 2 relies on.
    set.dwTimeFormat = MCI_FORMAT_TMSF;
    lastResult = mciSendCommandA(deviceId, MCI_SET, MCI_SET_TIME_FORMAT, (DWORD_PTR)&set);
    if (lastResult) {
        // closeDevice overwrites lastResult, so the cause is saved across it.
        MCIERROR failed = lastResult;
        closeDevice();  // a drive that cannot play by track is not kept open
        lastResult = failed;
        throw CD_OPEN_FAILED;
    }
    openDrive = drive;
}

bool cd::kin(float value, unsigned port) {
    if (port == 0) {
        if (value == 0.0f) {
            lastResult = mciSendCommandA(deviceId, MCI_STOP, 0, (DWORD_PTR)&generic);
            return false;
        }
        if (openDrive != drive) openSelected();
        // Without MCI_FROM, play goes on from the current position and dwFrom is ignored.
        lastResult = mciSendCommandA(deviceId, MCI_PLAY, 0, (DWORD_PTR)&play);
        if (lastResult) throw "Error starting the CD player.";
    } else if (port == 1) {
        int track = orv::toInt(value);
        // A track number travels in one byte of the position.
        if (track < 1 || track > 99) throw "CD: (2nd controlinput) could not play this track.";
        if (openDrive != drive) openSelected();
        // Track 5 gives position 5, the track being the lowest byte; with no end given, play runs
        // on past that track.
        play.dwFrom = MCI_MAKE_TMSF((BYTE)track, 0, 0, 0);
        lastResult = mciSendCommandA(deviceId, MCI_PLAY, MCI_FROM, (DWORD_PTR)&play);
        if (lastResult) throw "CD: (2nd controlinput) could not play this track.";
    } else if (port == 2) {
        // 0 gives 'D', -3 gives 'A', 22 gives 'Z'; 23 is refused.
        int letter = 'D' + orv::toInt(value);
        if (letter < 'A' || letter > 'Z') throw CD_OPEN_FAILED;
        if ((char)letter != drive) {
            // Stored before opening, so after a failed open a later start tries the new letter.
            drive = (char)letter;
            openSelected();
        }
    }
    return false;
}

void cd::helptext(char* out) {
    orv::writeText(out,
                   "cd: a simple CD player for audio CDs. Data CDs are read through the normal file system, like "
                   "any other files. It works with SCSI CD-ROM drives.\n\nInputs:\n"
                   "1: start (1) or stops (0) the CD player.\n2: start this track.\n"
                   "3: set which drive it represents (0='D:' (default), 1='E:', etc.).\n\n"
                   "This object only works on Windows.");
}

void cd::tooltips(char* out, int kind, int port) {
    static const char* const ins[] = {"start/stop", "start track nr", "select drive"};
    hardware::tip(out, kind, port, ins, 3, nullptr, 0);
}

// ---- joystick ----

joystick::joystick() {
    kins = 1;
    kouts = 4;
}

bool joystick::kin(float value, unsigned) {
    if (value == 0.0f) joystickId = 0;
    else if (value == 1.0f) joystickId = 1;
    else throw "joystick:: this device does not exist.";
    // Cleared before the probe, so a joystick that fails it gives no output values.
    ready = false;
    MMRESULT r = joyGetPos(joystickId, &position);
    if (r == MMSYSERR_NODRIVER) throw "The joystick driver is not present.";
    if (r == JOYERR_UNPLUGGED) throw "The specified joystick is not connected to the system.";
    ready = r == JOYERR_NOERROR;
    return false;
}

bool joystick::kout(float& value, unsigned port) {
    if (!ready) return false;
    if (port == 0) readOk = joyGetPos(joystickId, &position) == JOYERR_NOERROR;
    if (!readOk) return false;
    switch (port) {
        case 0:
            value = (float)position.wXpos;
            return true;
        case 1:
            // Flips the axis: 0 becomes 65535 and 65535 becomes 0.
            value = (float)(65535 - (int)position.wYpos);
            return true;
        case 2:
            value = (float)position.wZpos;
            return true;
        case 3:
            // Only changes are sent: pressing button 1 gives 1, holding it gives nothing,
            // releasing it gives 0.
            if (position.wButtons == lastButtons) return false;
            lastButtons = position.wButtons;
            value = (float)lastButtons;
            return true;
        default:
            return false;
    }
}

void joystick::helptext(char* out) {
    orv::writeText(out,
                   "joystick: represents a simple joystick.\n\nInput 1 selects joystick 0 or 1 (default 0). "
                   "Thresholds are not settable. Several joystick objects for one joystick are possible, but "
                   "they are not guaranteed to see the same values.\n\nOutputs:\n1: x-position (0 to 65535)\n"
                   "2: y-position (0 to 65535)\n3: z-position (0 to 65535)\n"
                   "4: buttons: 1, 2 or both (3) pressed, 0 when released.\n\n"
                   "The joystick may need calibration. This object only works on Windows.");
}

void joystick::tooltips(char* out, int kind, int port) {
    static const char* const ins[] = {"select port"};
    static const char* const outs[] = {"x-position", "y-position", "z-position", "buttons"};
    hardware::tip(out, kind, port, ins, 1, outs, 4);
}
