/*
 * Opens a sound file by offering it to the rows of formLoaderKinds in turn, then passes playback
 * calls on to the row that accepted it. That row is kept in kind, and null means no file is open:
 * lengths are then 0, seeks do nothing and blocks are silence. Names go through the URL cache
 * first, so the rows see a local path. The buffer size has to be set before blocks are read. The
 * table reader at the end drives a temporary loader through the same calls.
 */
#include "AudioLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "EngineForm.h"
#include "ObjectHelpers.h"
#include "Tables.h"
#include "URLcache.h"

namespace {

// Full scale maps to about 1: -128 becomes -1.0 and 32767 becomes 1.0, while -32768 falls just
// below -1.
constexpr float SCALE_8 = 1.0f / 128.0f;
constexpr float SCALE_16 = 1.0f / 32767.0f;

}  // namespace

// A null or empty folder means the current directory, and a path that doesn't fit gives null.
// RTLD_NOW makes an unresolved function symbol fail here rather than in the middle of playback.
void* audioLoaderLoadLibrary(const char* folder, const char* file) {
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", folder && *folder ? folder : ".", file);
    if (n < 0 || n >= (int)sizeof path) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// Converts between little-endian 32-bit values and the machine's order, so it changes something
// only on big-endian machines.
unsigned long audioLoader::flipNotBytes(unsigned long v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32((uint32_t)v);
#else
    return v;
#endif
}

unsigned short audioLoader::flipNotBytes(unsigned short v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap16(v);
#else
    return v;
#endif
}

audioLoader::audioLoader(const char* folder) {
    for (int r = 0; r < formLoaderKindCount; r++)
        if (formLoaderKinds[r]->load) formLoaderKinds[r]->load(*this, folder);
}

audioLoader::~audioLoader() {
    // The open file is closed before the libraries are released, since its row's close may still
    // need them.
    closeFile();
    for (int r = 0; r < formLoaderKindCount; r++)
        if (formLoaderKinds[r]->unload) formLoaderKinds[r]->unload(*this);
}

namespace {

bool triesName(const audioLoaderKind& k, bool ends3) {
    switch (k.names) {
        case audioLoaderNames::endingIn3:
            return ends3;
        case audioLoaderNames::notEndingIn3:
            return !ends3;
        default:
            return true;
    }
}

}  // namespace

void audioLoader::setFile(const char* name, const char* who, bool mayWait) {
    // The old file is gone even when the new one turns out not to open.
    closeFile();
    if (!name) name = "";
    if (!who) who = "";
    const char* cached = urlcacher.cache(name, mayWait);
    char path[PATH_MAX];
    // A null answer from the cache, or a path too long for the buffer, skips the loop and ends in
    // the error below.
    bool havePath = cached && snprintf(path, sizeof path, "%s", cached) < (int)sizeof path;
    size_t length = strlen(name);
    bool ends3 = length > 0 && name[length - 1] == '3';
    // A FIFO or device is no sound file, whatever its name; every kind
    // opens only regular files as well.
    struct stat st;
    // A failed stat does not count as irregular; the rows then try the path and refuse it
    // themselves.
    bool irregular = havePath && stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    for (int r = 0; havePath && !irregular && !kind && r < formLoaderKindCount; r++) {
        const audioLoaderKind* k = formLoaderKinds[r];
        // The test uses the name as given, not the cached path: "a.mp3" ends in 3, so rows marked
        // notEndingIn3 are passed over.
        if (!triesName(*k, ends3) || !k->open(*this, path)) continue;
        kind = k;
        fileKind = k->fileKind;
    }
    if (kind) {
        // Any depth other than 8 bits gets the 16-bit scale.
        sampleScale = fileBits == 8 ? SCALE_8 : SCALE_16;
        return;
    }
    // The missing decoder is blamed only for names ending in 3 that are not a FIFO or device;
    // other failures get the general text.
    if (ends3 && !hmpglibdll && !irregular)
        throw orv::formatText("%s:: \"mpglib\" library not found to decode file - %s", who, name);
    throw orv::formatText("%s:: sample not found or invalid - %s", who, name);
}

// May be called repeatedly: with no open file it just resets the fields again.
void audioLoader::closeFile() {
    if (kind) kind->close(*this);
    kind = nullptr;
    fileKind = -1;
    playPosition = 0;
}

unsigned audioLoader::getSize() { return kind && kind->length ? kind->length(*this) : 0; }

void audioLoader::aprocess(const float** in, float** out) {
    framesProduced = 0;
    // The kind may close the file at its end: its row is kept for the call.
    const audioLoaderKind* k = kind;
    if (!out) {
        // Without outputs the file still moves forward if its kind can skip, and the position
        // below counts those frames.
        if (!k || !k->skip) return;
        k->skip(*this);
    } else if (!out[0] || !out[1]) {
        return;
    } else if (!k) {
        // No file gives a silent block with framesProduced at 0, which callers can tell from real
        // silence in a file.
        memset(out[0], 0, buffersize * sizeof(float));
        memset(out[1], 0, buffersize * sizeof(float));
        return;
    } else {
        k->read(*this, out);
    }
    // Counts frames that came from the file, so a last block of 2048 holding 500 adds 500.
    playPosition += (uint32_t)framesProduced;
}

void audioLoader::setbuffersize(unsigned n) {
    // Kept even when no file is open; only an open file's row is told at once.
    buffersize = n;
    if (kind && kind->blockSize) kind->blockSize(*this, n);
}

void audioLoader::timeSetSec(float seconds) {
    if (kind && kind->seekSeconds) kind->seekSeconds(*this, seconds);
}

void audioLoader::timeSetPerc(float fraction) {
    if (kind && kind->seekFraction) kind->seekFraction(*this, fraction);
}

void audioLoader::beforePlayerCall() {
    if (kind && kind->playerCall) kind->playerCall(*this);
}

void audioLoader::beforeLength() {
    if (kind && kind->beforeLength) kind->beforeLength(*this);
}

// ---- the "sample" generator's reader ----

void audioLoaderReadTable(table_storage* t, const char* file, int skip, int end, int channel, const char* folder) {
    // Owned here so that the throws below also close the file and free the loader.
    std::unique_ptr<audioLoader> loader(new audioLoader(folder));
    const int block = 2048;
    loader->setbuffersize(block);
    loader->setFile(file, "table");
    loader->beforeLength();
    long long length = loader->getSize();
    // Decoding starts again at the beginning of an MP3 file.
    if (loader->fileKind == 1) loader->setFile(file, "table");
    // An end past the file is cut to its length: with 1000 frames, skip 200 and end 5000, last is
    // 1000 and count is 800.
    long long last = end == -1 || end > length ? length : end;
    long long count = last - skip;
    if (count < 0) throw "table:: sample: your read offset is bigger than the given size or bigger than the filesize.";
    if (count > MAX_TABLE_SIZE) throw "table:: sample: not enough memory for wavetable.";
    // At least one element, so a count of 0 still allocates; a null result then means only a lack
    // of memory.
    std::unique_ptr<float[]> data(new (std::nothrow) float[count > 0 ? count : 1]());
    std::unique_ptr<float[]> blocks(new (std::nothrow) float[2 * block]);
    if (!data || !blocks) throw "table:: sample: not enough memory for wavetable.";
    float* outs[2] = {blocks.get(), blocks.get() + block};
    // Channel 1 picks the second half of the blocks; any other number picks the first.
    const float* chosen = outs[channel == 1 ? 1 : 0];
    long long position = 0, stored = 0;
    while (stored < count) {
        loader->aprocess(nullptr, outs);
        int got = loader->framesProduced;
        // The file may end before its stated length; the table then keeps just what was stored.
        if (got <= 0) break;
        for (int j = 0; j < got && stored < count; j++, position++)
            if (position >= skip) data[stored++] = chosen[j];
    }
    // Ownership passes to the table. With nothing stored the table gets null and size 0, and the
    // buffer is freed here.
    t->data = stored > 0 ? data.release() : nullptr;
    t->size = (int)stored;
    t->samplerate = loader->fileRate;
}
