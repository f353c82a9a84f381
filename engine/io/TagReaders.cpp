/*
 * Reads one tag of a sound file as text into the caller's buffer, which is emptied before any
 * other check so that an early return leaves the empty text. getTag picks the reader by the file's
 * extension. For MP3 files an external library is tried first, with getTagMp3ID3V1 as the
 * fallback, which takes text tags from the ID3v1 block and META_LENGTH from the frame index.
 */
#include "TagReaders.h"

#include <dlfcn.h>

#include <cctype>
#include <cstring>

#include "AudioLoader.h"
#include "EngineForm.h"
#include "RegularFile.h"
#include "id3wrap/Id3v1.h"

namespace {

typedef void (*GetTagFn)(char* file, char* tag, char* out);

bool endsWith(const char* text, const char* end) {
    size_t n = strlen(text), m = strlen(end);
    // The lengths are compared first: both are unsigned, so n - m would wrap round for a text
    // shorter than the ending.
    return n >= m && memcmp(text + n - m, end, m) == 0;
}

void upperCase(char* text) {
    for (; *text; text++) *text = (char)toupper((unsigned char)*text);
}

}  // namespace

void getTag(char* file, char* tag, char* out) {
    if (!out) return;
    out[0] = 0;
    if (!file || !tag || strlen(file) < 4) return;
    for (int r = 0; r < formLoaderKindCount; r++) {
        const audioLoaderKind* k = formLoaderKinds[r];
        if (!k->readTag || !endsWith(file, k->tagExtension)) continue;
        k->readTag(file, tag, out);
        return;
    }
}

void getTagMp3(char* file, char* tag, char* out, bool libraryLength) {
    if (!out) return;
    out[0] = 0;
    if (!file || !tag) return;
    // Loaded by its bare name through the dynamic loader's search path; once
    // its entry is found it stays for the process. A library without the
    // entry is let go again.
    static void* lib = nullptr;
    static GetTagFn getTagg = nullptr;
    if (!getTagg) {
        lib = dlopen("id3wrap", RTLD_NOW | RTLD_LOCAL);
        if (lib) {
            getTagg = reinterpret_cast<GetTagFn>(dlsym(lib, "getTag"));
            if (!getTagg) {
                dlclose(lib);
                lib = nullptr;
            }
        }
    }
    upperCase(tag);
    // The library opens the file by name: it is handed regular files only.
    bool libraryAnswers = libraryLength || strcmp(tag, "META_LENGTH") != 0;
    if (getTagg && libraryAnswers && orv::isRegularFile(file)) {
        getTagg(file, tag, out);
        // The buffer must hold TAG_OUT_BYTES, as its last byte is set whatever length the library
        // wrote.
        out[TAG_OUT_BYTES - 1] = 0;
        return;
    }
    getTagMp3ID3V1(file, tag, out);
}

void getTagMp3ID3V1(char* file, char* tag, char* out) {
    if (!out) return;
    out[0] = 0;
    if (!file || !tag || !endsWith(file, ".mp3")) return;
    upperCase(tag);
    FILE* f = orv::openRegularStream(file);
    if (!strcmp(tag, "META_LENGTH")) {
        unsigned length = 0;
        if (f) {
            audioLoaderMP3Header index(f);
            length = index.lastFrameStart();
        }
        // A file that could not be opened leaves length at 0, so the answer is then "0".
        snprintf(out, TAG_OUT_BYTES, "%i", (int)length);
    } else if (f) {
        unsigned char t[id3v1::TAG_BYTES];
        if (id3v1::read(f, t)) id3v1::field(t, tag, out, TAG_OUT_BYTES);
    }
    if (f) fclose(f);
}
