// Joysticks over the Linux joystick interface: each device js<n> is kept
// open and its event records are read, without waiting, at every call.
#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Devices.h"

namespace winmmdevices {
namespace {

constexpr int STICKS = 16;
constexpr int AXES = 3;
constexpr int BUTTONS = 4;

// The driver's -32767 .. 32767 onto 0 .. 65535, both ends exact.
UINT axisPosition(int value) {
    if (value < -32767) value = -32767;
    return (UINT)(((long long)value + 32767) * 65535 / 65534);
}

struct Stick {
    std::string path;
    int fd = -1;
    int axes[AXES] = {};
    bool reported[AXES] = {};
    UINT buttons = 0;
    unsigned char partial[sizeof(js_event)] = {};
    size_t partialLength = 0;  // the start of a record that a read cut off

    void drop() {
        if (fd >= 0) close(fd);
        *this = Stick();
    }

    void take(const js_event& e) {
        unsigned type = e.type & ~JS_EVENT_INIT;
        if (type == JS_EVENT_AXIS && e.number < AXES) {
            axes[e.number] = e.value;
            reported[e.number] = true;
        } else if (type == JS_EVENT_BUTTON && e.number < BUTTONS) {
            UINT bit = 1u << e.number;
            buttons = e.value ? (buttons | bit) : (buttons & ~bit);
        }
    }

    // Reads every record waiting; false when the device has gone.
    bool drain() {
        unsigned char bytes[64 * sizeof(js_event)];
        for (;;) {
            memcpy(bytes, partial, partialLength);
            ssize_t n = read(fd, bytes + partialLength, sizeof bytes - partialLength);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            if (n <= 0) return false;  // unplugged (or, for a pipe, its writer gone)
            size_t have = partialLength + (size_t)n, at = 0;
            for (; at + sizeof(js_event) <= have; at += sizeof(js_event)) {
                js_event e;
                memcpy(&e, bytes + at, sizeof e);
                take(e);
            }
            partialLength = have - at;
            memcpy(partial, bytes + at, partialLength);
        }
    }
};

class LinuxJoysticks final : public JoystickBackend {
public:
    MMRESULT position(UINT id, JOYINFO* info) override {
        const char* folder = std::getenv("ORV_JOYSTICK_DIR");
        std::string dir = folder && *folder ? folder : "/dev/input";
        std::string path = dir + "/js" + std::to_string(id);
        std::lock_guard<std::mutex> g(lock);
        Stick& s = sticks[id];
        if (s.fd >= 0 && s.path != path) s.drop();
        if (s.fd < 0) {
            struct stat st;
            if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return MMSYSERR_NODRIVER;
            int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) return errno == ENOENT || errno == ENODEV || errno == ENXIO ? JOYERR_UNPLUGGED : MMSYSERR_ERROR;
            s.fd = fd;
            s.path = path;
        }
        if (!s.drain()) {
            s.drop();
            return JOYERR_UNPLUGGED;
        }
        info->wXpos = s.reported[0] ? axisPosition(s.axes[0]) : 0;
        info->wYpos = s.reported[1] ? axisPosition(s.axes[1]) : 0;
        info->wZpos = s.reported[2] ? axisPosition(s.axes[2]) : 0;
        info->wButtons = s.buttons;
        return JOYERR_NOERROR;
    }

private:
    std::mutex lock;
    Stick sticks[STICKS];
};

}  // namespace

JoystickBackend& linuxJoysticks() {
    static LinuxJoysticks* backend = new LinuxJoysticks();  // kept to the end: engine threads may still ask
    return *backend;
}

}  // namespace winmmdevices
