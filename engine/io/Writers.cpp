/*
 * Writes tables and recordings to disk. createOutputFile and createOutputStream open the target
 * and accept only regular files. AudioSaver is a 16-bit wav writer whose header goes out twice:
 * first to take up its place, then again once the number of frames is known. tableToDisk copies a
 * table and writes it in one go as wav, XML or CSV. audioToDisk opens a file in kin, adds a block
 * in each aprocess and completes it in closeFile, through libsndfile if that loaded and through
 * AudioSaver if not.
 */
#include "Writers.h"

#include "SndfileAbi.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "AudioLoader.h"
#include "EngineForm.h"
#include "ObjectHelpers.h"

namespace orv {

int createOutputFile(const char* name, int access) {
    if (!name || !*name || strlen(name) > MAX_OUTPUT_NAME) return -1;
    // No O_TRUNC here: only a regular file found at the name itself is emptied.
    // O_NONBLOCK keeps a FIFO at the name from blocking the open.
    int fd = open(name, access | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    // Checks and empties the file through the descriptor, not the name, so the file tested is the
    // file emptied even if the name changes hands meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; the caller gets an ordinary blocking
    // descriptor, which it must close.
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* createOutputStream(const char* name, size_t bufferBytes) {
    int fd = createOutputFile(name, O_WRONLY);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // fdopen takes over the descriptor only when it succeeds, so after a failure it is closed
        // here. Otherwise the caller's fclose closes both.
        close(fd);
        return nullptr;
    }
    // The library allocates the buffer at the first write, which the
    // writers make right away (the header), not in the audio pass.
    if (bufferBytes) setvbuf(f, nullptr, _IOFBF, bufferBytes);
    return f;
}

}  // namespace orv

namespace {


// Frames converted at a time on the stack, so a block of any size is
// written without allocating.
constexpr unsigned CHUNK_FRAMES = 256;

// A recording's stdio buffer: a block reaches the disk every few blocks.
constexpr size_t RECORDING_BUFFER_BYTES = 1 << 16;

const char* const DEFAULT_TABLE_FILE = "tablenoname.wav";

// Clips before scaling, since a larger value would not fit 16 bits: 1.5 gives 32767 and -1.5 gives
// -32767. The value -32768 is never produced.
int16_t toSample16(float v) {
    if (v > 1.0f) v = 1.0f;
    else if (v < -1.0f) v = -1.0f;
    return (int16_t)orv::toInt(v * 32767.0f);
}

}  // namespace

// AudioSaver

AudioSaver::~AudioSaver() { closeWav(); }

unsigned long AudioSaver::flipNotBytes(unsigned long v) { return audioLoader::flipNotBytes(v); }
unsigned short AudioSaver::flipNotBytes(unsigned short v) { return audioLoader::flipNotBytes(v); }

void AudioSaver::put16(uint16_t v) {
    scratch16 = (int16_t)flipNotBytes((unsigned short)v);
    fwrite(&scratch16, 2, 1, wavStream);
}

void AudioSaver::put32(uint32_t v) {
    // unsigned long has 64 bits on many platforms, so the result is cut to 32 bits before four
    // bytes are written.
    scratch32 = (int32_t)(uint32_t)flipNotBytes((unsigned long)v);
    fwrite(&scratch32, 4, 1, wavStream);
}

// Writes the 44-byte header at the start of the file and leaves the stream right behind it, where
// the first sample belongs. Call it once before the samples and once after them; samples written
// after the second call would overwrite the first ones.
void AudioSaver::WriteWav() {
    if (!wavStream) return;
    fseek(wavStream, 0, SEEK_SET);
    // For 1000 stereo frames of 16 bits this is 4000 bytes: the RIFF size is then 4036, a frame
    // takes 4 bytes, and at 44100 Hz the byte rate is 176400.
    uint32_t dataBytes = (uint32_t)wavFrames * (uint32_t)wavChannels * (uint32_t)wavBits / 8;
    blockAlign = wavBits / 8 * wavChannels;
    fwrite("RIFF", 1, 4, wavStream);
    put32(36 + dataBytes);
    fwrite("WAVEfmt ", 1, 8, wavStream);
    // Sixteen bytes of format data follow, and the format tag 1 means plain PCM.
    put32(16);
    put16(1);
    put16((uint16_t)wavChannels);
    put32((uint32_t)wavRate);
    put32((uint32_t)wavRate * (uint32_t)wavChannels * (uint32_t)wavBits / 8);
    put16((uint16_t)blockAlign);
    put16((uint16_t)wavBits);
    fwrite("data", 1, 4, wavStream);
    put32(dataBytes);
}

// Opens the file only; the caller sets the wav fields and then calls WriteWav to put the header in
// place.
bool AudioSaver::openWav(const char* name) {
    closeWav();
    wavStream = orv::createOutputStream(name, RECORDING_BUFFER_BYTES);
    return wavStream != nullptr;
}

// Does not update the header, so WriteWav has to run first if frames were added. A second call
// does nothing.
void AudioSaver::closeWav() {
    if (wavStream) fclose(wavStream);
    wavStream = nullptr;
}

void AudioSaver::writeFrames16(const float* const* in, unsigned channels, unsigned frames) {
    if (!wavStream) return;
    // Room for two channels, so channels must be 1 or 2. A block of 600 frames goes out as 256,
    // 256 and 88.
    int16_t chunk[CHUNK_FRAMES * 2];
    for (unsigned done = 0; done < frames;) {
        unsigned n = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        for (unsigned i = 0; i < n; i++)
            for (unsigned c = 0; c < channels; c++)
                chunk[i * channels + c] = (int16_t)flipNotBytes((unsigned short)toSample16(in[c][done + i]));
        fwrite(chunk, 2, (size_t)n * channels, wavStream);
        // Counts the frames for the final header; the caller sets it to 0 when a file begins.
        wavFrames += (int32_t)n;
        done += n;
    }
}

// tableToDisk

tableToDisk::tableToDisk() {
    orv::setPorts(this, 0, 0, 3, 0);
    snprintf(fileName, sizeof fileName, "%s", DEFAULT_TABLE_FILE);
}

bool tableToDisk::kin(float value, unsigned port) {
    switch (port) {
    case 0: {
        if (value == 0.0f) {
            table.clear();
            tableHandle = 0.0f;
            return false;
        }
        // Kept so that a value which is not a table can be undone by selecting the earlier one
        // again.
        float before = tableHandle;
        if (!table.set(value)) {
            // The earlier table, if still registered, stays in use.
            table.set(before);
            tableHandle = table.value();
            throw "tableToDisk:: 1st input: this signal is not a table. Please remove this input-wire.";
        }
        // Stored before the complaint about two tables, so the newest table is in use even though
        // the call throws.
        tableHandle = value;
        if (before != 0.0f && before != value)
            throw "tableToDisk:: 1st input: two or more tables are connected; the last one is used.";
        return false;
    }
    case 1:
        // Writes with the type chosen earlier; the value sets the type for the next file. With
        // type 0 in force, a 2 here writes a wav and makes the next one CSV. If the save throws,
        // the type stays.
        save();
        selectType(value);
        return false;
    case 2:
        selectType(value);
        return false;
    }
    return false;
}

void tableToDisk::selectType(float value) {
    if (value < 0.0f) throw "tableToDisk:: 2nd input: you cannot enter a value lower than 0.0";
    if (value > 2.0f) throw "tableToDisk:: 2nd input: you cannot enter a value higher than 2.0";
    saveType = orv::toInt(value);
}

void tableToDisk::save() {
    table_storage* t = table.get();
    if (!t) throw "tableToDisk:: 2nd input: no table given.";
    FILE* f = orv::createOutputStream(fileName);
    if (!f) throw "tableToDisk: 2st controlinput:: could not create a new file.";

    // The values are copied under the table's mutex and written after it,
    // so no reader of the table waits for the disk.
    std::vector<float> values;
    int rate = 0;
    try {
        int size;
        {
            std::lock_guard<std::mutex> hold(t->mutex);
            size = t->size > 0 && t->data ? t->size : 0;
        }
        // Memory is allocated between the two locks, so readers of the table do not wait for it.
        values.resize((size_t)size);
        std::lock_guard<std::mutex> hold(t->mutex);
        // The table may have changed size while unlocked, so the smaller size counts. If 1000
        // values were seen and 600 remain, 600 are copied; if it grew to 1500, only 1000 are.
        int n = t->data && t->size < size ? t->size : size;
        if (t->data) memcpy(values.data(), t->data, (size_t)(n > 0 ? n : 0) * sizeof(float));
        values.resize((size_t)(n > 0 ? n : 0));
        rate = t->samplerate;
    } catch (std::bad_alloc&) {
        fclose(f);
        throw "tableToDisk: not enough memory to copy the table.";
    }

    if (saveType == 0) {
        // Lends the stream to the inherited writer, whose methods work on wavStream.
        wavStream = f;
        wavFrames = 0;
        wavBits = 16;
        wavChannels = 1;
        // Takes up the header's place before the rate and the frame count are set; the second
        // WriteWav fills in the final values.
        WriteWav();
        // A table that never came from a sound file has no rate of its own.
        wavRate = rate > 0 ? rate : 44100;
        const float* channel = values.data();
        writeFrames16(&channel, 1, (unsigned)values.size());
        WriteWav();
        // Ends the loan before fclose below, so that the destructor's closeWav does not close the
        // same stream again.
        wavStream = nullptr;
    } else {
        for (size_t i = 0; i < values.size(); i++) {
            // A value of 0.5 at index 3 becomes "<value>0.500000</value>" as XML and "3,0.500000"
            // as CSV.
            if (saveType == 1) fprintf(f, "<value>%f</value>\n", values[i]);
            else fprintf(f, "%i,%f\n", (int)i, values[i]);
        }
    }
    // The error flag is read before fclose, which ends the stream. fclose writes out what is still
    // buffered, so its own result counts as well.
    bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) throw "tableToDisk: could not write the whole file.";
}

