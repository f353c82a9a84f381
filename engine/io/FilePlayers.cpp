/*
 * Plays a numbered list of sound files in stereo, at a variable speed and with a choice of what
 * follows at a file's end. Commands fill the list and queue a file, control inputs start, seek and
 * set speed, and the audio call pulls blocks. audioFromDisk owns the list and decides what plays
 * next; audioLoaderPlus fetches frames from the loader, straight through at a step of 1, otherwise
 * piece by piece with linear interpolation. The two meet in framesProduced: a block that yields 0
 * frames while a number is playing counts as the file's end.
 */
#include "FilePlayers.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ObjectHelpers.h"
#include "TagReaders.h"

using orv::writeText;

// ---------------------------------------------------------------- audioLoaderPlus

namespace {

// A step of a whole piece per output frame or more would need more than one
// refill per frame (and a step of exactly a piece never leaves the seam
// between two pieces); no real pair of rates comes near half a piece.
constexpr float MAX_STEP = (float)(audioLoaderPlus::PIECE / 2);

}  // namespace

audioLoaderPlus::audioLoaderPlus(const char* folder) {
    loader = new audioLoader(folder);
    loader->setbuffersize(PIECE);
    bufs = new float*[2];
    bufs[0] = new float[PIECE]();
    bufs[1] = new float[PIECE]();
}

audioLoaderPlus::~audioLoaderPlus() {
    delete loader;
    delete[] bufs[0];
    delete[] bufs[1];
    delete[] bufs;
}

// The negated test also rejects NaN. A value of 100 becomes exactly 1.0f after rounding, which
// aprocess relies on when it compares the step with 1.
bool audioLoaderPlus::kin(float value, unsigned) {
    if (!(value >= 0.0f && value <= 200.0f))
        throw "audioFromDisk:: the speed must be between 0.0 and 200.0 - use a table to do these kind of things";
    speed = value * 0.01f;
    return false;
}

// A readPos of 511 means the piece is used up, so the next block either reads straight from the
// loader or refills first. The last samples are zeroed because refill carries them over as the
// left neighbour of the new piece; otherwise a new file would begin by blending from the old one.
void audioLoaderPlus::restart() {
    bufs[0][PIECE - 1] = 0.0f;
    bufs[1][PIECE - 1] = 0.0f;
    readPos = 511.0f;
}

void audioLoaderPlus::aprocess(const float** in, float** out) {
    framesProduced = 0;
    // The loader closes its file when it reaches the end; the frames of the
    // last piece that are not read yet still play.
    bool buffered = readPos < 511.0f && (float)framesValid >= readPos;
    // With no open file and nothing left in the piece the block is silent and framesProduced stays
    // 0, which the owner takes as the end.
    if (loader->fileKind == -1 && !buffered) {
        memset(out[0], 0, buffersize * sizeof(float));
        memset(out[1], 0, buffersize * sizeof(float));
        return;
    }
    // The step is file frames per output frame: a 22050 Hz file in a 44100 Hz engine at 50 percent
    // gives 0.5 * 22050 / 44100 = 0.25. Without an engine rate the speed alone counts.
    float step = engineRate > 0 ? speed * (float)loader->fileRate / (float)engineRate : speed;
    // The direct path needs a used-up piece as well as a step of 1. If the speed returns to normal
    // in mid-piece, interpolation goes on, so that the buffered frames are not skipped.
    if (readPos == 511.0f && step == 1.0f) {
        // The field, not setbuffersize: the loader's room was made on the command thread.
        loader->buffersize = buffersize;
        loader->aprocess(in, out);
        framesProduced = loader->framesProduced;
        return;
    }
    interpolated(out, step < MAX_STEP ? step : MAX_STEP);
}

// The old last frame must be saved before the loader overwrites the piece. Moving readPos back by
// a piece keeps its fraction: if PIECE is 512, 511.5 becomes -0.5, halfway between the saved frame
// and the new first one. The loader's block size is set here because the direct path leaves it at
// the engine's.
void audioLoaderPlus::refill() {
    lastLeft = bufs[0][PIECE - 1];
    lastRight = bufs[1][PIECE - 1];
    loader->buffersize = PIECE;
    loader->aprocess(nullptr, bufs);
    readPos -= (float)PIECE;
    framesValid = loader->framesProduced;
}

