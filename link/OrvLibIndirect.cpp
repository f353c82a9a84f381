// OrvLibIndirect: an engine plug-in whose object is a whole engine, a child
// OrvDistr driven through the text protocol, one 2048-byte command block
// and one reply at a time. Objects and wires made through it are proxies.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Baseclass.h"
#include "LinkCommon.h"
#include "WinProcess.h"

namespace {

constexpr int MAX_OBJECTS = 6500;
constexpr DWORD EXIT_WAIT_MS = 5000;

const char* const GONE = "OrvIndirectly:: the engine of this object is gone.";

class plugin;

class OrvObj : public Baseclass {
public:
    char commandText[orvlink::BUFFER];
    plugin* engine;  // null once the object is deleted in the child or the engine is gone
    int id;

    OrvObj(plugin* e, int number) : engine(e), id(number) { commandText[0] = 0; }
    ~OrvObj() override;
    bool kin(float value, unsigned input) override;
    bool kout(float&, unsigned) override { return false; }
    void aprocess(const float**, float**) override {
        throw "aprocess():: you can't run this function, you are using the OrvLibINdirect library, use the "
              "OrvLibDirect instead.";
    }
    void setbuffersize(unsigned) override {
        throw "setbuffersize():: you can't change the buffersize for this object alone (that's nonsense), change "
              "it in the engine it contains.";
    }
    void setsamplerate(unsigned) override {
        throw "setsamplerate():: you can't change the samplerate for this object alone (that's nonsense), change "
              "it in the engine it contains.";
    }
    bool conversate(char* text) override;
};

class OrvConn : public OrvConnection {
public:
    plugin* engine;  // null once the wire is gone in the child or the engine is gone
    int sourceId, targetId;
    unsigned outlet, inlet;
    OrvObj* source;
    OrvObj* target;

    OrvConn(plugin* e, OrvObj* from, unsigned out, OrvObj* to, unsigned in)
        : engine(e), sourceId(from->id), targetId(to->id), outlet(out), inlet(in), source(from), target(to) {}
    ~OrvConn() override;
};

class plugin : public OrvEngine {
public:
    char commandText[orvlink::BUFFER];
    Process* childProcess = nullptr;
    char startupError[1024];
    OrvObj* objects[MAX_OBJECTS];
    std::vector<OrvConn*> wires;  // live wires, let go with their objects or the engine
    bool lost = false;            // the child ended or stopped answering

    plugin() {
        commandText[0] = 0;
        startupError[0] = 0;
        for (OrvObj*& o : objects) o = nullptr;
    }

    ~plugin() override {
        for (OrvObj* o : objects)
            if (o) o->engine = nullptr;
        for (OrvConn* w : wires) w->engine = nullptr;
        if (!childProcess) return;
        if (!lost) {
            strcpy(commandText, "_close");
            conversate(commandText);
            memset(commandText, 0, sizeof commandText);
            strcpy(commandText, "(exit)");
            childProcess->send(commandText, orvlink::BUFFER);
        }
        // The child ends by itself on "(exit)"; one that does not in time is ended.
        HANDLE child = childProcess->processHandle;
        if (lost || WaitForSingleObject(child, EXIT_WAIT_MS) != WAIT_OBJECT_0) {
            TerminateProcess(child, 1);
            WaitForSingleObject(child, EXIT_WAIT_MS);
        }
        delete childProcess;
    }

    // Starts the child from `folder` unless one exists.
    void startup(const char* folder) {
        if (childProcess) return;
        char program[1024];
        snprintf(program, sizeof program, "%s/OrvDistr", folder);
        try {
            childProcess = new Process(program, orvlink::START_WORD, orvlink::START_WORD, false, false);
            lost = false;
        } catch (const char* text) {
            snprintf(startupError, sizeof startupError, "%s", text ? text : "");
            childProcess = nullptr;
            throw "OrvLibIndirect: (at startup) can't locate the OrvDistr library.";
        }
    }

    bool kin(float, unsigned) override { throw "OrvIndirectly:: kin(): this function is not in use."; }
    bool kout(float&, unsigned) override { throw "OrvIndirectly:: kout(): this function is not in use."; }
    void aprocess(const float**, float**) override {
        throw "OrvIndirectly:: aprocess(): this function is not in use, use 'OrvLibDirect' to access audio "
              "directly.";
    }
    void setbuffersize(unsigned size) override {
        buffersize = size;
        compose("_setbuffersize %u", size);
        exchange();
    }
    void setsamplerate(unsigned rate) override {
        compose("_setsamplerate %u", rate);
        exchange();
    }

    // One exchange: the 2048-byte buffer holding the command goes out whole,
    // and the reply comes back into it.
    bool conversate(char* text) override {
        if (!text) return false;
        if (!childProcess) {
            // A retry starts from the program folder as getPlug does; the
            // command text is never taken for a path.
            try {
                startup(".");
            } catch (const char*) {
            }
        }
        if (!childProcess) {
            strcpy(text, "_OrvLibIndirect: could not locate the OrvDistr library at startup time.");
            return false;
        }
        // The block holds the command and zeros: no line feed, and nothing
        // left over from an earlier reply.
        text[orvlink::BUFFER - 1] = 0;
        orvlink::flattenLines(text);
        size_t n = strlen(text);
        memset(text + n, 0, orvlink::BUFFER - n);
        if (lost || childProcess->send(text, orvlink::BUFFER) != orvlink::BUFFER || !receive(text)) {
            lost = true;
            strcpy(text, "_OrvLibIndirect: the OrvDistr engine does not answer.");
        }
        return false;
    }