bool tableToDisk::conversate(char* text) {
    // These two words are key commands and must not become file names.
    if (!text || orv::isWord(text, "_UP") || orv::isWord(text, "_DWN")) return false;
    snprintf(fileName, sizeof fileName, "%s", text);
    return false;
}

void tableToDisk::helptext(char* out) {
    orv::writeText(out,
                   "tableToDisk: writes a table to disk. Double-click the object to set the file name.\n"
                   "Input 1: the table.\nInput 2: any value writes the table to the file, then selects the type "
                   "as input 3 does.\nInput 3: the type of the file: 0=16-bit wav (default), 1=XML, 2=CSV.");
}

void tableToDisk::tooltips(char* out, int kind, int port) {
    if (kind != PORT_KIN) return;
    if (port == 0) orv::writeText(out, "table");
    else if (port == 1) orv::writeText(out, "trigger writing to disk");
    else if (port == 2) orv::writeText(out, "select type: 0=16-bit wav (default), 1=XML, 2=CSV");
}

// audioToDisk

audioToDisk::audioToDisk(const char* folder) {
    orv::setPorts(this, 1, 0, 3, 0);
    wavRate = 44100;
    wavBits = 16;
    fileNames[0] = strdup(audioToDiskForm.defaultName);
    if (!fileNames[0]) throw "audioToDisk: not enough memory.";
    fileCount = 1;
    // Marks the list as holding just the default name, which addName drops when the first real
    // name arrives.
    defaultName = 1;
    // Without one of these entries the own writer records.
    sndModule = audioLoaderLoadLibrary(folder, "Libsnd");
    struct {
        const char* name;
        void** entry;
    } entries[] = {{"sf_open", reinterpret_cast<void**>(&sf_open)},
                   {"sf_writef_float", reinterpret_cast<void**>(&sf_writef_float)},
                   {"sf_close", reinterpret_cast<void**>(&sf_close)},
                   {"sf_command", reinterpret_cast<void**>(&sf_command)},
                   {"sf_open_fd", reinterpret_cast<void**>(&sf_open_fd)}};
    for (auto& e : entries) *e.entry = sndModule ? dlsym(sndModule, e.name) : nullptr;
    // sf_open_fd is not required, as initLIBSND can open by name instead. If one of the other four
    // is missing, the library is released and the pointers are cleared, so none points into
    // unloaded code.
    if (sndModule && !(sf_open && sf_writef_float && sf_close && sf_command)) {
        dlclose(sndModule);
        sndModule = nullptr;
        for (auto& e : entries) *e.entry = nullptr;
    }
}

