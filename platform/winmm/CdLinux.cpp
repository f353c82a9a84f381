// CD audio over the kernel's CD-ROM interface: the table of contents, play
// by minute/second/frame through the drive's own audio output, the
// sub-channel's position, stop.
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Devices.h"

namespace winmmdevices {
namespace {

constexpr int FRAMES_PER_SECOND = 75;

// Minute, second and frame as one count, so that positions can be added and compared. 2:10:15
// gives 130 * 75 + 15 = 9765.
int framesOf(const cdrom_msf0& m) { return (m.minute * 60 + m.second) * FRAMES_PER_SECOND + m.frame; }

// The inverse of framesOf: 9765 gives minute 9765 / 4500 = 2, second 130 % 60 = 10 and frame 9765
// % 75 = 15.
cdrom_msf0 msfOf(int frames) {
    cdrom_msf0 m;
    m.minute = (unsigned char)(frames / (60 * FRAMES_PER_SECOND));
    m.second = (unsigned char)(frames / FRAMES_PER_SECOND % 60);
    m.frame = (unsigned char)(frames % FRAMES_PER_SECOND);
    return m;
}

// The CD devices of the folder, sr<n> by increasing n.
std::vector<std::string> cdDevices() {
    const char* folder = std::getenv("ORV_CD_DIR");
    std::string dir = folder && *folder ? folder : "/dev";
    // The number comes first in the pair so that sorting is numeric: sr2 precedes sr10, which text
    // order would reverse. The drive letters in open depend on this order.
    std::vector<std::pair<long, std::string>> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const char* digits = e->d_name + 2;
            size_t n = strlen(digits);
            if (strncmp(e->d_name, "sr", 2) != 0 || n == 0 || n > 6 || strspn(digits, "0123456789") != n) continue;
            found.push_back({atol(digits), dir + "/" + e->d_name});
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(f.second);
    return paths;
}

// Owns the descriptor and closes it when destroyed. Between calls it remembers the chosen time
// format and where stop interrupted the play.
class LinuxDrive final : public CdDrive {
public:
    explicit LinuxDrive(int descriptor) : fd(descriptor) {}
    ~LinuxDrive() override { close(fd); }

    MCIERROR setTimeFormat(DWORD format) override {
        if (format != MCI_FORMAT_TMSF) return MCIERR_UNSUPPORTED_FUNCTION;
        tmsf = true;
        return 0;
    }

    // Plays from the start position to the end of the disc, not of the track. Without a position
    // it goes on where stop left off, or else begins at the first track.
    MCIERROR play(bool from, DWORD position) override {
        cdrom_tochdr toc;
        if (ioctl(fd, CDROMREADTOCHDR, &toc) != 0) return MCIERR_DEVICE_NOT_READY;  // no disc
        cdrom_msf0 end;
        if (!trackStart(CDROM_LEADOUT, end)) return MCIERR_HARDWARE;
        int start;
        if (from) {
            if (!tmsf) return MCIERR_BAD_TIME_FORMAT;
            int track = MCI_TMSF_TRACK(position);
            cdrom_msf0 t;
            if (track < toc.cdth_trk0 || track > toc.cdth_trk1 || !trackStart(track, t)) return MCIERR_OUTOFRANGE;
            // The position counts from the start of its track, whose address is absolute. If track
            // 2 starts at 5:00:00 (22500 frames), 1:02:03 into it adds 4653, which makes 27153, or
            // 6:02:03 on the disc.
            start = framesOf(t) + (MCI_TMSF_MINUTE(position) * 60 + MCI_TMSF_SECOND(position)) * FRAMES_PER_SECOND +
                    MCI_TMSF_FRAME(position);
        } else if (resumeAt >= 0) {
            start = resumeAt;
        } else {
            cdrom_msf0 first;
            if (!trackStart(toc.cdth_trk0, first)) return MCIERR_HARDWARE;
            start = framesOf(first);
        }
        // The lead-out begins right after the last playable frame, hence the minus one.
        int last = framesOf(end) - 1;
        if (start > last) return MCIERR_OUTOFRANGE;
        cdrom_msf range;
        cdrom_msf0 a = msfOf(start), b = msfOf(last);
        range.cdmsf_min0 = a.minute;
        range.cdmsf_sec0 = a.second;
        range.cdmsf_frame0 = a.frame;
        range.cdmsf_min1 = b.minute;
        range.cdmsf_sec1 = b.second;
        range.cdmsf_frame1 = b.frame;
        if (ioctl(fd, CDROMPLAYMSF, &range) != 0) return MCIERR_HARDWARE;
        // Cleared only once the drive has accepted the play, so a failed attempt can be repeated
        // from the same place.
        resumeAt = -1;
        return 0;
    }

    MCIERROR stop() override {
        cdrom_subchnl where;
        memset(&where, 0, sizeof where);
        where.cdsc_format = CDROM_MSF;
        // Asked before the stop, while the drive still reports a play or pause. In other states
        // resumeAt keeps its value, so a second stop does not lose the position; if the query
        // fails, the drive is stopped all the same.
        if (ioctl(fd, CDROMSUBCHNL, &where) == 0 &&
            (where.cdsc_audiostatus == CDROM_AUDIO_PLAY || where.cdsc_audiostatus == CDROM_AUDIO_PAUSED))
            resumeAt = framesOf(where.cdsc_absaddr.msf);
        return ioctl(fd, CDROMSTOP) == 0 ? 0 : MCIERR_HARDWARE;
    }

private:
    int fd;
    bool tmsf = false;
    int resumeAt = -1;  // frames; where a play without a position goes on

    // Gives the absolute start of a track, or of the lead-out when passed CDROM_LEADOUT. On
    // failure at is left untouched.
    bool trackStart(int track, cdrom_msf0& at) {
        cdrom_tocentry e;
        memset(&e, 0, sizeof e);
        e.cdte_track = (unsigned char)track;
        e.cdte_format = CDROM_MSF;
        if (ioctl(fd, CDROMREADTOCENTRY, &e) != 0) return false;
        at = e.cdte_addr.msf;
        return true;
    }
};

class LinuxCdDrives final : public CdBackend {
public:
    MCIERROR open(char letter, std::unique_ptr<CdDrive>& drive) override {
        std::vector<std::string> paths = cdDevices();
        // D is the first device found, E the second, and so on. The folder is listed anew at each
        // open, so the letters follow the devices present at that moment.
        int index = letter - 'D';
        if (index < 0 || index >= (int)paths.size()) return MCIERR_INVALID_DEVICE_NAME;
        // Without waiting for a disc: a drive opens empty, as with MCI.
        int fd = ::open(paths[index].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return MCIERR_INVALID_DEVICE_NAME;
        if (ioctl(fd, CDROM_GET_CAPABILITY, 0) < 0) {  // not a CD drive
            close(fd);
            return MCIERR_INVALID_DEVICE_NAME;
        }
        // From here the drive object owns the descriptor; on the failing paths above, drive is
        // left as it was.
        drive.reset(new LinuxDrive(fd));
        return 0;
    }
};

}  // namespace

CdBackend& linuxCdDrives() {
    // Built on the first call and shared by later ones; it holds no state of its own.
    static LinuxCdDrives backend;
    return backend;
}

}  // namespace winmmdevices
