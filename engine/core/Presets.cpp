#include "Presets.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Guarded.h"
#include "ObjectHelpers.h"
#include "Widgets.h"

namespace {

const char* const kRangeText = "presetManager: there are no negative preset numbers.";
const char* const kMissingText = "presetManager: this preset does not exist.";
const char* const kNoObjectText = "presetManager:: error while creating preset: this object does not exist!";
const char* const kLineCountText = "presetManager: a preset holds from 0 to 65000 lines.";

// A whole decimal integer at p, ending at a blank or the end of the text.
bool readInt(const char* p, long& out, const char** end = nullptr) {
    // Refuses null, a lone sign, a number run together with other characters and a value beyond
    // long; out is written only on success. "12 P64" gives 12 and leaves end at the blank, while
    // "12a" fails.
    if (!p) return false;
    const char* d = p + (*p == '-' || *p == '+');
    if (*d < '0' || *d > '9') return false;
    errno = 0;
    char* e = nullptr;
    long v = strtol(p, &e, 10);
    if (errno == ERANGE || (*e && *e != ' ')) return false;
    out = v;
    if (end) *end = e;
    return true;
}

bool isPreset(long n) { return n >= 0 && n < presetManager::PRESETS; }

// Grows a recall buffer; during a recall the old one stays alive for it.
template <class V>
void growTo(V& buffer, size_t size, bool recalling, std::vector<V>& retired) {
    if (buffer.size() >= size) return;
    if (!recalling) {
        buffer.resize(size);
        return;
    }
    // Moving a vector hands over its storage at the same address, so pointers the running recall
    // holds into it stay valid. Nothing is copied to the new buffer, since the next recall fills
    // it anew.
    retired.push_back(std::move(buffer));
    buffer = V(size);
}

// Recall depth for the scope of one recall, however it ends.
class RecallScope {
public:
    explicit RecallScope(int& d) : depth(d) { ++depth; }
    ~RecallScope() { --depth; }
    RecallScope(const RecallScope&) = delete;
    RecallScope& operator=(const RecallScope&) = delete;

private:
    int& depth;
};

const char* skipBlanks(const char* p) {
    while (*p == ' ') p++;
    return p;
}

const char* skipWord(const char* p) {
    while (*p && *p != ' ') p++;
    return p;
}

}  // namespace

constexpr std::chrono::milliseconds presetManager::RECALL_GAP;

presetManager::presetManager(TopEngine* e, int number) : id((unsigned short)number), engine(e), tokenizer(nullptr, ' ') {
    kins = 2;
    for (int i = 0; i < PRESETS; i++) {
        lines[i] = nullptr;
        capacity[i] = 0;
        filled[i] = 0;
        textBytes[i] = 0;
    }
}

presetManager::~presetManager() {
    for (int i = 0; i < PRESETS; i++) deletePreset(i);
}

void presetManager::deletePreset(int preset) {
    if (!isPreset(preset) || !lines[preset]) return;
    // Slots that were never filled, or were emptied by deleteObject, are null, and delete[] on
    // null does nothing, so the loop can cover the full capacity.
    for (int i = 0; i < capacity[preset]; i++) delete[] lines[preset][i];
    delete[] lines[preset];
    lines[preset] = nullptr;
    capacity[preset] = 0;
    filled[preset] = 0;
    textBytes[preset] = 0;
}

void presetManager::deleteObject(unsigned object) {
    for (int p = 0; p < PRESETS; p++) {
        if (!lines[p]) continue;
        for (int i = 0; i < filled[p]; i++) {
            long n;
            char*& line = lines[p][i];
            if (!line || !readInt(line, n) || n != (long)object) continue;
            // Counted before the text is freed, as strlen reads it: "12 P64" gives back 6
            // characters and its end, 7 bytes. The slot stays a null hole, because filled is not
            // lowered and A does not reuse it.
            textBytes[p] -= strlen(line) + 1;
            delete[] line;
            line = nullptr;
        }
    }
}

// The engine thread inside this object: the one that holds its owner word.
BusyThread presetManager::callingThread() const {
    EngineObject* n = engine ? engine->node(id) : nullptr;
    int owner = n ? n->owner.load() : -1;
    return owner == BUSY_AUDIO || owner == BUSY_COMMAND ? (BusyThread)owner : BUSY_CONTROL;
}

void presetManager::recall(float value) {
    // Compared in float, so no conversion can bring a far value into range.
    if (!(value >= 0.0f && value <= (float)(PRESETS - 1))) throw kRangeText;
    auto now = std::chrono::steady_clock::now();
    // A recall within 400 ms of the last accepted one is dropped without an error. An out-of-range
    // value throws earlier and does not restart the gap; a missing preset throws later and does.
    if (recalledOnce && now - lastRecall < RECALL_GAP) return;
    recalledOnce = true;
    lastRecall = now;
    // The fraction is dropped: 3.7 recalls preset 3.
    int preset = orv::toInt(value);
    lastPreset = preset;
    if (!lines[preset]) throw kMissingText;

    // The texts are packed one after another, each with its end, and recallLines points at their
    // starts. textBytes is their total, so they fit the buffer that A has grown.
    char* at = recallText.data();
    for (int i = 0; i < capacity[preset]; i++) {
        const char* line = lines[preset][i];
        recallLines[(size_t)i] = nullptr;
        if (!line) continue;
        size_t n = strlen(line) + 1;
        memcpy(at, line, n);
        recallLines[(size_t)i] = at;
        at += n;
    }
    if (engine) {
        RecallScope scope(recalling);
        engine->presetHandle(recallLines.data(), capacity[preset], callingThread());
    }
    DummyGUI::setFeedBack(id, (float)preset);
}

