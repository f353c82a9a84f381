// OrvLinkMac's engine, object and wire proxies over a child OrvDistr.
#include "OrvLinkMac.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "LinkCommon.h"
#include "Process.h"

namespace {

// Object numbers from the child index OrvEng::objects directly, so getObject and getError both
// pass this limit on. The refusal text in getObject repeats the number.
constexpr int MAX_OBJECTS = 1024;
constexpr int MAX_WIRES = 50;

class OrvEng;
class OrvConn;

// Stands in for one object of the child, known there by its id. It lists wires that leave it and
// wires that arrive, because its destructor has to delete both kinds before the object itself.
class OrvObj : public OrvObject {
public:
    // Separate from the engine's buffer, so a call on one object does not overwrite the text of
    // another.
    char commandText[orvlink::BUFFER];
    OrvEng* engine;  // null once the engine is gone
    int id;
    OrvConn* wires[MAX_WIRES];
    int wireCount = 0;
    float lastValue = 0;

    OrvObj(OrvEng* e, int number) : engine(e), id(number) { commandText[0] = 0; }
    ~OrvObj() override;
    bool conversate(char* text) override;
    void kin(float value, unsigned inlet) override;

    // There is no bound check here: getConnection makes sure of the room before it creates a wire.
    void wireAdd(OrvConn* wire) { wires[wireCount++] = wire; }
    // The entries behind the wire move up one place.
    void wireRemove(OrvConn* wire);
    // The engine is deleted before this proxy: nothing is sent any more.
    void detach();
};

class OrvConn : public OrvConnection {
public:
    OrvEng* engine;
    int sourceId, targetId;
    unsigned outlet, inlet;
    OrvObj* source;
    OrvObj* target;

    OrvConn(OrvEng* e, OrvObj* from, unsigned out, OrvObj* to, unsigned in)
        : engine(e), sourceId(from->id), targetId(to->id), outlet(out), inlet(in), source(from), target(to) {
        // A wire from an object to itself is entered twice in the same list, and the destructor's
        // two wireRemove calls take both entries out again.
        source->wireAdd(this);
        target->wireAdd(this);
    }
    ~OrvConn() override;
};

// Holds the child process and the table of live proxies. Requests are composed in commandText and
// the reply overwrites them there. exchange() turns an error reply into a throw, while a plain
// conversate() leaves it unchecked.
class OrvEng : public OrvEngine {
public:
    Process* childProcess = nullptr;
    char commandText[orvlink::BUFFER];
    // Indexed by object number and not owning: the caller deletes the proxies.
    OrvObj* objects[MAX_OBJECTS];

    OrvEng() {
        commandText[0] = 0;
        for (OrvObj*& o : objects) o = nullptr;
        std::string line = std::string("OrvDistr ") + orvlink::START_WORD + " " + orvlink::START_WORD;
        try {
            childProcess = new Process(line.c_str(), false, false);
        } catch (const char*) {
            childProcess = nullptr;
            throw "OrvEngine: (at startup) can't locate the OrvDistr library.";
        }
    }

    ~OrvEng() override {
        // Proxies may outlive the engine. They are cut off first, so that deleting them later does
        // not reach through a dead pointer.
        for (OrvObj* o : objects)
            if (o) o->detach();
        if (!childProcess) return;
        if (!childProcess->lost) {
            strcpy(commandText, "_close");
            conversate(commandText);
            static const char exitLine[] = "(exit)\n";
            // No reply is read after this line. The size less one leaves out the terminating zero,
            // so seven bytes go out.
            childProcess->send(exitLine, (int)sizeof exitLine - 1);
        }
        delete childProcess;
    }

    // One exchange: `text` (a 2048-byte buffer) goes out as one line, and
    // the reply line, with its line feed, comes back into it.
    bool conversate(char* text) {
        if (!childProcess) {
            strcpy(text, "_OrvEngine: could not locate the OrvDistr library at startup time.");
            return false;
        }
        text[orvlink::BUFFER - 1] = 0;
        // The line feed added below ends a request, so one inside the text would split it in two.
        orvlink::flattenLines(text);
        char line[orvlink::BUFFER + 1];
        size_t n = strlen(text);
        memcpy(line, text, n);
        line[n] = '\n';
        // A failure is written as a reply that begins with "_", so callers that check replies
        // throw it just like an error from the child.
        if (!childProcess->send(line, (int)n + 1) || childProcess->receive(text, orvlink::BUFFER) == 0)
            strcpy(text, "_OrvEngine: the OrvDistr engine does not answer.");
        return false;
    }

    template <class... Args>
    void compose(const char* format, Args... args) {
        orvlink::compose(commandText, "OrvEngine:: the command is too long.", format, args...);
    }

    // Runs commandText; a reply beginning with "_" is thrown without it.
    void exchange() {
        conversate(commandText);
        orvlink::throwErrorReply(commandText);
    }

    // Gives null for a null pointer, for another class, and for a proxy whose engine is a
    // different one or already gone.
    OrvObj* own(OrvObject* object) {
        OrvObj* o = dynamic_cast<OrvObj*>(object);
        return o && o->engine == this ? o : nullptr;
    }

    void startAudio() override {
        compose("_open");
        exchange();
    }

    void stopAudio() override {
        compose("_close");
        conversate(commandText);
    }