audioToDisk::~audioToDisk() {
    // Has to come before dlclose, because finishing a recording calls sf_close inside the library.
    closeFile();
    if (sndModule) dlclose(sndModule);
    reset();
    closeWav();
}

// Frees the names but leaves a running recording alone. With fileCount at 0, kin refuses every
// file number until a name is added.
void audioToDisk::reset() {
    for (int i = 0; i < MAX_NAMES; i++) {
        free(fileNames[i]);
        fileNames[i] = nullptr;
    }
    fileCount = 0;
    defaultName = 0;
}

void audioToDisk::addName(const char* name) {
    if (fileCount >= MAX_NAMES) throw "audioToDisk: can't handle more than 128 files.";
    if (defaultName == 1) {
        reset();
    }
    char* copy = strdup(name);
    if (!copy) throw "audioToDisk: not enough memory.";
    fileNames[fileCount++] = copy;
}

bool audioToDisk::kin(float value, unsigned port) {
    switch (port) {
    case 0: {
        if (value == 0.0f) {
            closeFile();
            return false;
        }
        int n = orv::toInt(value);
        // Numbers count from 1, so with two names 1 and 2 are accepted and start reads index 0 or
        // 1.
        if (n < 1 || n > fileCount) throw "audioToDisk:: that file number does not have a name.";
        start(n);
        return false;
    }
    case 1:
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(value >= 1.0f && value <= 3.0f)) throw "audioToDisk: this save-format does not exist.";
        formatChoice = orv::toInt(value);
        return false;
    case 2: {
        int bits = orv::toInt(value);
        // The codes are libsndfile's PCM subtypes, combined with the file format in initLIBSND.
        // The own writer ignores them and stays at 16 bits.
        if (bits == 16) bitDepthCode = 2;
        else if (bits == 24) bitDepthCode = 3;
        else if (bits == 32) bitDepthCode = 4;
        else throw "This bitdepth is not supported.";
        return false;
    }
    }
    return false;
}