    void startAudio() override {
        compose("_open");
        exchange();
    }
    void stopAudio() override {
        compose("_close");
        conversate(commandText);
    }

    Baseclass* getObject(char* description) override {
        if (!description) throw "OrvIndirectly:: getObject(): no description given.";
        static const orvlink::ObjectLimit limit = {
            MAX_OBJECTS, "OrvIndirectly:: getObject(): no object number in the reply.",
            "OrvIndirectly:: getObject(): can't handle more than 6500 objects."};
        long n = orvlink::newObjectIn(*this, description, limit);
        if (n < 0) return nullptr;  // "nr": a rate setting, no object
        OrvObj* o = new OrvObj(this, (int)n);
        objects[n] = o;
        return o;
    }

    void delObject(Baseclass* object) override {
        OrvObj* o = own(object);
        if (!o) return;
        compose("_delobj=%i", o->id);
        conversate(commandText);
        objects[o->id] = nullptr;
        o->engine = nullptr;
        // The child removed the object's wires with it.
        for (OrvConn* w : wires)
            if (w->source == o || w->target == o) w->engine = nullptr;
        wires.erase(std::remove_if(wires.begin(), wires.end(), [](OrvConn* w) { return !w->engine; }), wires.end());
    }

    OrvConnection* getConnection(Baseclass* fromObject, unsigned outlet, Baseclass* toObject,
                                 unsigned inlet) override {
        OrvObj* from = own(fromObject);
        OrvObj* to = own(toObject);
        if (!from || !to) throw "OrvIndirectly:: getConnection(): the object does not belong to this engine.";
        compose("_newwire=%i,%i,%i,%i", from->id, (int)outlet, to->id, (int)inlet);
        exchange();
        OrvConn* w = new OrvConn(this, from, outlet, to, inlet);
        wires.push_back(w);
        return w;
    }

    void delConnection(OrvConn* w) {
        compose("_delwire=%i,%i,%i,%i", w->sourceId, (int)w->outlet, w->targetId, (int)w->inlet);
        conversate(commandText);
        wires.erase(std::remove(wires.begin(), wires.end(), w), wires.end());
    }

    EngineError* getError() override {
        long n = orvlink::errorIn(*this, MAX_OBJECTS);
        if (n < 0 || !objects[n]) return nullptr;
        EngineError* e = new EngineError;
        e->object = objects[n];
        orvlink::copyErrorText(e->text, commandText);
        return e;
    }

    template <class... Args>
    void compose(const char* format, Args... args) {
        orvlink::compose(commandText, "OrvIndirectly:: the command is too long.", format, args...);
    }

    // Runs commandText; a reply beginning with "_" is thrown without it.
    void exchange() {
        conversate(commandText);
        orvlink::throwErrorReply(commandText);
    }

private:
    orvlink::ReplyLines lines;

    OrvObj* own(Baseclass* object) {
        OrvObj* o = dynamic_cast<OrvObj*>(object);
        return o && o->engine == this ? o : nullptr;
    }

    // Passes on what the child writes to its standard error, so that it
    // never fills that pipe and stops.
    void passErrors() {
        DWORD waiting = 0;
        char text[512];
        while (PeekNamedPipe(childProcess->childStderr, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            DWORD got = 0;
            if (!ReadFile(childProcess->childStderr, text, std::min<DWORD>(waiting, sizeof text), &got, nullptr) ||
                got == 0)
                return;
            fwrite(text, 1, got, stderr);
        }
    }

    // The reply line, without its line feed; false when none came in time.
    bool receive(char* text) {
        auto readSome = [this](char* out, int max, int msLeft) {
            for (int waited = 0;; waited++) {
                passErrors();
                DWORD waiting = 0;
                if (!PeekNamedPipe(childProcess->childStdout, nullptr, 0, nullptr, &waiting, nullptr)) return 0;
                if (waiting > 0) {
                    int n = childProcess->receive(out, (int)std::min<DWORD>(waiting, (DWORD)max));
                    return n > 0 ? n : 0;
                }
                if (waited >= msLeft) return -1;
                Sleep(1);
            }
        };
        int len = lines.readLine(text, orvlink::BUFFER, orvlink::REPLY_TIMEOUT_MS, readSome);
        if (len <= 0) return false;
        orvlink::chopLine(text);
        return true;
    }
};

OrvObj::~OrvObj() {
    if (engine) engine->delObject(this);
}

bool OrvObj::kin(float value, unsigned input) {
    if (!engine) throw GONE;
    snprintf(commandText, sizeof commandText, "_kon=%i,%i,%i", id, (int)orvlink::floatBits(value), (int)input);
    engine->conversate(commandText);
    orvlink::throwErrorReply(commandText);
    return false;
}

bool OrvObj::conversate(char* text) {
    if (!text) return false;
    if (!engine) throw GONE;
    orvlink::compose(commandText, "OrvIndirectly:: conversate(): the text is too long.", "%i,conv=%s", id, text);
    orvlink::flattenLines(commandText);
    engine->conversate(commandText);
    orvlink::throwErrorReply(commandText);
    if (strcmp(text, "_UP") != 0 && strcmp(text, "_DWN") != 0) strcpy(text, commandText);
    return true;
}

OrvConn::~OrvConn() {
    if (engine) engine->delConnection(this);
}

}  // namespace

ORV_PLUGIN_EXPORT Baseclass* getPlug(OrvCreateFn, OrvDestroyFn) {
    plugin* p = new plugin();
    try {
        p->startup(".");
    } catch (...) {
        delete p;
        throw;
    }
    return p;
}

ORV_PLUGIN_EXPORT void delPlug(Baseclass* object) { delete object; }