void audioLoaderPlus::interpolated(float** out, float step) {
    const float* left = bufs[0];
    const float* right = bufs[1];
    for (unsigned i = 0; i < buffersize; i++) {
        if (readPos >= 511.0f) refill();
        // The position has passed the last valid frame, so the rest of the block is zeroed. Frames
        // already written stay counted, so a partly filled block is not yet an end.
        if ((float)framesValid < readPos) {
            memset(out[0] + i, 0, (buffersize - i) * sizeof(float));
            memset(out[1] + i, 0, (buffersize - i) * sizeof(float));
            return;
        }
        if (readPos >= 0.0f) {
            index = (uint32_t)readPos;
            // At 10.25 the output is 0.75 of frame 10 plus 0.25 of frame 11. Since readPos is
            // below 511 here, index + 1 is at most 511.
            frac = readPos - (float)index;
            if (frac == 0.0f) {
                out[0][i] = left[index];
                out[1][i] = right[index];
            } else {
                out[0][i] = (1.0f - frac) * left[index] + frac * left[index + 1];
                out[1][i] = (1.0f - frac) * right[index] + frac * right[index + 1];
            }
        } else {
            // A negative position lies between two pieces: -0.25 gives 0.75 of the new first frame
            // plus 0.25 of the saved last one.
            out[0][i] = (1.0f + readPos) * left[0] - readPos * lastLeft;
            out[1][i] = (1.0f + readPos) * right[0] - readPos * lastRight;
        }
        framesProduced++;
        readPos += step;
    }
}

// ---------------------------------------------------------------- audioFromDisk

audioFromDisk::audioFromDisk(EngineServices* e, int number)
    : player(new audioLoaderPlus(e ? e->programFolder() : ".")),
      listTokenizer(new StringTokenizer(nullptr, ' ')),
      engine(e),
      objectIndex((uint32_t)number) {
    aouts = 2;
    kins = 5;
}

audioFromDisk::~audioFromDisk() {
    delete player;
    reset();
    delete listTokenizer;
}

// Numbers count from 1, and 0 stops. A bad number throws before anything changes, so the current
// file plays on.
void audioFromDisk::play(int number) {
    if (number > fileCount || number < 0) throw "audioFromDisk: this filename number does not exist.";
    audioLoader* loader = player->loader;
    // Frames still buffered from the file before never play after this.
    player->restart();
    if (number == 0) {
        loader->closeFile();
        playing = -1.0f;
        return;
    }
    // Room for a whole block or piece, so that playing never grows the loader.
    loader->setbuffersize(buffersize > audioLoaderPlus::PIECE ? buffersize : audioLoaderPlus::PIECE);
    const char* name = fileNames[number - 1];
    loader->setFile(name ? name : "", "audioFromDisk", !onAudioThread());
    // Any file that starts cancels the queued one. This and playing change after setFile has
    // returned, so an exception from it leaves both as they were.
    nextFile = -1;
    playing = (float)number;
}

bool audioFromDisk::kin(float value, unsigned port) {
    player->loader->beforePlayerCall();
    switch (port) {
        case 0:
            play(orv::toInt(value));
            break;
        case 1:
            endMode = orv::toInt(value);
            break;
        case 2:
            player->kin(value, 0);
            break;
        case 3:
            if (!(value >= 0.0f && value <= 100.0f))
                throw "audioFromDisk:: 4th input: only a number between 0 and 100 is allowed.";
            player->loader->timeSetPerc(value * 0.01f);
            break;
        case 4:
            if (!(value >= 0.0f)) throw "audioFromDisk:: 5th input: time can't be negative.";
            player->loader->timeSetSec(value);
            break;
        default:
            break;
    }
    return false;
}

// The early return also guards the division when the rate is 0. Position 88200 at 44100 Hz gives
// 2.0 seconds.
float audioFromDisk::playTime() const {
    const audioLoader* loader = player->loader;
    if (loader->fileKind == -1 || loader->fileRate == 0 || loader->playPosition == 0) return 0.0f;
    return (float)loader->playPosition / (float)loader->fileRate;
}