void audioToDisk::start(int number) {
    // A recording still running is completed first, so a new number switches files without a 0
    // between. If the new file cannot be made, stopped remains 1 and aprocess stays idle.
    closeFile();
    char* name = fileNames[number - 1];
    if (sndModule) {
        writerKind = 3;
        initLIBSND(name);
        return;
    }
    writerKind = 2;
    if (!openWav(name)) throw "audioToDisk: 1st controlinput:: can't make your .wav output file.";
    wavBits = 16;
    wavChannels = recChannels;
    wavFrames = 0;
    WriteWav();
    // Comes last, because aprocess writes as soon as stopped is 0 and the header must already be
    // in place.
    stopped = 0;
}

void audioToDisk::initLIBSND(char* name) {
    SfInfo info = {};
    info.samplerate = wavRate;
    info.channels = recChannels;
    int major = formatChoice == 2 ? SF_FORMAT_WAV : formatChoice == 3 ? SF_FORMAT_AIFF : audioToDiskForm.nativeFormat;
    info.format = major | bitDepthCode;
    void* handle = nullptr;
    if (sf_open_fd) {
        // The library writes into a file we made, so it never truncates
        // through a symbolic link; it closes the descriptor itself.
        int fd = orv::createOutputFile(name, O_RDWR);
        if (fd >= 0) {
            handle = sf_open_fd(fd, SFM_WRITE, &info, 1);
            if (!handle) close(fd);
        }
    } else if (name && *name && strlen(name) <= orv::MAX_OUTPUT_NAME) {
        handle = sf_open(name, SFM_WRITE, &info);
    }
    if (!handle) throw "audioToDisk: 1st controlinput:: can't make your output file.";
    // Beyond full scale is full scale, as in the own writer: the library
    // would otherwise wrap 1.5 round to -0.5, and 1.0 to -1.0 at 32 bits.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sndHandle = handle;
    stopped = 0;
}

