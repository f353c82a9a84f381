// The engine's text protocol: one command in the 2048-byte buffer, the
// reply written back into it.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "AudioDevice.h"
#include "EngineForm.h"
#include "Feedback.h"
#include "ObjectHelpers.h"
#include "TopEngine.h"
#include "URLcache.h"

namespace {

constexpr int BUF = 2048;
constexpr int MAX_REPLY = BUF - 1;

// Bounds of the settings that come from outside.
constexpr unsigned MIN_BLOCK = 5, MAX_BLOCK = 16384;
constexpr unsigned MAX_RATE = 768000;

// Composes a reply through a scratch copy, so arguments may point into the
// buffer that takes the reply.
void reply(char* buffer, const char* fmt, ...) {
    static thread_local char scratch[BUF];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    memcpy(buffer, scratch, strlen(scratch) + 1);
}

bool startsWith(const char* s, const char* word) { return strncmp(s, word, strlen(word)) == 0; }

// A decimal integer at p (blanks before it allowed) that ends at the end of
// the text, a comma or a blank; anything else is no number.
bool parseNumber(const char* p, long long lo, long long hi, long long& out) {
    while (*p == ' ' || *p == '\t') p++;
    const char* d = p + (*p == '-' || *p == '+');
    if (*d < '0' || *d > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(p, &end, 10);
    if (errno == ERANGE || v < lo || v > hi) return false;
    if (*end && *end != ',' && *end != ' ' && *end != '\t') return false;
    out = v;
    return true;
}

bool parseInt(const char* p, int& out) {
    long long v;
    if (!parseNumber(p, INT_MIN, INT_MAX, v)) return false;
    out = (int)v;
    return true;
}

// A float travels as the decimal integer of its 32-bit pattern.
float floatFromBits(long long v) {
    uint32_t bits = (uint32_t)v;
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// The numbers of "_kin=", "_kon=", "_newwire=" and "_delwire=": the first
// right after the word, each next one just after the next comma, searched
// from the start of the previous number. False on a missing comma or a
// word that is no number.
bool parseCommaList(const char* args, long long* out, int count) {
    const char* p = args;
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            p = strchr(p, ',');
            if (!p) return false;
            p++;
        }
        if (!parseNumber(p, INT_MIN, UINT32_MAX, out[i])) return false;
    }
    return true;
}

// A port count as the protocol's character: '>' + n, capped at 'G'.
char countChar(unsigned n) { return (char)('>' + (n > 9 ? 9 : n)); }

// Replies reach the editor on one line.
void newlinesToFormFeeds(char* text) {
    for (char* p = text; *p; p++)
        if (*p == '\n') *p = '\f';
}

// Objects write into this buffer rather than the engine's: it is 2048 bytes
// with a marked spill area behind it, so an object that writes past the
// buffer is caught and cannot corrupt the engine.
class ObjectBuffer {
public:
    static constexpr size_t SPILL = 14336;
    static constexpr unsigned char MARK = 0xA5;