// The engine lets one thread at a time into an object: when the audio
// thread holds this one, the call came from it.
bool audioFromDisk::onAudioThread() const {
    // Without an engine the answer is false, so play treats the call as coming from outside the
    // audio thread.
    return engine && engine->audioThreadInside((unsigned short)objectIndex);
}

void audioFromDisk::callTopEngine(float value, float time) {
    if (!engine) return;
    engine->AudioRateStart(value, (unsigned short)objectIndex, 0);
    engine->AudioRateStart(time, (unsigned short)objectIndex, 1);
}

void audioFromDisk::aprocess(const float** in, float** out) {
    player->loader->beforePlayerCall();
    player->aprocess(in, out);
    if (kouts != 0) callTopEngine((float)player->framesProduced, playTime());
    // The block that finds the end has already been rendered, so a file started below is heard
    // from the next block on. With endMode 0 playing keeps its number, and a later setnext can
    // still start a file.
    if (playing == -1.0f || player->framesProduced != 0) return;
    try {
        if (nextFile != -1) {
            int n = nextFile;
            // A queued file goes before endMode. It is cleared before play so that a number that
            // fails is not tried again in every block.
            nextFile = -1;
            play(n);
        } else if (endMode == 1) {
            play(orv::toInt(playing));
        } else if (endMode == 2) {
            // After the last file this number is one too high: with 3 files play(4) throws, and
            // the handler below turns that into a stop.
            play(orv::toInt(playing) + 1);
        }
    } catch (...) {
        playing = -1.0f;
    }
}

void audioFromDisk::setbuffersize(unsigned n) {
    buffersize = n;
    player->setbuffersize(n);
    // The loader needs room for the larger of the two requests, a whole block on the direct path
    // or a piece when interpolating.
    player->loader->setbuffersize(n > audioLoaderPlus::PIECE ? n : audioLoaderPlus::PIECE);
}

void audioFromDisk::setsamplerate(unsigned rate) {
    sampleRate = rate;
    player->setsamplerate(rate);
}

// Clearing each pointer lets the list be emptied repeatedly and again by the destructor. The
// loader is not touched, so a file that is playing goes on.
void audioFromDisk::reset() {
    for (char*& name : fileNames) {
        delete[] name;
        name = nullptr;
    }
    fileCount = 0;
}

// The text is copied because the callers pass parts of a command or of the tokenizer's text, which
// need not end at length. There is no check for a full list here; both callers make it first.
void audioFromDisk::addName(const char* name, int length) {
    char* copy = new char[length + 1];
    memcpy(copy, name, (size_t)length);
    copy[length] = 0;
    fileNames[fileCount++] = copy;
}

void audioFromDisk::takeList(const char* text) {
    // The old list goes before the count is checked, so a list that is too long leaves an empty
    // one.
    reset();
    listTokenizer->reset(text);
    int n = listTokenizer->countTokens();
    if (n > MAX_FILES) throw "audioFromDisk:: it is not allowed to have more than 128 filenames.";
    for (int i = 0; i < n; i++) {
        int start, length;
        listTokenizer->nextTokenQuote(start, length);
        addName(listTokenizer->text + start, length);
    }
}

