// The seam between the joystick and MCI CD calls and their back-ends
// (internal to the layer).
#pragma once
#include <memory>

#include "WinMM.h"

namespace winmmdevices {

class JoystickBackend {
public:
    virtual ~JoystickBackend() = default;
    virtual MMRESULT position(UINT joystick, JOYINFO* info) = 0;
};

JoystickBackend& linuxJoysticks();
JoystickBackend& scriptedJoysticks();

// One open CD drive; closed when deleted.
class CdDrive {
public:
    virtual ~CdDrive() = default;
    virtual MCIERROR setTimeFormat(DWORD format) = 0;
    // From `position` (in the time format) when `from`, else from the
    // current position; to the end of the disc.
    virtual MCIERROR play(bool from, DWORD position) = 0;
    virtual MCIERROR stop() = 0;
};

class CdBackend {
public:
    virtual ~CdBackend() = default;
    // `letter` is 'A' to 'Z'.
    virtual MCIERROR open(char letter, std::unique_ptr<CdDrive>& drive) = 0;
};

CdBackend& linuxCdDrives();
CdBackend& scriptedCdDrives();

}  // namespace winmmdevices
