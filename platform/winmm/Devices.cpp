// joyGetPos and mciSendCommandA: the back-end named by the environment,
// the MCI device numbers and the checks of the parameter records.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Devices.h"

using namespace winmmdevices;

namespace {

// True only on an exact, case-sensitive match; an unset variable matches nothing, so callers fall
// through to the Linux back-end.
bool setting(const char* variable, const char* value) {
    const char* v = std::getenv(variable);
    return v && std::strcmp(v, value) == 0;
}

class NoCdDrives final : public CdBackend {
public:
    MCIERROR open(char, std::unique_ptr<CdDrive>&) override { return MCIERR_INVALID_DEVICE_NAME; }
};

CdBackend& chosenCdBackend() {
    static NoCdDrives none;
    if (setting("ORV_CD", "none")) return none;
    if (setting("ORV_CD", "scripted")) return scriptedCdDrives();
    return linuxCdDrives();
}

// Open devices by number; a call holds its drive while it runs, so a close
// from another thread never pulls it away.
std::mutex devicesLock;
std::map<MCIDEVICEID, std::shared_ptr<CdDrive>> devices;
// Numbers start at 1, and openDevice steps over 0 when the counter wraps.
MCIDEVICEID nextDevice = 1;

std::shared_ptr<CdDrive> deviceOf(MCIDEVICEID id) {
    std::lock_guard<std::mutex> g(devicesLock);
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
}

// "<letter>:", the drive of an element name; 0 for anything else.
char driveLetter(const char* element) {
    if (!element || !std::isalpha((unsigned char)element[0]) || element[1] != ':' || element[2] != 0) return 0;
    return (char)std::toupper((unsigned char)element[0]);
}

MCIERROR openDevice(DWORD_PTR flags, MCI_OPEN_PARMSA* p) {
    if (!p) return MCIERR_MISSING_PARAMETER;
    const DWORD byType = MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID;
    // Both type flags must be set. The pointer field then carries an integer identifier, so it is
    // cast and compared, not read as a string.
    if ((flags & byType) != byType || (UINT)(uintptr_t)p->lpstrDeviceType != MCI_DEVTYPE_CD_AUDIO)
        return MCIERR_INVALID_DEVICE_NAME;
    if (!(flags & MCI_OPEN_ELEMENT)) return MCIERR_MISSING_PARAMETER;
    char letter = driveLetter(p->lpstrElementName);
    if (!letter) return MCIERR_INVALID_DEVICE_NAME;
    std::unique_ptr<CdDrive> drive;
    MCIERROR r = chosenCdBackend().open(letter, drive);
    if (r != 0) return r;
    // Taken only after the back-end has opened the drive, so a slow open does not hold up calls on
    // other devices.
    std::lock_guard<std::mutex> g(devicesLock);
    MCIDEVICEID id = nextDevice++;
    if (nextDevice == 0) nextDevice = 1;
    devices[id] = std::move(drive);
    p->wDeviceID = id;
    return 0;
}

}  // namespace

MMRESULT joyGetPos(UINT joystick, JOYINFO* info) {
    if (!info) return MMSYSERR_INVALPARAM;
    // Tested before the range, so with "none" joystick 20 gives MMSYSERR_NODRIVER, otherwise
    // JOYERR_PARMS.
    if (setting("ORV_JOYSTICK", "none")) return MMSYSERR_NODRIVER;
    // Both back-ends index an array of 16 with this number and do not check it themselves, so this
    // limit and their arrays must change together.
    if (joystick > 15) return JOYERR_PARMS;
    if (setting("ORV_JOYSTICK", "scripted")) return scriptedJoysticks().position(joystick, info);
    return linuxJoysticks().position(joystick, info);
}

MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
    if (message == MCI_OPEN) return openDevice(flags, reinterpret_cast<MCI_OPEN_PARMSA*>(parameters));
    if (message == MCI_CLOSE) {
        std::shared_ptr<CdDrive> closing;  // let go after the lock, once no call holds it
        std::lock_guard<std::mutex> g(devicesLock);
        auto it = devices.find(device);
        if (it == devices.end()) return MCIERR_INVALID_DEVICE_ID;
        // Moving the pointer out leaves erase nothing to destroy under the lock. Locals go in
        // reverse order, so the guard is released before `closing` drops its reference.
        closing = std::move(it->second);
        devices.erase(it);
        return 0;
    }
    // The table lock is already free when the drive is called; this copy alone keeps the drive
    // alive if another thread closes it. An unknown number is reported before an unknown message.
    std::shared_ptr<CdDrive> drive = deviceOf(device);
    if (!drive) return MCIERR_INVALID_DEVICE_ID;
    switch (message) {
        case MCI_SET: {
            auto* p = reinterpret_cast<MCI_SET_PARMS*>(parameters);
            if (!p) return MCIERR_MISSING_PARAMETER;
            // Compared as a whole, not masked: a further flag beside the time format is refused
            // too.
            if (flags != MCI_SET_TIME_FORMAT) return MCIERR_UNSUPPORTED_FUNCTION;
            return drive->setTimeFormat(p->dwTimeFormat);
        }
        case MCI_PLAY: {
            auto* p = reinterpret_cast<MCI_PLAY_PARMS*>(parameters);
            bool from = (flags & MCI_FROM) != 0;
            // MCI_FROM is the one flag taken, so dwTo is not read. Without it the parameter record
            // may be null.
            if (flags & ~(DWORD_PTR)MCI_FROM) return MCIERR_UNSUPPORTED_FUNCTION;
            if (from && !p) return MCIERR_MISSING_PARAMETER;
            return drive->play(from, from ? p->dwFrom : 0);
        }
        case MCI_STOP:
            if (flags) return MCIERR_UNSUPPORTED_FUNCTION;
            return drive->stop();
        default:
            return MCIERR_UNRECOGNIZED_COMMAND;
    }
}
