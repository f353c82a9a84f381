/*
 * Hosts a VST effect from a shared library as an engine object. make loads and checks the library,
 * and the object then passes audio blocks, control values, MIDI and text commands on to the
 * effect. Dispatcher calls after construction are serialized by callLock; the audio and control
 * rounds merely try that lock and put the work off when it is taken, while help texts, settings
 * and the editor thread wait for it. What the effect asks of the host is kept as bits in wanted
 * and carried out by a later kout. Teardown runs strictly from editor to effect to library.
 */
#include "VstPlugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ObjectHelpers.h"
#include "VstEditorThread.h"

std::atomic<float> vstSampleRate{44100.0f};
std::atomic<int> vstBlockSize{512};

namespace {

typedef AEffect* (*VstEntry)(audioMasterCallback host);

// The effects made so far and their objects, for the host callback, which
// is given only the effect.
std::mutex& knownLock() {
    // A static inside a function is built on first use, so the lock and the list below exist
    // whenever an effect calls back, whatever order global objects are built in.
    static std::mutex m;
    return m;
}
std::vector<std::pair<AEffect*, VstPlugin*>>& known() {
    static std::vector<std::pair<AEffect*, VstPlugin*>> k;
    return k;
}

const char* baseName(const char* path) {
    // The result points into path and lives as long as it does: "/a/b/x.so" gives "x.so", and a
    // path without a slash is returned whole.
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A text of the effect's, at most `shown` characters of it.
void cut(char* text, int shown) {
    if ((int)strlen(text) > shown) text[shown] = 0;
}

// Appends to a reply or help text, never past the engine's reply limit.
struct Writer {
    // With the closing zero this fills at most 2047 bytes, inside the 2048 that the other replies
    // here assume.
    static constexpr int LIMIT = 2046;
    char* out;
    int n = 0;
    // Stays set after the first piece that does not fit, so that a later, shorter piece cannot
    // slip in behind a gap.
    bool full = false;
    explicit Writer(char* o) : out(o) { out[0] = 0; }
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (full) return false;
        char piece[512];
        va_list ap;
        va_start(ap, fmt);
        int k = vsnprintf(piece, sizeof piece, fmt, ap);
        va_end(ap);
        if (k < 0 || n + k > LIMIT) {
            full = true;
            return false;
        }
        // The extra byte is the closing zero, so out is a complete string after every successful
        // add.
        memcpy(out + n, piece, (size_t)k + 1);
        n += k;
        return true;
    }
};

}  // namespace

void VstPlugin::remember(AEffect* e, VstPlugin* p) {
    std::lock_guard<std::mutex> g(knownLock());
    known().emplace_back(e, p);
}

// Called after effClose, so requests the effect makes while closing still find their object. The
// pointer is just compared here, not followed.
void VstPlugin::forget(AEffect* e) {
    std::lock_guard<std::mutex> g(knownLock());
    auto& k = known();
    k.erase(std::remove_if(k.begin(), k.end(), [&](const auto& x) { return x.first == e; }), k.end());
}

// The lock is held while the bit is set, so forget cannot take the object off the list in between.
// An effect that is not listed, such as one still inside its entry function, has its request
// dropped.
void VstPlugin::note(AEffect* e, unsigned what) {
    if (!e) return;  // asked during the entry, before there is an effect
    std::lock_guard<std::mutex> g(knownLock());
    for (auto& x : known())
        if (x.first == e) x.second->wanted |= what;
}

// What the host answers. The effect's own requests for the rate, the block
// size and an idle round are carried out by the next kout: an effect that
// asks inside its own call (the rate inside its set-rate handler) is never
// entered again from there.
intptr_t VstPlugin::hostCallback(AEffect* e, int32_t op, int32_t, intptr_t, void*, float) {
    switch (op) {
        case audioMasterVersion:
            return 2;
        case audioMasterIdle:
            note(e, WANT_IDLE);
            return 0;
        case audioMasterGetSampleRate:
            // The zero is not the rate. The rate follows as an effSetSampleRate call from
            // deliverWanted, if it differs from the one last sent.
            note(e, WANT_RATE);
            return 0;
        case audioMasterGetBlockSize:
            note(e, WANT_SIZE);
            return 0;
        default:
            return 0;
    }
}

// A constructor cannot return a failure, so a null effect stands for one. Deleting the half-made
// object closes the library if it was opened. On success the caller owns the object.
VstPlugin* VstPlugin::make(const char* path) {
    VstPlugin* p = new VstPlugin(path);
    if (p->effect) return p;
    delete p;
    return nullptr;
}

