// The one contract between the engine and every object it runs.
// The order of the fields and of the virtual slots is the plug-in ABI:
// plug-in libraries include this header alone, without the engine.
#pragma once

class Baseclass {
public:
    unsigned buffersize = 2;  // samples per block; the engine sets the real size after creation
    unsigned ains = 0;
    unsigned aouts = 0;
    unsigned kins = 0;
    unsigned kouts = 0;

    virtual ~Baseclass() {}
    virtual bool kin(float value, unsigned port) { return false; }
    virtual bool kout(float& value, unsigned port) { return false; }
    virtual void aprocess(const float** in, float** out) {}
    virtual void setbuffersize(unsigned size) { buffersize = size; }
    virtual void setsamplerate(unsigned rate) {}
    virtual void setinterqual(unsigned quality) {}
    virtual bool isA_Osc() { return false; }
    virtual bool isK_Osc() { return false; }
    virtual void suspend() {}
    virtual void totalReset() {}
    virtual bool conversate(char* text) { return false; }
    virtual void helptext(char* out) {}
    virtual void tooltips(char* out, int kind, int port) {}
};

// Port kinds of tooltips and the protocol.
enum { PORT_AIN = 0, PORT_AOUT = 1, PORT_KIN = 2, PORT_KOUT = 3 };

// A wire made through an engine's getConnection; deleting it removes the wire.
struct OrvConnection {
    virtual ~OrvConnection() {}
};

// Handed to the caller, who deletes it.
struct EngineError {
    Baseclass* object = nullptr;
    char text[128] = {0};
};

// A whole engine driven through the object contract.
class OrvEngine : public Baseclass {
public:
    virtual void startAudio() {}
    virtual void stopAudio() {}
    virtual Baseclass* getObject(char* description) { return nullptr; }
    virtual void delObject(Baseclass* object) {}
    virtual OrvConnection* getConnection(Baseclass* from, unsigned outlet, Baseclass* to, unsigned inlet) { return nullptr; }
    virtual EngineError* getError() { return nullptr; }
};

// The plug-in contract: exports of a plug-in library, with C linkage.
typedef Baseclass* (*OrvCreateFn)(char* name);
typedef void (*OrvDestroyFn)(Baseclass* object);
typedef Baseclass* (*OrvGetPlugFn)(OrvCreateFn create, OrvDestroyFn destroy);
typedef void (*OrvDelPlugFn)(Baseclass* object);

// Marks getPlug and delPlug in a plug-in library: plain, undecorated names.
#define ORV_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