bool presetManager::kin(float value, unsigned port) {
    if (port == 1) DummyGUI::setFeedBack(id, -1.0f);  // the editor makes a new preset
    else if (port == 0) recall(value);
    return false;
}

bool presetManager::conversate(char* text) {
    if (!text || !text[0]) return false;
    if (!recalling) {
        retiredLines.clear();
        retiredText.clear();
    }
    tokenizer.reset(text);
    tokenizer.nextToken();  // the command letter
    auto arg = [this]() -> const char* {
        int at = tokenizer.nextToken();
        return at < 0 ? "" : tokenizer.text + at;
    };
    long preset = -1;
    switch (text[0]) {
    case 'N': {
        // Both arguments are read before either is judged, since arg() takes the next word at each
        // call. A bad line count therefore throws even when the preset number, which alone is
        // ignored, is bad too.
        bool known = readInt(arg(), preset);
        long count;
        if (!readInt(arg(), count) || count < 0 || count > MAX_LINES) throw kLineCountText;
        if (!known || !isPreset(preset)) return false;
        deletePreset((int)preset);
        // The () nulls the slots, as recall and deletePreset expect. A count of 0 still gives an
        // array, so an empty preset counts as existing.
        lines[preset] = new char*[count > 0 ? count : 1]();
        capacity[preset] = (int)count;
        growTo(recallLines, (size_t)count, recalling > 0, retiredLines);
        return false;
    }
    case 'A': {
        if (!readInt(arg(), preset) || !isPreset(preset) || !lines[preset] || filled[preset] >= capacity[preset])
            return false;
        const char* line = arg();
        long object;
        if (!readInt(line, object) || object < 0 || object > INT_MAX || !engine || !engine->objectExists((int)object))
            throw kNoObjectText;
        // The stored line runs from the object number to the end of the command: "A 3 12 P64"
        // stores "12 P64" in preset 3.
        size_t n = strlen(line) + 1;
        growTo(recallText, textBytes[preset] + n, recalling > 0, retiredText);
        char* copy = new char[n];
        memcpy(copy, line, n);
        lines[preset][filled[preset]++] = copy;
        textBytes[preset] += n;
        return false;
    }
    case 'D':
        if (readInt(arg(), preset) && isPreset(preset)) deletePreset((int)preset);
        return false;
    case 'I':
        recall((float)atof(arg()));
        return false;
    case 'T':
        for (int i = 0; i < PRESETS; i++) deletePreset(i);
        return false;
    default:
        return false;
    }
}

void presetManager::helptext(char* out) {
    orv::writeText(out,
                   "presetManager: presets are made in a dialog that opens when you double-click this object.\n"
                   "When a preset is recalled, every editor widget with its \"i-rate\" setting on sends out its value; "
                   "for other objects only the first parameter of a setting is stored.\n"
                   "The first control input recalls a preset; the second asks for a new preset made from the last "
                   "settings in the dialog.");
}

void presetManager::tooltips(char* out, int kind, int port) {
    if (kind != PORT_KIN) return;
    if (port == 0) orv::writeText(out, "select an existing preset");
    else if (port == 1) orv::writeText(out, "make a new preset using the last settings");
}

void presetForgetObject(Baseclass* module, int number) {
    if (presetManager* p = dynamic_cast<presetManager*>(module)) p->deleteObject((unsigned)number);
}

bool TopEngine::objectExists(int number) {
    EngineObject* n = number >= 0 && number < MAX_OBJECTS ? node(number) : nullptr;
    return n && n->module;
}

void TopEngine::presetHandle(char** lines, int count, BusyThread thread) {
    // Each object gets its own copy of the line, so a reply it writes into
    // the text cannot reach the preset.
    static thread_local char text[2048];
    for (int i = 0; i < count; i++) {
        const char* line = lines[i];
        long object;
        const char* rest;
        if (!line || !readInt(line, object, &rest) || object < 0 || object >= MAX_OBJECTS) continue;
        EngineObject* n = node((int)object);
        if (!n || !n->module) continue;
        const char* setting = skipBlanks(rest);
        if (setting[0] == '_') {
            // The word after the underscore word is sent behind a P: "12 _a 101" becomes "P101".
            const char* bits = skipBlanks(skipWord(setting));
            snprintf(text, sizeof text, "P%.*s", (int)(skipWord(bits) - bits), bits);
        } else {
            snprintf(text, sizeof text, "%s", setting);
        }
        bool applied = guarded(*this, (int)object, [&] {
            BusyScope claim(*this, thread, (int)object);
            FormWatch watch(*this, n->module, &recallChangedPorts);
            n->module->conversate(text);
        });
        if (!applied) continue;  // the other lines still apply
        // setting points into the caller's line and not into text, so a reply written there does
        // not affect this test.
        if (setting[0] == '_') pushObject(n);
    }
}