VstPlugin::VstPlugin(const char* path) : tokenizer(nullptr, ' ') {
    snprintf(fileName, sizeof fileName, "%s", baseName(path));
    snprintf(displayName, sizeof displayName, "%s", fileName);
    // RTLD_NOW makes a library with unresolved functions fail here instead of in the middle of an
    // audio block. RTLD_LOCAL keeps its symbols, "main" among them, from being used to resolve
    // other libraries.
    module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return;
    VstEntry entry = (VstEntry)dlsym(module, "main");
    if (!entry) entry = (VstEntry)dlsym(module, "VSTPluginMain");
    if (!entry) return;
    AEffect* e = nullptr;
    try {
        e = entry(hostCallback);
    } catch (...) {
        e = nullptr;
    }
    if (!e) return;
    // Tested before the first dispatcher call, since without the magic number the other fields
    // mean nothing. For the same reason no effClose is sent on this way out.
    if (e->magic != kEffectMagic || !e->dispatcher) return;
    // Negative counts would turn into huge sizes in the casts below. setParameter and getParameter
    // must exist because they are later called untested; process and processReplacing may be
    // missing, which aprocess checks.
    if ((int32_t)e->dispatcher(e, effIdentify, 0, 0, nullptr, 0) != kEffectIdentify ||
        e->numInputs < 0 || e->numOutputs < 0 || e->numParams < 0 || e->numInputs > MAX_CHANNELS ||
        e->numOutputs > MAX_CHANNELS || !e->setParameter || !e->getParameter) {
        // The instance is let go before its library is.
        e->dispatcher(e, effClose, 0, 0, nullptr, 0);
        return;
    }
    // Set and listed before effOpen, so that what the effect asks for during the opening calls is
    // already noted in wanted.
    effect = e;
    remember(e, this);

    raw(effSetProgram, 0, 0);
    raw(effOpen);
    raw(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    sentRate = 44100.0f;
    raw(effSetBlockSize, 0, 512);
    sentSize = 512;

    channelsIn = e->numInputs;
    channelsOut = e->numOutputs;
    parameters = e->numParams;
    ains = (unsigned)channelsIn;
    aouts = (unsigned)channelsOut;
    selectMode = parameters > DIRECT_PARAMETERS;
    // The MIDI port comes after the parameter ports. An instrument with three direct parameters
    // has ports 0 to 2 for them, MIDI on port 3 and kins 4; in select mode MIDI is port 2.
    kins = parameters == 0 ? 0 : selectMode ? 2 : (unsigned)parameters;
    if (isInstrument()) midiInput = (int)kins++;
    kouts = 1;
    inputs.assign((size_t)channelsIn, nullptr);
    outputs.assign((size_t)channelsOut, nullptr);
    Baseclass::buffersize = 512;
    // Needs channelsIn and channelsOut, so it must come after they are set.
    makeScratch(512);

    char product[TEXT] = {0}, vendor[TEXT] = {0};
    raw(effGetProductString, 0, 0, product);
    raw(effGetVendorString, 0, 0, vendor);
    // An effect may fill the whole array without a closing zero; this bounds the strlen calls that
    // follow.
    product[TEXT - 1] = vendor[TEXT - 1] = 0;
    if (strlen(vendor) > 1 && strlen(product) > 1) {
        char both[2 * TEXT + 4];
        snprintf(both, sizeof both, "%s - %s", vendor, product);
        both[sizeof displayName - 1] = 0;  // cut to fit
        strcpy(displayName, both);
    }

    // What stays the same in every event is filled in once. sendMidi then writes just the data
    // bytes and the number of events.
    for (int i = 0; i < MIDI_QUEUE; i++) {
        midiEvents[i].type = kVstMidiType;
        midiEvents[i].byteSize = MIDI_EVENT_SIZE;
        eventList.events[i] = reinterpret_cast<VstEvent*>(&midiEvents[i]);
    }
}

VstPlugin::~VstPlugin() {
    // The editor lets go of its window and the thread ends before the
    // effect is closed.
    delete editor;
    editor = nullptr;
    if (effect) {
        {
            // Taken only now that the editor is gone: its window closes through dispatch, which
            // needs this same lock, so holding it during the delete would leave both threads
            // waiting for each other.
            std::lock_guard<std::mutex> g(callLock);
            raw(effMainsChanged, 0, 0);
            raw(effClose);
        }
        forget(effect);
        effect = nullptr;
    }
    // Last, because the effect's dispatcher is code inside this library. It also serves objects
    // whose library opened but gave no usable effect.
    if (module) dlclose(module);
}

// Takes no lock and does not test effect: outside the constructor the caller holds callLock and
// has made sure there is an effect.
intptr_t VstPlugin::raw(int32_t op, int32_t index, intptr_t value, void* ptr, float opt) {
    return effect->dispatcher(effect, op, index, value, ptr, opt);
}

// Waits for a call under way to end. The mutex is not recursive, so code that already holds
// callLock must use raw instead.
intptr_t VstPlugin::dispatch(int32_t op, int32_t index, intptr_t value, void* ptr, float opt) {
    if (!effect) return 0;
    std::lock_guard<std::mutex> g(callLock);
    return raw(op, index, value, ptr, opt);
}

// For callers that must not wait. False means nothing was sent and the caller decides whether to
// try again; effect must not be null.
bool VstPlugin::tryDispatch(int32_t op, int32_t index, intptr_t value) {
    std::unique_lock<std::mutex> g(callLock, std::try_to_lock);
    if (!g) return false;
    raw(op, index, value);
    return true;
}

// Rate and block size reach an effect only while it does not process; the
// next block switches processing on again. The caller holds the lock.
void VstPlugin::changeState(int32_t op, intptr_t value, float opt) {
    if (processing) {
        raw(effMainsChanged, 0, 0);
        processing = false;
    }
    raw(op, 0, value, nullptr, opt);
}

void VstPlugin::deliverWanted() {
    // Takes all bits in one step, so a request that arrives during the calls below stays for the
    // next round.
    unsigned w = wanted.exchange(0);
    if (!w) return;
    std::unique_lock<std::mutex> g(callLock, std::try_to_lock);
    if (!g) {
        wanted |= w;  // another call is under way: the next round
        return;
    }
    // The comparison also ends a possible circle: an effect that asks for the rate inside its
    // set-rate handler sets the bit again, but the next round finds sentRate equal and sends
    // nothing.
    if ((w & WANT_RATE) && sentRate != (float)rate) {
        changeState(effSetSampleRate, 0, (float)rate);
        sentRate = (float)rate;
    }
    if ((w & WANT_SIZE) && sentSize != (int)Baseclass::buffersize) {
        changeState(effSetBlockSize, (intptr_t)Baseclass::buffersize, 0);
        sentSize = (int)Baseclass::buffersize;
    }
    if (w & WANT_IDLE) raw(effEditIdle);
}

void VstPlugin::makeScratch(unsigned frames) {
    scratch.clear();
    scratch.shrink_to_fit();
    // Stays 0 until the new blocks exist. If the allocation throws, aprocess finds its frames
    // larger than scratchSize and gives silence instead of writing out of bounds.
    scratchSize = 0;
    // One block per input and per output of the effect: 2 inputs, 2 outputs and 512 frames make
    // 2048 floats.
    scratch.assign((size_t)(channelsIn + channelsOut) * frames, 0.0f);
    scratchSize = frames;
}

void VstPlugin::setbuffersize(unsigned size) {
    // A host that hands its block size with every block (the VST shell
    // does) must not switch the effect off and on for each one.
    if (effect && size == Baseclass::buffersize && sentSize == (int)size && scratchSize == size) return;
    Baseclass::buffersize = size;
    if (!effect) return;
    {
        std::lock_guard<std::mutex> g(callLock);
        changeState(effSetBlockSize, (intptr_t)size, 0);
        sentSize = (int)size;
    }
    vstBlockSize = (int)size;
    makeScratch(size);
}

void VstPlugin::setsamplerate(unsigned sr) {
    if (!effect) return;
    rate = sr;
    {
        std::lock_guard<std::mutex> g(callLock);
        changeState(effSetSampleRate, 0, (float)sr);
        sentRate = (float)sr;
    }
    vstSampleRate = (float)sr;
}

void VstPlugin::suspend() {
    if (!effect) return;
    std::lock_guard<std::mutex> g(callLock);
    raw(effMainsChanged, 0, 0);
    processing = false;
}

void VstPlugin::silence(float** out, unsigned given, unsigned frames) {
    for (unsigned o = 0; o < given; o++) memset(out[o], 0, frames * sizeof(float));
}

void VstPlugin::sendMidi() {
    unsigned tail = midiTail.load(std::memory_order_relaxed);
    // kin moves head and this method moves tail. The acquire pairs with the release in kin, so the
    // words up to head are completely written when they are read here.
    unsigned head = midiHead.load(std::memory_order_acquire);
    if (head == tail) return;
    std::unique_lock<std::mutex> g(callLock, std::try_to_lock);
    if (!g) return;  // they go with the next block
    // Unsigned subtraction stays right when the counters wrap: head 2 and tail 4294967294 give 4.
    // kin refuses messages beyond MIDI_QUEUE, so n fits the prepared events.
    unsigned n = head - tail;
    for (unsigned k = 0; k < n; k++) {
        uint32_t m = midiQueue[(tail + k) % MIDI_QUEUE];
        // Takes the first three bytes as they lie in memory. On a little-endian machine 0x00643C90
        // becomes 90 3C 64, a note-on for note 60 with velocity 100.
        memcpy(midiEvents[k].midiData, &m, 3);
        midiEvents[k].midiData[3] = 0;
    }
    eventList.numEvents = (int32_t)n;
    raw(effProcessEvents, 0, 0, &eventList);
    // Stored after the effect has had the events, which frees the slots for kin. Leaving early
    // above keeps the messages queued.
    midiTail.store(tail + n, std::memory_order_release);
}

void VstPlugin::aprocess(const float** in, float** out) {
    unsigned frames = Baseclass::buffersize;
    unsigned givenIn = std::min(ains, (unsigned)channelsIn);
    unsigned givenOut = std::min(aouts, (unsigned)channelsOut);
    // The scratch blocks hold scratchSize frames per channel, so a longer block cannot be
    // processed and is answered with silence.
    if (!effect || frames > scratchSize) {
        if (effect) silence(out, givenOut, frames);
        return;
    }
    if (!processing) {
        std::unique_lock<std::mutex> g(callLock, std::try_to_lock);
        if (!g) {
            silence(out, givenOut, frames);  // a call is under way: on with the next block
            return;
        }
        raw(effMainsChanged, 0, 1);
        processing = true;
    }
    // Sent before the audio call, so that the events belong to the block about to be processed.
    sendMidi();

    // Arrays of the effect's full counts: channels beyond the object's
    // ports read silence and write into blocks of their own.
    for (int i = 0; i < channelsIn; i++) {
        if ((unsigned)i < givenIn) {
            inputs[i] = const_cast<float*>(in[i]);
        } else {
            inputs[i] = inputScratch(i);
            memset(inputs[i], 0, frames * sizeof(float));
        }
    }
    for (int o = 0; o < channelsOut; o++) outputs[o] = (unsigned)o < givenOut ? out[o] : outputScratch(o);

    if ((effect->flags & effFlagsCanReplacing) && effect->processReplacing) {
        // The engine may hand an output block that is an input block; the
        // effect reads a copy of that input.
        for (unsigned i = 0; i < givenIn; i++) {
            for (unsigned o = 0; o < givenOut; o++) {
                // Every input is compared with every output, as the blocks may be crossed: if
                // in[0] is out[1], writing output 1 could destroy input 0 before it is read. One
                // copy is enough, hence the break.
                if (in[i] != out[o]) continue;
                memcpy(inputScratch((int)i), in[i], frames * sizeof(float));
                inputs[i] = inputScratch((int)i);
                break;
            }
        }
        effect->processReplacing(effect, inputs.data(), outputs.data(), (int32_t)frames);
        return;
    }
    if (!effect->process) {
        silence(out, givenOut, frames);
        return;
    }
    // process adds to what the output blocks hold, so they are cleared first. Without inputs no
    // output can overwrite one, and the effect may add straight into the engine's blocks.
    if (channelsIn == 0) {
        for (int o = 0; o < channelsOut; o++) memset(outputs[o], 0, frames * sizeof(float));
        effect->process(effect, inputs.data(), outputs.data(), (int32_t)frames);
        return;
    }
    // Accumulating into blocks of its own, which may not be inputs.
    for (int o = 0; o < channelsOut; o++) {
        outputs[o] = outputScratch(o);
        memset(outputs[o], 0, frames * sizeof(float));
    }
    effect->process(effect, inputs.data(), outputs.data(), (int32_t)frames);
    for (unsigned o = 0; o < givenOut; o++) memcpy(out[o], outputs[o], frames * sizeof(float));
}

void VstPlugin::editorFollows() {
    if (!editor) return;
    // The user may have closed the window, which ends the thread but leaves the object; it is
    // cleaned up here.
    if (!editor->running) {
        delete editor;
        editor = nullptr;
        return;
    }
    // The editor shows the new value.
    if (!tryDispatch(effEditIdle)) wanted |= WANT_IDLE;
}

// Gives out no value itself, hence false on every path; wrong input is thrown as a text. MIDI
// waits in the queue for the next block, while parameters are set at once.
bool VstPlugin::kin(float value, unsigned port) {
    if (!effect) return false;
    if ((int)port == midiInput) {
        lastMidi = value;
        uint32_t bytes;
        // The message is the bit pattern of the float, not its number, so it is copied byte for
        // byte; a numeric conversion would change it.
        memcpy(&bytes, &value, sizeof bytes);
        unsigned head = midiHead.load(std::memory_order_relaxed);
        if (head - midiTail.load(std::memory_order_acquire) >= (unsigned)MIDI_QUEUE)
            throw orv::formatText("%s:: MIDI input: %i messages are waiting for the next audio block already; this one "
                                  "is dropped.",
                                  fileName, MIDI_QUEUE);
        midiQueue[head % MIDI_QUEUE] = bytes;
        // Moved on after the slot is written: the release makes the word visible to sendMidi
        // before the new head is.
        midiHead.store(head + 1, std::memory_order_release);
        return false;
    }
    int parameter;
    unsigned shown;
    if (selectMode) {
        // With 100 parameters, 99.9 selects 99, -0.5 selects 0 and 100.0 is refused. The negated
        // test also refuses NaN, for which both comparisons are false.
        if (port == 0) {
            // Truncated toward zero, as every float-to-integer conversion.
            if (!(value > -1.0f && value < (float)parameters))
                throw orv::formatText("%s:: 1st input: parameter nr. %i does not exist. Select this object and press "
                                      "F1 to see a full list of parameters",
                                      fileName, orv::toInt(value));
            selected = (int)value;
            return false;
        }
        if (port != 1) return false;
        parameter = selected;
        shown = 2;
    } else {
        if ((int)port >= parameters) return false;
        parameter = (int)port;
        shown = port;
    }
    if (!(value >= 0.0f && value <= 1.0f))
        throw orv::formatText("%s:: input %i: all parameters are in the range 0...1", fileName, shown);
    effect->setParameter(effect, parameter, value);
    editorFollows();
    return false;
}

// Yields no value and serves as the regular round: it delivers what the effect asked for, gives
// idle time on every 32nd call and reports a failed editor window.
bool VstPlugin::kout(float&, unsigned) {
    if (!effect) return false;
    deliverWanted();
    if (++idleCount >= 32) {
        idleCount = 0;
        tryDispatch(effIdle);
        if (editor && editor->running) tryDispatch(effEditIdle);
    }
    // The editor thread can only leave a flag; the exchange clears it, so one failure is thrown
    // once.
    if (editorFailed.exchange(false))
        throw orv::formatText("%s:: the editor window could not be opened: there is no X display (DISPLAY is not set, "
                              "or its server does not answer).",
                              fileName);
    return false;
}

// text is both command and reply buffer. True means that it now holds a reply; false means there
// is none.
bool VstPlugin::conversate(char* text) {
    if (!text || !effect) return false;
    if (strcmp(text, "_effEditOpen") == 0) {
        if (!hasEditor()) return false;
        if (editor && editor->running) {
            editor->activate();
            return false;
        }
        // The thread has ended but its object may remain; a null pointer is fine here.
        delete editor;
        editor = new VstEditorThread(*this);
        try {
            editor->start();
        } catch (...) {
            delete editor;
            editor = nullptr;
            throw;
        }
        return false;
    }
    if (strcmp(text, "D") == 0) {
        // The parameters as a "set" command that restores them.
        Writer w(text);
        w.add("set");
        // Parameters 0.5 and 1 give "set 0.5 1". A list that gets too long ends after a whole
        // value, and "set" leaves parameters without a word as they are.
        for (int i = 0; i < parameters && w.n <= 2035; i++) w.add(" %.6g", effect->getParameter(effect, i));
        return true;
    }
    if (strncmp(text, "set", 3) == 0) {
        tokenizer.reset(text);
        tokenizer.nextToken();  // "set"
        for (int i = 0; i < parameters; i++) {
            int at = tokenizer.nextToken();
            if (at < 0 || at > 2040) break;
            const char* word = tokenizer.text + at;
            char* end = nullptr;
            double v = strtod(word, &end);
            // Refuses a word without digits, one with something stuck to the number such as
            // "0.5x", and the "inf" and "nan" that strtod accepts. "set 0.5 abc" sets parameter 0
            // and then complains about word 2.
            if (end == word || (*end && *end != ' ') || !std::isfinite(v))
                throw orv::formatText("%s:: set: word %i is not a number; the parameters before it are set.",
                                      fileName, i + 1);
            effect->setParameter(effect, i, (float)v);
        }
        editorFollows();
        return false;
    }
    if (strncmp(text, "get", 3) == 0) {
        char* end = nullptr;
        long i = strtol(text + 3, &end, 10);
        // strtol skips the blank in "get 3". Without a number end does not move, and the message
        // shows "?" in its place.
        if (end == text + 3 || i < 0 || i >= parameters)
            throw orv::formatText("%s:: get: parameter nr. %s does not exist. Select this object and press F1 to see "
                                  "a full list of parameters",
                                  fileName, end == text + 3 ? "?" : text + 3 + strspn(text + 3, " "));
        snprintf(text, 2048, " %.6g", effect->getParameter(effect, (int)i));
        return true;
    }
    return false;
}

void VstPlugin::parameterText(int op, int index, char* out, int shown) {
    char text[TEXT];
    // Cleared first, so an effect that does not answer this op gives an empty text and not
    // leftovers of the stack.
    memset(text, 0, sizeof text);
    dispatch(op, index, 0, text);
    text[TEXT - 1] = 0;
    cut(text, shown);
    strcpy(out, text);
}

void VstPlugin::helptext(char* out) {
    // Empties out at once, so that an object without an effect gives an empty help text.
    Writer w(out);
    if (!effect) return;
    char product[TEXT] = {0}, vendor[TEXT] = {0};
    dispatch(effGetProductString, 0, 0, product);
    dispatch(effGetVendorString, 0, 0, vendor);
    product[63] = vendor[63] = 0;
    w.add("%s", isInstrument() ? "This object is a VST Instrument." : "This object is a VST plugin.");
    w.add("\nProduct: %s\nVendor: %s", product, vendor);
    if (hasEditor()) w.add("\nDouble click on this object to open the plugin's own editor window.");
    w.add("\nThe command \"get x\" answers the current value of parameter x.");
    if (selectMode)
        w.add("\nThe first control input selects a parameter by its number (list below), the second sets the "
              "selected parameter. The value range is 0.0...1.0.");
    else if (parameters > 0)
        w.add("\nControl input x sets parameter x (list below). The value range is 0.0...1.0.");
    if (midiInput >= 0) w.add("\nControl input %i takes midiMessages (see the object midiMessage).", midiInput);
    w.add("\n\nParameters:\n");
    for (int i = 0; i < parameters; i++) {
        char name[TEXT], label[TEXT], line[64];
        parameterText(effGetParamName, i, name, NAME_SHOWN);
        parameterText(effGetParamLabel, i, label, LABEL_SHOWN);
        int k = snprintf(line, sizeof line, "%i: %s %s\n", i, name, label);
        // Room stays for the line that says what did not fit in a reply.
        if (w.n + k > Writer::LIMIT - 64) {
            w.add("... and %i more, up to nr. %i.\n", parameters - i, parameters - 1);
            break;
        }
        // Passed as an argument and not as the format, because names and labels come from the
        // effect and a label may well be "%".
        w.add("%s", line);
    }
}

void VstPlugin::tooltips(char* out, int kind, int port) {
    out[0] = 0;
    if (!effect || kind != PORT_KIN) return;
    if (port == midiInput) {
        strcpy(out, "midiMessage input");
    } else if (selectMode) {
        if (port == 0) strcpy(out, "select parameter");
        if (port == 1) strcpy(out, "parameter value");
    } else if (port >= 0 && port < parameters) {
        char name[TEXT], label[TEXT];
        parameterText(effGetParamName, port, name, NAME_SHOWN);
        parameterText(effGetParamLabel, port, label, LABEL_SHOWN);
        // Without a label the blank is left out too: "Cutoff Hz", but plain "Cutoff".
        snprintf(out, 2048, label[0] ? "%s %s" : "%s", name, label);
    }
}