    char* prepare(const char* text) {
        memset(data + BUF, MARK, SPILL);
        size_t n = 0;
        if (text)
            while (n < (size_t)MAX_REPLY && text[n]) n++;
        if (n) memcpy(data, text, n);
        data[n] = 0;
        data[MAX_REPLY] = 0;
        return data;
    }
    // True when the object's text is too long for a reply (or ran past the buffer).
    bool tooLong() const {
        if (strnlen(data, BUF) >= (size_t)MAX_REPLY) return true;
        for (size_t i = BUF; i < BUF + SPILL; i++)
            if ((unsigned char)data[i] != MARK) return true;
        return false;
    }
    char* text() { return data; }

private:
    char data[BUF + SPILL];
};

ObjectBuffer& objectBuffer() {
    static thread_local ObjectBuffer b;
    return b;
}

// The command busy word for one call into an object; device objects do
// their own locking.
class CommandClaim {
public:
    CommandClaim(TopEngine& e, EngineObject* n) : engine(e), claimed(n->kind != KIND_DEVICE) {
        if (claimed) engine.claimBusy(BUSY_COMMAND, n->index);
    }
    ~CommandClaim() {
        if (claimed) engine.releaseBusy(BUSY_COMMAND);
    }
    CommandClaim(const CommandClaim&) = delete;
    CommandClaim& operator=(const CommandClaim&) = delete;

private:
    TopEngine& engine;
    bool claimed;
};

const char* const kTooLongConversate =
    "_Plugin error: the conversate() returntext is too long! System crash is possible. Please close Orv immediately.";
const char* const kTooLongHelp = "_Plugin error: the helptext is too long! System crash is possible.";
const char* const kNotFoundText = "Can't add new object: object does not exist or plugin not found.";

// "_UP" / "_DWN" on an object: the threads are paused instead of taking the
// busy word; afterwards port counts above 9 are cut to 9, wires to ports the
// object no longer has are removed and the schedule is rebuilt. The object's
// reply stays in `text`; a cut writes its own text to `capReply`. Returns
// what the object's conversate returned.
bool stepForm(TopEngine& e, EngineObject* n, char* text, char* capReply) {
    EnginePause pause(e);
    e.scheduleValid = false;
    auto settle = [&]() {
        e.capPortCounts(n->module, capReply);
        e.followPortCounts(n->index);
    };
    bool wrote;
    try {
        wrote = n->module->conversate(text);
    } catch (...) {
        settle();
        throw;
    }
    settle();
    return wrote;
}

// Any other text to an object, under its busy word. Some settings switch an
// object's form as well; then the schedule is made invalid before the busy
// word is given back, so that no pass runs the entry built for the old
// ports, and the wires follow the new port counts.
bool objectSetting(TopEngine& e, EngineObject* n, char* text) {
    bool wrote = false, changed = false;
    std::exception_ptr failure;
    {
        CommandClaim claim(e, n);
        FormWatch watch(e, n->module);
        try {
            wrote = n->module->conversate(text);
        } catch (...) {
            failure = std::current_exception();
        }
        changed = watch.changed();
    }
    if (changed) e.followPortCounts(n->index);
    if (failure) std::rethrow_exception(failure);
    return wrote;
}

bool isFormStep(const char* text) { return strcmp(text, "_UP") == 0 || strcmp(text, "_DWN") == 0; }

}  // namespace

// Commands that address one object: "<n>,help" and "<n>,conv=<text>".
static bool objectCommand(TopEngine& e, char* buffer) {
    int number;
    const char* comma = strchr(buffer, ',');
    if (!comma || !parseInt(buffer, number)) {
        reply(buffer, "_Error: invalid parsing of object-specific string.");
        return false;
    }
    EngineObject* n = e.node(number);
    if (!n || !n->module) {
        reply(buffer, "_Engine:: conversate error: object not found.");
        return false;
    }
    ObjectBuffer& ob = objectBuffer();

    if (strcmp(comma, ",help") == 0) {
        char* out = ob.prepare("");
        {
            CommandClaim claim(e, n);
            n->module->helptext(out);
        }
        if (ob.tooLong()) {
            reply(buffer, "%s", kTooLongHelp);
            return false;
        }
        newlinesToFormFeeds(out);
        reply(buffer, "%s", out);
        return true;
    }

    if (strnlen(comma + 1, 5) < 5) {
        reply(buffer, "_Error: invalid parsing of object-specific string.");
        return false;
    }
    char* text = ob.prepare(comma + 6);
    bool wrote;
    char capReply[BUF] = {0};
    if (isFormStep(text)) {
        wrote = stepForm(e, n, text, capReply);
    } else {
        wrote = objectSetting(e, n, text);
    }
    if (capReply[0]) {
        reply(buffer, "%s", capReply);
        return false;
    }
    if (!wrote) {
        buffer[0] = 0;
        return false;
    }
    if (ob.tooLong()) {
        e.stopAudio();
        reply(buffer, "%s", kTooLongConversate);
        return false;
    }
    newlinesToFormFeeds(text);
    reply(buffer, "%s", text);
    return true;
}