    OrvObject* getObject(char* description) override {
        if (!description) throw "OrvEngine:: getObject(): no description given.";
        static const orvlink::ObjectLimit limit = {
            MAX_OBJECTS, "OrvEngine:: getObject(): no object number in the reply.",
            "OrvEngine:: getObject(): can't handle more than 1024 objects."};
        long n = orvlink::newObjectIn(*this, description, limit);
        if (n < 0) return nullptr;  // "nr": a rate setting, no object
        OrvObj* o = new OrvObj(this, (int)n);
        objects[n] = o;
        return o;
    }

    OrvConnection* getConnection(OrvObject* fromObject, unsigned outlet, OrvObject* toObject,
                                 unsigned inlet) override {
        OrvObj* from = own(fromObject);
        OrvObj* to = own(toObject);
        if (!from || !to) throw "OrvEngine:: getConnection(): the object does not belong to this engine.";
        // The list also holds wires that arrive at this object, so the source is compared too. The
        // same outlet to another inlet counts as a new wire.
        for (int i = 0; i < from->wireCount; i++) {
            OrvConn* w = from->wires[i];
            if (w->source == from && w->outlet == outlet && w->targetId == to->id && w->inlet == inlet)
                throw "OrvEngine:: this wire already exists!";
        }
        // A wire to itself takes two places in one list: with 48 entries it still fits (50), with
        // 49 it is refused (51).
        int room = from == to ? 2 : 1;
        if (from->wireCount + room > MAX_WIRES || to->wireCount + room > MAX_WIRES)
            throw "OrvEngine:: getConnection(): an object can't have more than 50 wires.";
        // The child is asked before the proxy is made, so a refusal throws and leaves no entry in
        // either list.
        compose("_newwire=%i,%i,%i,%i", from->id, (int)outlet, to->id, (int)inlet);
        exchange();
        return new OrvConn(this, from, outlet, to, inlet);
    }

    EngineError* getError() override {
        long n = orvlink::errorIn(*this, MAX_OBJECTS);
        if (n < 0 || !objects[n]) return nullptr;
        EngineError* e = new EngineError;
        e->object = objects[n];
        orvlink::copyErrorText(e->text, commandText);
        return e;
    }

    void setBuffersize(unsigned size) override {
        compose("_setbuffersize %u", size);
        exchange();
    }

    void setSamplerate(unsigned rate) override {
        compose("_setsamplerate %u", rate);
        exchange();
    }

    void delObject(OrvObj* object) {
        compose("_delobj=%i", object->id);
        conversate(commandText);
        // If the number has since been given to a newer proxy, the slot belongs to that one and
        // stays.
        if (objects[object->id] == object) objects[object->id] = nullptr;
    }

    // Runs inside a destructor, as delObject does, where an escaping throw would end the program.
    // That is why the reply is not checked.
    void delConnection(OrvConn* wire) {
        compose("_delwire=%i,%i,%i,%i", wire->sourceId, (int)wire->outlet, wire->targetId, (int)wire->inlet);
        conversate(commandText);
    }
};

// Each deleted wire takes itself out of the list, which is what ends the loop. A wire is therefore
// gone once either of its objects is deleted, and the caller must not delete it again.
OrvObj::~OrvObj() {
    while (wireCount > 0) delete wires[wireCount - 1];
    if (engine) engine->delObject(this);
}

bool OrvObj::conversate(char* text) {
    if (!text) return false;
    if (!engine) throw "OrvObject:: the engine of this object is gone.";
    // Object 7 with the text "abc" sends "7,conv=abc".
    orvlink::compose(commandText, "OrvObject:: conversate(): the text is too long.", "%i,conv=%s", id, text);
    orvlink::flattenLines(commandText);
    engine->conversate(commandText);
    orvlink::throwErrorReply(commandText);
    // For these two commands the caller's text is only read. For others it must have room for a
    // full reply, and an error thrown above leaves it unchanged.
    if (strcmp(text, "_UP") != 0 && strcmp(text, "_DWN") != 0) strcpy(text, commandText);
    return true;
}

void OrvObj::kin(float value, unsigned inlet) {
    // Stored before the engine check, so the value is kept even when the call throws.
    lastValue = value;
    if (!engine) throw "OrvObject:: the engine of this object is gone.";
    // Three integers of at most 11 characters make 40 characters at the longest, so this cannot be
    // cut off.
    snprintf(commandText, sizeof commandText, "_kon=%i,%i,%i", id, (int)orvlink::floatBits(value), (int)inlet);
    engine->conversate(commandText);
    orvlink::throwErrorReply(commandText);
}

// Takes out one entry per call. With 5 wires and a match at 1, three pointers move up.
void OrvObj::wireRemove(OrvConn* wire) {
    for (int i = 0; i < wireCount; i++)
        if (wires[i] == wire) {
            memmove(wires + i, wires + i + 1, sizeof wires[0] * (size_t)(wireCount - i - 1));
            wireCount--;
            return;
        }
}

void OrvObj::detach() {
    engine = nullptr;
    for (int i = 0; i < wireCount; i++) wires[i]->engine = nullptr;
}

// Both objects still exist here, since an object deletes its wires before it goes.
OrvConn::~OrvConn() {
    if (engine) engine->delConnection(this);
    source->wireRemove(this);
    target->wireRemove(this);
}

}  // namespace

// On a failed start the text is thrown on to the caller and *out stays null.
extern "C" void getEngine(OrvEngine** out) {
    if (!out) return;
    *out = nullptr;
    *out = new OrvEng();
}
