// The scripted joysticks and CD drives of the tests.
#include <cstdio>
#include <mutex>

#include "Devices.h"
#include "ScriptedDevices.h"

namespace {

// Guards the joystick answers, drive letters, failures and call record, for back-ends and test
// functions alike. It is not recursive: record and answer leave the locking to their callers.
std::mutex lock;

struct Answer {
    MMRESULT result = JOYERR_UNPLUGGED;
    JOYINFO info = {};
    int reads = 0;
};
Answer sticks[16];

std::string drives;
// Indexed by CdCall, Open at 0 to Stop at 3, so a new kind of call needs a larger array. 0 means
// success.
MCIERROR failures[4] = {};
std::vector<std::string> calls;

void record(const std::string& call) { calls.push_back(call); }

MCIERROR answer(winmmscript::CdCall call) { return failures[(int)call]; }

class ScriptedJoysticks final : public winmmdevices::JoystickBackend {
public:
    MMRESULT position(UINT id, JOYINFO* info) override {
        std::lock_guard<std::mutex> g(lock);
        Answer& a = sticks[id];
        // Counted whatever the answer, so a test also sees the polls of an unplugged joystick.
        a.reads++;
        // On an error the caller's record is left as it was.
        if (a.result == JOYERR_NOERROR) *info = a.info;
        return a.result;
    }
};

class ScriptedDrive final : public winmmdevices::CdDrive {
public:
    explicit ScriptedDrive(char l) : letter(l) {}
    // Takes the lock itself, so a drive must not be deleted by code holding it. The close is
    // recorded when the last reference goes, which may be after MCI_CLOSE has returned if another
    // call still uses the drive.
    ~ScriptedDrive() override {
        std::lock_guard<std::mutex> g(lock);
        record(std::string("close ") + letter + ":");
    }
    MCIERROR setTimeFormat(DWORD format) override {
        std::lock_guard<std::mutex> g(lock);
        record("time format " + std::to_string(format));
        return answer(winmmscript::CdCall::TimeFormat);
    }
    MCIERROR play(bool from, DWORD p) override {
        std::lock_guard<std::mutex> g(lock);
        char text[64];
        // The position is unpacked lowest byte first, whatever time format was set: 0x00000204 is
        // recorded as "play from 4:2:0:0".
        if (from)
            snprintf(text, sizeof text, "play from %u:%u:%u:%u", MCI_TMSF_TRACK(p), MCI_TMSF_MINUTE(p),
                     MCI_TMSF_SECOND(p), MCI_TMSF_FRAME(p));
        else
            snprintf(text, sizeof text, "play");
        record(text);
        return answer(winmmscript::CdCall::Play);
    }
    MCIERROR stop() override {
        std::lock_guard<std::mutex> g(lock);
        record("stop");
        return answer(winmmscript::CdCall::Stop);
    }

private:
    char letter;
};

class ScriptedCdDrives final : public winmmdevices::CdBackend {
public:
    MCIERROR open(char letter, std::unique_ptr<winmmdevices::CdDrive>& drive) override {
        std::lock_guard<std::mutex> g(lock);
        record(std::string("open ") + letter + ":");
        // A letter outside the list fails before the scripted failure is looked at, so failCd for
        // Open shows only on drives that exist.
        if (drives.find(letter) == std::string::npos) return MCIERR_INVALID_DEVICE_NAME;
        if (MCIERROR r = answer(winmmscript::CdCall::Open)) return r;
        drive.reset(new ScriptedDrive(letter));
        return 0;
    }
};

}  // namespace

namespace winmmdevices {

JoystickBackend& scriptedJoysticks() {
    static ScriptedJoysticks backend;
    return backend;
}

CdBackend& scriptedCdDrives() {
    static ScriptedCdDrives backend;
    return backend;
}

}  // namespace winmmdevices

namespace winmmscript {

void resetJoysticks() {
    std::lock_guard<std::mutex> g(lock);
    for (Answer& a : sticks) a = Answer();
}

void setJoystick(UINT id, MMRESULT result, UINT x, UINT y, UINT z, UINT buttons) {
    std::lock_guard<std::mutex> g(lock);
    if (id >= 16) return;
    sticks[id].result = result;
    // The read count is kept; only resetJoysticks clears it.
    sticks[id].info = {x, y, z, buttons};
}

int joystickReads(UINT id) {
    std::lock_guard<std::mutex> g(lock);
    return id < 16 ? sticks[id].reads : 0;
}

void resetCd(const char* letters) {
    std::lock_guard<std::mutex> g(lock);
    // Null gives no drives, so each open then fails.
    drives = letters ? letters : "";
    for (MCIERROR& f : failures) f = 0;
    calls.clear();
}

void failCd(CdCall call, MCIERROR error) {
    std::lock_guard<std::mutex> g(lock);
    failures[(int)call] = error;
}

std::vector<std::string> cdCalls() {
    std::lock_guard<std::mutex> g(lock);
    // The copy is made before the guard is released, so the test can examine it while other
    // threads go on recording.
    return calls;
}

}  // namespace winmmscript
