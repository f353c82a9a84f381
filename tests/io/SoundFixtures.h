// Sound-file fixtures made by the tests themselves: WAV files written here,
// MP3 files encoded by Debian's `lame` from a generated sine, and the
// independent readers the loader is checked against (Python's `wave`
// module, `sndfile-info`, `mpg123`).
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sound {

// The program folder with mpglib and Libsnd.
inline std::string binDir() {
    const char* d = getenv("ORV_BIN_DIR");
    return d ? d : ".";
}

// A private folder removed with everything in it.
struct TempFolder {
    std::string path;
    TempFolder() {
        char templ[] = "/tmp/orvsoundXXXXXX";
        if (mkdtemp(templ)) path = templ;
    }
    ~TempFolder() {
        if (!path.empty()) run("rm -rf '" + path + "'");
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    static int run(const std::string& command) {
        int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Output of a command, or "" when it failed.
inline std::string capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return pclose(p) == 0 ? out : "";
}

inline void putLE(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

inline void chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body) {
    b.insert(b.end(), id, id + 4);
    putLE(b, (uint32_t)body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}

struct Wav {
    int channels = 1;
    int bits = 16;
    int rate = 44100;
    std::vector<int> samples;       // interleaved; unsigned bytes for 8 bits
    int formatTag = 1;
    int extraFormatBytes = 0;       // a longer "fmt " chunk
    bool chunksBefore = false;      // an odd-sized chunk before "fmt " and one before "data"
    bool chunkAfter = false;        // a chunk after "data"
    bool noData = false;
    int64_t declaredDataBytes = -1; // a "data" size other than the real one

    // Frames of a sine of `hz` (16 bits) or a ramp of bytes (8 bits);
    // channel c is the sine at c + 1 times the frequency.
    Wav& sine(int frames, double hz = 441.0) {
        samples.clear();
        for (int f = 0; f < frames; f++)
            for (int c = 0; c < channels; c++) {
                double v = std::sin(2 * M_PI * hz * (c + 1) * f / rate) * (c % 2 ? -0.4 : 0.8);
                samples.push_back(bits == 8 ? (int)std::lround(128 + 127 * v) : (int)std::lround(32767 * v * (bits == 24 ? 256 : 1)));
            }
        return *this;
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> fmt;
        int bps = bits / 8;
        putLE(fmt, (uint32_t)formatTag, 2);
        putLE(fmt, (uint32_t)channels, 2);
        putLE(fmt, (uint32_t)rate, 4);
        putLE(fmt, (uint32_t)((int64_t)rate * channels * bps), 4);
        putLE(fmt, (uint32_t)(channels * bps), 2);
        putLE(fmt, (uint32_t)bits, 2);
        if (extraFormatBytes) {
            putLE(fmt, (uint32_t)extraFormatBytes - 2, 2);
            for (int i = 2; i < extraFormatBytes; i++) fmt.push_back(0xAB);
        }
        std::vector<uint8_t> data;
        for (int s : samples) putLE(data, (uint32_t)s, bps);
        std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
        std::vector<uint8_t> odd = {'d', 'a', 't', 'a', 'x'};  // "data" inside a chunk is no data chunk
        if (chunksBefore) chunk(body, "JUNK", odd);
        chunk(body, "fmt ", fmt);
        if (chunksBefore) chunk(body, "LIST", {'I', 'N', 'F', 'O', 1, 2, 3});
        if (!noData) {
            size_t at = body.size();
            chunk(body, "data", data);
            if (declaredDataBytes >= 0) {
                uint32_t d = (uint32_t)declaredDataBytes;
                memcpy(&body[at + 4], &d, 4);
            }
        }
        if (chunkAfter) chunk(body, "LIST", {'I', 'N', 'F', 'O', 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F});
        std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
        putLE(file, (uint32_t)body.size(), 4);
        file.insert(file.end(), body.begin(), body.end());
        return file;
    }

    bool write(const std::string& path) const { return writeFile(path, bytes()); }

    static bool writeFile(const std::string& path, const std::vector<uint8_t>& b) {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
        return fclose(f) == 0 && ok;
    }
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return b;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}

// What Python's `wave` module reads: channels, sample width, rate, frames,
// then every sample (interleaved, bytes unsigned for 8 bits).
struct WaveModule {
    int channels = 0, width = 0, rate = 0, frames = 0;
    std::vector<int> samples;
    bool ok = false;
    explicit WaveModule(const std::string& path) {
        std::string out = capture(
            "python3 -c 'import wave,sys,array\n"
            "w=wave.open(sys.argv[1]); d=w.readframes(w.getnframes())\n"
            "s=list(d) if w.getsampwidth()==1 else list(array.array(\"h\",d))\n"
            "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes()); print(*s)' '" + path + "'");
        const char* p = out.c_str();
        char* end;
        int head[4];
        for (int& h : head) {
            h = (int)strtol(p, &end, 10);
            if (end == p) return;
            p = end;
        }
        channels = head[0], width = head[1], rate = head[2], frames = head[3];
        for (long v = strtol(p, &end, 10); end != p; v = strtol(p, &end, 10)) {
            samples.push_back((int)v);
            p = end;
        }
        ok = true;
    }
};

// A field of `sndfile-info`, such as "Frames", "Sample Rate" or "Format"
// (libsndfile's major format | subformat, given in hexadecimal).
inline long sndfileInfo(const std::string& path, const std::string& field) {
    std::string out = capture("sndfile-info '" + path + "' 2>/dev/null");
    size_t at = out.find("\n" + field + " ");
    if (at == std::string::npos) return -1;
    at = out.find(':', at);
    return at == std::string::npos ? -1 : strtol(out.c_str() + at + 1, nullptr, 0);
}

// Every sample of a sound file as `sndfile-convert` turns it into 32-bit
// PCM (a 16-bit sample shifted up by 16 bits, a 24-bit one by 8),
// interleaved; empty when the file cannot be read.
inline std::vector<int32_t> sndfileSamples32(const std::string& path) {
    std::string raw = path + ".pcm32.raw";
    std::vector<int32_t> s;
    if (TempFolder::run("sndfile-convert -pcm32 -endian=little '" + path + "' '" + raw + "' >/dev/null 2>&1") == 0) {
        std::vector<uint8_t> b = readFile(raw);
        for (size_t i = 0; i + 4 <= b.size(); i += 4)
            s.push_back((int32_t)((uint32_t)b[i] | (uint32_t)b[i + 1] << 8 | (uint32_t)b[i + 2] << 16 |
                                  (uint32_t)b[i + 3] << 24));
    }
    unlink(raw.c_str());
    return s;
}

// Encodes a generated sine with `lame`; `options` such as "-m m" or "-t".
inline bool makeMp3(const std::string& mp3, const TempFolder& dir, int frames, int channels, const std::string& options = "") {
    Wav w;
    w.channels = channels;
    w.sine(frames);
    std::string wav = mp3 + ".src.wav";
    if (!w.write(wav)) return false;
    return TempFolder::run("lame --quiet -b 128 " + options + " '" + wav + "' '" + mp3 + "'") == 0;
}

// The samples `mpg123` decodes, without gapless trimming, interleaved.
inline std::vector<int16_t> mpg123Samples(const std::string& mp3) {
    std::string raw = capture("mpg123 -q --no-gapless -s '" + mp3 + "' 2>/dev/null");
    std::vector<int16_t> s(raw.size() / 2);
    if (!s.empty()) memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

}  // namespace sound
