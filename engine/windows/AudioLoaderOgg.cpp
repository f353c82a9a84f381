// Ogg Vorbis files through vorbisfile (Windows form): the loader's fourth
// kind, and the comment tags of ".ogg" files.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "AudioLoaderKinds.h"
#include "AudioLoaderWin.h"
#include "ObjectHelpers.h"
#include "RegularFile.h"
#include "TagReaders.h"

using namespace loaderKinds;

namespace {

// Opens `path` as an Ogg Vorbis stream; null when it is none. On success
// the reader owns the file and ov_clear closes it.
OggVorbis_File* openOgg(const char* path) {
    FILE* f = orv::openRegularStream(path);
    if (!f) return nullptr;
    OggVorbis_File* vf = new (std::nothrow) OggVorbis_File();
    if (!vf) {
        fclose(f);
        return nullptr;
    }
    if (ov_open(f, vf, nullptr, 0) < 0) {
        ov_clear(vf);  // a refused open leaves the file to its caller
        delete vf;
        fclose(f);
        return nullptr;
    }
    return vf;
}

void closeOgg(OggVorbis_File* vf) {
    if (!vf) return;
    ov_clear(vf);
    delete vf;
}

bool tryOGG(audioLoader& l, const char* path) {
    OggVorbis_File* vf = openOgg(path);
    if (!vf) return false;
    vorbis_info* vi = ov_info(vf, -1);
    if (!vi || vi->channels < 1 || vi->rate <= 0 || vi->rate > INT_MAX) {
        closeOgg(vf);
        return false;
    }
    l.oggFile = vf;
    l.oggChannels = vi->channels;
    l.fileChannels = l.oggChannels > 2 ? l.oggChannels : 2;
    l.fileRate = (int32_t)vi->rate;
    l.fileBits = 16;
    // The low 32 bits; an unknown length (negative) is 0.
    ogg_int64_t total = ov_pcm_total(vf, -1);
    l.fileLength = total > 0 ? (uint32_t)total : 0;
    l.oggPos = l.oggCount = 0;
    return true;
}

void closeOGG(audioLoader& l) {
    closeOgg(l.oggFile);
    l.oggFile = nullptr;
    l.oggPos = l.oggCount = 0;
}

// Whole frames from the decoded pieces; of more than two channels the first two play.
void readOGG(audioLoader& l, float** out) {
    unsigned n = l.buffersize;
    for (unsigned i = 0; i < n; i++) {
        while (l.oggCount - l.oggPos < l.oggChannels) {
            int section = 0;
            long got = ov_read(l.oggFile, l.oggBuffer, audioLoader::OGG_BUFFER_BYTES, 0, 2, 1, &section);
            if (got <= 0) {
                l.closeFile();
                silenceFrom(out, i, n);
                return;
            }
            l.oggPos = 0;
            l.oggCount = (int32_t)(got / 2);
        }
        const unsigned char* frame = reinterpret_cast<const unsigned char*>(l.oggBuffer) + 2 * l.oggPos;
        putFrame16(out, i, frame, l.oggChannels == 1, l.sampleScale);
        l.oggPos += l.oggChannels;
        l.framesProduced++;
    }
}

// Samples decoded before a seek that moved never play after it; the
// position is where the reader says it stands.
void afterSeek(audioLoader& l, int result) {
    if (result == 0) l.oggPos = l.oggCount = 0;
    l.playPosition = loaderWin::framesAt(ov_time_tell(l.oggFile), l.fileRate);
}

void seekSecondsOGG(audioLoader& l, float seconds) { afterSeek(l, ov_time_seek(l.oggFile, seconds)); }

void seekFractionOGG(audioLoader& l, float fraction) {
    afterSeek(l, ov_pcm_seek(l.oggFile, orv::toInt((double)l.fileLength * fraction)));
}

}  // namespace

const audioLoaderKind audioLoaderOgg = {
    .fileKind = 3,
    .names = audioLoaderNames::any,
    .open = tryOGG,
    .read = readOGG,
    .length = fileLengthOf,
    .seekSeconds = seekSecondsOGG,
    .seekFraction = seekFractionOGG,
    .close = closeOGG,
    .tagExtension = ".ogg",
    .readTag = getTagOgg,
};

void getTagOgg(char* file, char* tag, char* out) {
    if (!out) return;
    out[0] = 0;
    if (!file || !tag) return;
    size_t n = strlen(file);
    if (n < 4 || strcmp(file + n - 4, ".ogg") != 0) return;
    OggVorbis_File* vf = openOgg(file);
    if (!vf) return;
    if (strcmp(tag, "META_LENGTH") == 0) {
        ogg_int64_t total = ov_pcm_total(vf, -1);
        snprintf(out, TAG_OUT_BYTES, "%i", total > 0 ? (int)total : 0);
    } else {
        if (strcmp(tag, "year") == 0) memcpy(tag, "Date", 5);
        size_t length = strlen(tag);
        vorbis_comment* vc = ov_comment(vf, -1);
        for (int i = 0; vc && i < vc->comments; i++) {
            const char* c = vc->user_comments[i];
            int size = vc->comment_lengths[i];
            // The whole name, then its "=": "ART" is no name of "ARTIST=...".
            if (!c || size < 0 || (size_t)size <= length || c[length] != '=' || strncasecmp(c, tag, length) != 0)
                continue;
            snprintf(out, TAG_OUT_BYTES, "%.*s", size - (int)length - 1, c + length + 1);
            break;
        }
    }
    closeOgg(vf);
}
