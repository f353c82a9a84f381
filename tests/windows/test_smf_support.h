// Helpers of the MIDI-file tests: a private folder, file bytes, a set
// clock, and Standard MIDI Files assembled byte by byte.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Factory.h"
#include "MidiFile.h"

typedef std::vector<unsigned char> Bytes;

class TempFolder {
public:
    TempFolder() {
        char templ[] = "/tmp/orvsmfXXXXXX";
        path = mkdtemp(templ);
    }
    ~TempFolder() { system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// The MIDI-file objects' clock, set by the test.
class SetClock {
public:
    SetClock() {
        now = 1000;
        orv::midiFileClock = [] { return now; };
    }
    ~SetClock() { orv::midiFileClock = orv::monotonicMs32; }
    void advance(uint32_t ms) { now += ms; }
    static inline uint32_t now = 0;
};

inline void append32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(v >> s));
}

// A whole file: the header chunk, then one track chunk per body.
inline Bytes smfFile(unsigned format, unsigned division, const std::vector<Bytes>& tracks) {
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, (unsigned char)format, 0, (unsigned char)tracks.size(),
               (unsigned char)(division >> 8), (unsigned char)division};
    for (const Bytes& t : tracks) {
        b.insert(b.end(), {'M', 'T', 'r', 'k'});
        append32(b, (uint32_t)t.size());
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

inline void appendQuantity(Bytes& b, uint32_t v) {
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n > 1) b.push_back(groups[--n] | 0x80);
    b.push_back(groups[0]);
}

struct PortText {
    int kind;
    int port;
    const char* text;  // "" for a port without a text
};

// Each row's tooltip, and the factory's object for `type` of these port counts.
template <class T>
void expectObjectOfType(const char* type, unsigned kins, unsigned kouts, std::initializer_list<PortText> rows) {
    T object;
    for (const PortText& row : rows) {
        char text[2048] = {0};
        object.tooltips(text, row.kind, row.port);
        EXPECT_STREQ(text, row.text) << row.kind << "," << row.port;
    }
    char help[2048] = {0};
    object.helptext(help);
    EXPECT_NE(strstr(help, "standard MIDI file"), nullptr) << help;
    char folder[] = ".";
    Baseclass* made = giveobject(type, folder);
    ASSERT_NE(dynamic_cast<T*>(made), nullptr) << type;
    EXPECT_EQ(made->kins, kins);
    EXPECT_EQ(made->kouts, kouts);
    delete made;
}