// "_newobj=" and "_newobb": a name beginning "nr" runs the engine's own audio
// thread ten times faster and makes no object.
static bool takeRateName(TopEngine& e, const char* name, char* buffer) {
    if (!startsWith(name, "nr")) return false;
    e.rateFactor = 0.1f;
    reply(buffer, "ok:-1");
    return true;
}

static bool newObjectWithSteps(TopEngine& e, char* buffer) {
    if (strlen(buffer) < 9 || buffer[7] < '>' || buffer[7] > 'G' || buffer[8] < '>' || buffer[8] > 'G') {
        reply(buffer, "_Error: invalid parsing of newobb.");
        return false;
    }
    int ups = buffer[7] - '>', downs = buffer[8] - '>';
    char name[BUF];
    snprintf(name, sizeof name, "%s", buffer + 9);
    if (takeRateName(e, name, buffer)) return true;
    int number = e.NewObject(name);
    EngineObject* n = e.node(number);
    ObjectBuffer& ob = objectBuffer();
    char capReply[BUF] = {0};
    for (int i = 0; i < ups + downs; i++) {
        char* text = ob.prepare(i < ups ? "_UP" : "_DWN");
        stepForm(e, n, text, capReply);
    }
    if (capReply[0]) e.addError(capReply + 1, number);
    Baseclass* m = n->module;
    reply(buffer, "%s:%c%c%c%c %d", n->kind == KIND_VSTEDITOR ? "ov" : "ok", countChar(m->ains),
          countChar(m->aouts), countChar(m->kins), countChar(m->kouts), number);
    return true;
}

// "_inf <object> <kind> <port>": commas count as blanks.
static bool portName(TopEngine& e, char* buffer) {
    char args[BUF];
    snprintf(args, sizeof args, "%s", buffer);
    for (char* p = args; *p; p++)
        if (*p == ',') *p = ' ';
    e.tokenizer.reset(args);
    e.tokenizer.nextToken();  // the command word
    int values[3];
    for (int i = 0; i < 3; i++) {
        int at = e.tokenizer.nextToken();
        if (at < 0 || !parseInt(e.tokenizer.text + at, values[i])) {
            reply(buffer, "_Error: invalid parsing at inf.");
            return false;
        }
    }
    EngineObject* n = e.node(values[0]);
    if (!n || !n->module) return false;  // echo
    char* out = objectBuffer().prepare("");
    {
        CommandClaim claim(e, n);
        n->module->tooltips(out, values[1], values[2]);
    }
    if (objectBuffer().tooLong()) out[MAX_REPLY - 1] = 0;
    reply(buffer, "%s", out);
    return true;
}

// "_kin=<object>,<bits>" and "_kon=<object>,<bits>,<port>".
static bool valueToObject(TopEngine& e, char* buffer, bool withPort) {
    long long v[3];
    if (!parseCommaList(buffer + 5, v, withPort ? 3 : 2)) {
        reply(buffer, withPort ? "_Error: invalid parsing at kon." : "_Error: invalid parsing at kin.");
        return false;
    }
    EngineObject* n = (v[0] >= 0 && v[0] <= INT_MAX) ? e.node((int)v[0]) : nullptr;
    if (!n || !n->module) throw withPort ? "kon(): object does not exist" : "OrvEngine::kinn(): object does not exist.";
    float value = floatFromBits(v[1]);
    unsigned port = withPort ? (unsigned)(uint32_t)v[2] : 1u;
    bool more;
    {
        CommandClaim claim(e, n);
        more = n->module->kin(value, port);
    }
    if (more || !withPort) e.pushObject(n);
    reply(buffer, "ok");
    return true;
}