namespace {

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// A decimal integer as atoi reads it, kept inside the int range.
int decimal(const char* text) {
    // Text without digits gives 0, so "setnext abc" queues a stop. 99999999999 becomes INT_MAX, a
    // number play refuses.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

}  // namespace

// Returns true when text has been overwritten with an answer. The order matters: whatever no
// earlier test takes is added as a file name, so new commands belong above that last step.
bool audioFromDisk::conversate(char* text) {
    player->loader->beforePlayerCall();
    if (orv::isWord(text, "_UP")) {
        kouts = 2;
        return false;
    }
    if (orv::isWord(text, "_DWN")) {
        kouts = 0;
        return false;
    }
    if (startsWith(text, "_getTag ")) {
        char tag[2048], file[2048];
        const char* from = text + 8;
        // The first blank alone separates the two: "_getTag TITLE my song.mp3" gives the tag TITLE
        // and the file "my song.mp3". Both are copied out because the answer goes into the same
        // text buffer.
        const char* blank = strchr(from, ' ');
        size_t tagLength = blank ? (size_t)(blank - from) : strlen(from);
        memcpy(tag, from, tagLength);
        tag[tagLength] = 0;
        snprintf(file, sizeof file, "%s", blank ? blank + 1 : "");
        text[0] = 0;
        getTag(file, tag, text);
        return true;
    }
    if (startsWith(text, "_getSizeNow")) {
        snprintf(text, 2048, "%u", player->loader->getSize());
        return true;
    }
    if (startsWith(text, "_isPlaying")) {
        writeText(text, player->loader->fileKind == -1 ? "false" : "true");
        return true;
    }
    // Other words with an underscore are dropped here, or they would end up in the file list.
    if (text[0] == '_') return false;
    if (orv::isWord(text, "reset")) {
        reset();
        return false;
    }
    if (orv::isWord(text, "quant")) {
        snprintf(text, 2048, "%i", player->framesProduced);
        return true;
    }
    if (startsWith(text, "setnext ")) {
        nextFile = decimal(text + 8);
        return false;
    }
    if (orv::isWord(text, "getplaying")) {
        snprintf(text, 2048, "%i", orv::toInt(playing));
        return true;
    }
    if (text[0] == '"') {
        takeList(text);
        return false;
    }
    if (fileCount >= MAX_FILES) throw "audioFromDisk: can't handle more than 128 files.";
    // The whole text is one name, blanks included; a quoted list goes through takeList instead.
    addName(text, (int)strlen(text));
    return false;
}

void audioFromDisk::helptext(char* out) {
    if (!audioLoaderForm.playerHelp) return;
    writeText(out,
              "audioFromDisk plays sound files from disk or from the web, in stereo; a mono file plays on both outputs.\n"
              "1st input: the number of the file in the list to play (1 is the first); 0 stops.\n"
              "2nd input: what happens at the end of a file: 0 nothing, 1 the same file plays again, "
              "2 the next file of the list plays.\n"
              "3rd input: the playback speed in percent (0...200); 100 is the normal speed.\n"
              "4th input: go to a time, as a percentage of the file (0...100).\n"
              "5th input: go to a time in seconds.\n"
              "PAGE_UP adds two control outputs, sent once per audio buffer: how many samples were filled with data "
              "(0 means the end of the file) and the current time in seconds.\n"
              "The list of files: send a file name to add it (at most 128 names); a web address beginning with "
              "http:// is downloaded first, so try to play it again once the download is done. A list of names, each "
              "between double quotes, replaces the whole list. 'reset' empties the list, 'quant' answers how many "
              "samples the last buffer filled, 'setnext n' plays file n when the current file ends and 'getplaying' "
              "answers the number of the file playing (-1 when stopped).\n"
              "'_getTag TITLE file' reads a tag of a sound file, such as TITLE, ARTIST or ALBUM.\n"
              "WAV files are read by Orv itself, MP3 files through the mpglib library (libmpg123) and AIFF and other "
              "formats through libsndfile.");
}

void audioFromDisk::tooltips(char* out, int kind, int port) {
    static const char* const inputs[] = {"play file number", "set looping mode", "playback speed (0...200)",
                                         "goto time (0...100 percentage)", "goto time (seconds)"};
    static const char* const outputs[] = {"how many samples filled with data", "current time (seconds)"};
    if (port < 0) return;
    if (kind == PORT_KIN && port < 5) {
        writeText(out, inputs[port]);
    } else if (kind == PORT_KOUT && port < 2) {
        writeText(out, outputs[port]);
    } else if (kind == PORT_AOUT && port < 2) {
        const audioLoader* loader = player->loader;
        // The channel count is consulted while a file is open; otherwise the stereo wording is
        // used.
        bool mono = loader->fileKind != -1 && loader->fileChannels == 1;
        writeText(out, mono ? "mono output" : port == 0 ? "stereo left output" : "stereo right output");
    }
}
