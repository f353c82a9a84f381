// OrvLinkMac: drives an engine that runs as a child process (OrvDistr, from
// the current directory) through the engine's text protocol.
//
//     OrvEngine* engine;
//     getEngine(&engine);                 // throws a text when OrvDistr can't start
//     OrvObject* osc = engine->getObject((char*)"oscil");
//     ...
//     delete osc;                         // its wires first, then the object
//     delete engine;                      // ends the child
//
// The caller owns every engine, object, connection and error it is handed.
// A reply of the child engine that begins with "_" is thrown as a text
// (a const char*, valid until the next call on the same engine or object).
#pragma once

class OrvObject {
public:
    virtual ~OrvObject() {}
    // An object-specific command; its reply line is copied back into `text`
    // (a buffer of 2048 bytes).
    virtual bool conversate(char* text) { return false; }
    virtual void kin(float value, unsigned inlet) {}
};

class OrvConnection {
public:
    virtual ~OrvConnection() {}
};

// Handed to the caller, who deletes it.
struct EngineError {
    OrvObject* object = nullptr;
    char text[128] = {0};
};

class OrvEngine {
public:
    virtual ~OrvEngine() {}
    virtual void startAudio() {}
    virtual void stopAudio() {}
    virtual OrvObject* getObject(char* description) { return nullptr; }
    // Outlets and inlets are the protocol's port codes (30-39 audio outputs
    // to 10-19 audio inputs, 40-49 control outputs to 20-29 control inputs).
    virtual OrvConnection* getConnection(OrvObject* from, unsigned outlet, OrvObject* to, unsigned inlet) {
        return nullptr;
    }
    virtual EngineError* getError() { return nullptr; }
    virtual void setBuffersize(unsigned size) {}
    virtual void setSamplerate(unsigned rate) {}
};

extern "C" {
__attribute__((visibility("default"))) void getEngine(OrvEngine** out);
typedef void (*OrvGetEngineFn)(OrvEngine** out);
}