// "_newwire=" / "_delwire=": from object, from code, to object, to code.
static bool wireCommand(TopEngine& e, char* buffer, bool add) {
    long long v[4];
    if (!parseCommaList(buffer + 9, v, 4)) {
        reply(buffer, "_Error: invalid parsing of new wire.");
        return false;
    }
    unsigned a[4];
    for (int i = 0; i < 4; i++) a[i] = (unsigned)(uint32_t)v[i];
    if (add) e.NewWire(a[0], a[1], a[2], a[3]);
    else e.DelWire(a[0], a[1], a[2], a[3]);
    reply(buffer, "ok");
    return true;
}

static bool extraCommand(TopEngine& e, char* buffer) {
    const char* rest = buffer + 3;
    if (strcmp(rest, "version") == 0) {
        reply(buffer, "145");
        return true;
    }
    if (startsWith(buffer, "_xdcache ")) {
        if (strcmp(buffer, "_xdcache reset") == 0) {
            urlcacher.reset();
            return false;
        }
        try {
            urlcacher.getFile(buffer + 9);
            reply(buffer, "cache:: file is cached");
        } catch (const char* text) {
            reply(buffer, "cache:: %s", text ? text : "");
        }
        return true;
    }
    if (strcmp(buffer, "_xdgetPatchingError") == 0) {
        reply(buffer, "OrvXtra():: warning, getPatchingError is not in use anymore, you can safely remove the command.");
        return true;
    }
    reply(buffer, "OrvXtra():: the command '%s' is not found.", rest);
    return true;
}

static bool specs(TopEngine& e, char* buffer) {
    int number;
    EngineObject* n = parseInt(buffer + 7, number) ? e.node(number) : nullptr;
    if (!n || !n->module) {
        reply(buffer, "_Error:: getSpecs: object does not exist.");
        return false;
    }
    unsigned c[4];
    {
        CommandClaim claim(e, n);
        c[0] = n->module->ains, c[1] = n->module->aouts, c[2] = n->module->kins, c[3] = n->module->kouts;
    }
    reply(buffer, "%c%c%c%c", countChar(c[0]), countChar(c[1]), countChar(c[2]), countChar(c[3]));
    return true;
}