// Completes the recording with the writer that began it, and does nothing when none is running, so
// start and the destructor can call it freely.
void audioToDisk::closeFile() {
    if (stopped) return;
    if (writerKind == 3) {
        if (sndHandle) sf_close(sndHandle);
        sndHandle = nullptr;
    } else {
        // The frame count is final only now, so the header is written again before the file is
        // closed.
        WriteWav();
        closeWav();
    }
    stopped = 1;
}

void audioToDisk::aprocess(const float** in, float** out) {
    if (stopped) return;
    unsigned channels = recChannels == 2 ? 2 : 1;
    if (writerKind == 2) {
        writeFrames16(in, channels, buffersize);
        return;
    }
    if (!sndHandle) return;
    if (channels == 1) {
        sf_writef_float(sndHandle, in[0], buffersize);
        return;
    }
    // Interleaved a piece at a time: one call per piece, not per frame.
    float chunk[CHUNK_FRAMES * 2];
    for (unsigned done = 0; done < buffersize;) {
        unsigned n = buffersize - done < CHUNK_FRAMES ? buffersize - done : CHUNK_FRAMES;
        for (unsigned i = 0; i < n; i++) {
            chunk[2 * i] = in[0][done + i];
            chunk[2 * i + 1] = in[1][done + i];
        }
        // The count is in frames, not samples: 256 stereo frames are 512 floats.
        sf_writef_float(sndHandle, chunk, n);
        done += n;
    }
}

bool audioToDisk::conversate(char* text) {
    if (!text) return false;
    if (text[0] == '_') {
        // The open file was created with a fixed number of channels, so that number may change
        // only between recordings. The test covers any text that starts with "_"; such text is
        // never taken as a file name.
        if (!stopped)
            throw "audioToDisk:: it is not possible to change the number of in- and outputs because the audio is "
                  "running.";
        if (orv::isWord(text, "_UP")) {
            ains = 2;
            recChannels = 2;
        } else if (orv::isWord(text, "_DWN")) {
            ains = 1;
            recChannels = 1;
        }
        return false;
    }
    if (orv::isWord(text, "reset")) {
        reset();
        return false;
    }
    addName(text);
    return false;
}

void audioToDisk::helptext(char* out) {
    orv::writeText(out,
                   "audioToDisk: writes audio to disk.\nPAGE_UP and PAGE_DOWN switch between mono and stereo input, "
                   "but not while writing.\nDouble-click the object to enter file names; \"reset\" empties the "
                   "list, and the first name added replaces the default name.\nInput 1: the number of the file to "
                   "start writing (1 is the first name), 0 stops.\nInput 2: the audio format: 1=native, 2=wav, "
                   "3=aiff.\nInput 3: the bit depth: 16, 24 or 32.\nFormat and bit depth apply from the next start; "
                   "without libsndfile the files are 16-bit wav.");
}

void audioToDisk::tooltips(char* out, int kind, int port) {
    if (kind == PORT_AIN) {
        if (port == 0) orv::writeText(out, recChannels == 1 ? "mono input" : "left input");
        else if (port == 1 && recChannels == 2) orv::writeText(out, "right input");
    } else if (kind == PORT_KIN) {
        if (port == 0) orv::writeText(out, "select file & start (filenr) / stop (0)");
        else if (port == 1) orv::writeText(out, "audio format: 1=native, 2=wav, 3=aiff");
        else if (port == 2) orv::writeText(out, "bitdepth: 16, 24 or 32");
    }
}