static bool underscoreCommand(TopEngine& e, char* buffer) {
    if (strcmp(buffer, "_geterror") == 0) {
        char text[256];
        int id = e.errors.getItem(text);
        if (id < 0) buffer[0] = 0;
        else reply(buffer, "%s,%d", text, id);
        return true;
    }
    if (strcmp(buffer, "_getkouts") == 0) {
        buffer[0] = 0;
        getFeedback(buffer);
        buffer[MAX_REPLY] = 0;
        return true;
    }
    if (startsWith(buffer, "_newobj=")) {
        char name[BUF];
        snprintf(name, sizeof name, "%s", buffer + 8);
        if (takeRateName(e, name, buffer)) return true;
        reply(buffer, "ok:%d", e.NewObject(name));
        return true;
    }
    if (startsWith(buffer, "_newobb")) return newObjectWithSteps(e, buffer);
    if (startsWith(buffer, "_inf")) return portName(e, buffer);
    if (startsWith(buffer, "_kin=")) return valueToObject(e, buffer, false);
    if (startsWith(buffer, "_delobj=")) {
        int number;
        if (!parseInt(buffer + 8, number)) throw "Engine:: deleting object: object not found.";
        e.DelObject(number);
        reply(buffer, "ok");
        return true;
    }
    if (startsWith(buffer, "_newwire=")) return wireCommand(e, buffer, true);
    if (startsWith(buffer, "_delwire=")) return wireCommand(e, buffer, false);
    if (strcmp(buffer, "_loadon") == 0) {
        if (e.loading) return false;
        e.loading = true;  // first: a device pass waits for no load
        e.pauseThreads();  // held for the whole load
        e.scheduleValid = false;
        feedbackClear();
        e.errors.clear();
        return false;
    }
    if (strcmp(buffer, "_loadoff") == 0) {
        if (!e.loading) return false;
        e.loading = false;
        e.resumeThreads();
        e.scheduleValid = false;
        if (!e.embedded) {
            e.setbuffersize(512);
            e.setsamplerate(44100);
            e.setinterqual(0);
        }
        return false;
    }
    if (startsWith(buffer, "_setsamplerate ")) {
        if (e.embedded) return false;
        long long rate;
        if (!parseNumber(buffer + 15, 0, UINT32_MAX, rate) || rate > MAX_RATE)
            throw "setsamplerate():: the samplerate must be a number from 1 to 768000";
        e.setsamplerate((unsigned)rate);
        buffer[0] = 0;
        return true;
    }
    if (startsWith(buffer, "_setbuffersize ")) {
        if (e.embedded) return false;
        long long size;
        if (!parseNumber(buffer + 15, 0, UINT32_MAX, size) || size < MIN_BLOCK || size > MAX_BLOCK)
            throw "setbuffersize():: the buffersize must be a number from 5 to 16384";
        if (e.deviceOpen.load() || audioDeviceIsOpen()) e.pendingBlockSize = (unsigned)size;
        else e.setbuffersize((unsigned)size);
        buffer[0] = 0;
        return true;
    }
    if (startsWith(buffer, "_setinterqual ")) {
        long long q;
        if (!parseNumber(buffer + 14, 0, UINT32_MAX, q) || q > orv::MAX_INTERQUAL)
            throw "setinterqual():: the interpolation quality must be a number from 0 to 64";
        e.setinterqual((unsigned)q);
        return false;
    }
    if (startsWith(buffer, "_kon=")) return valueToObject(e, buffer, true);
    if (strcmp(buffer, "_cleanAll") == 0) {
        EnginePause pause(e);
        for (int i = e.objects->size() - 1; i >= 0; i--)
            if (i != e.summingObject && e.node(i)) e.DelObject(i);
        if (e.summingObject >= 0 && e.node(e.summingObject)) e.DelObject(e.summingObject);
        e.summingObject = -1;
        return false;
    }
    if (startsWith(buffer, "_xd")) return extraCommand(e, buffer);
    if (strcmp(buffer, "_close") == 0) {
        e.stopAudio();
        reply(buffer, "ok");
        return true;
    }
    if (strcmp(buffer, "_open") == 0) {
        e.startAudio();  // a failure to open is queued in the error list, not replied
        reply(buffer, "ok");
        return true;
    }
    if (startsWith(buffer, "_Orvd ")) return false;  // the Mac engine has no video bridge
    if (startsWith(buffer, "_specs=")) return specs(e, buffer);
    if (strcmp(buffer, "_help") == 0) {
        char* out = objectBuffer().prepare("");
        e.helptext(out);
        if (objectBuffer().tooLong()) out[MAX_REPLY - 1] = 0;
        newlinesToFormFeeds(out);
        reply(buffer, "%s", out);
        return true;
    }
    if (strcmp(buffer, "_vstdir") == 0) {
        reply(buffer, "_");  // no VST folder to look up here
        return false;
    }
    reply(buffer, "_OrvEngine:: command not found.");
    return false;
}

bool TopEngine::conversate(char* buffer) {
    if (!buffer) return false;
    buffer[MAX_REPLY] = 0;
    try {
        if (embedded && !loading) loopk();
    } catch (const char* text) {
        addError(text, 0);
    } catch (...) {
    }
    try {
        if (recallChangedPorts.exchange(false)) followPortCounts();
        bool formResult;
        if (formCommand(*this, buffer, formResult)) return formResult;
        if (buffer[0] == '_') return underscoreCommand(*this, buffer);
        if (strcmp(buffer, "(exit)") == 0) {
            exitCleanup();
            if (!embedded) {
                if (!exitProcess) exit(0);
                exitProcess(0);
            }
            reply(buffer, "ok");
            return true;
        }
        return objectCommand(*this, buffer);
    } catch (const char* text) {
        reply(buffer, "_%s", text ? text : "");
    } catch (const std::exception& x) {
        reply(buffer, "_Engine:: the command failed: %s", x.what());
    } catch (...) {
        reply(buffer, "_Engine:: the command failed.");
    }
    return false;
}
