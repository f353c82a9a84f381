// The built-in object factory: a name-to-constructor table.
#pragma once
#include <initializer_list>

#include "Baseclass.h"

typedef Baseclass* (*FactoryMaker)(char* folder);

struct FactoryRow {
    const char* name;
    FactoryMaker make;  // null: the row waits for the issue that builds its class
};

extern const FactoryRow factoryRows[];
extern const int factoryRowCount;

// New object of the class the bare type name stands for, or null.
// Throws a text when the audio device rule refuses the object.
Baseclass* giveobject(const char* type, char* folder);

// First settings given as if sent by the editor. The object is deleted and
// the text passed on when one of them throws.
Baseclass* withFirstText(Baseclass* object, const char* text);
struct FirstValue {
    float value;
    unsigned port;
};
Baseclass* withFirstValues(Baseclass* object, std::initializer_list<FirstValue> values);

// Tests may install extra types, asked before the built-in names; null in
// the engine programs.
typedef Baseclass* (*TestFactoryFn)(const char* type);
extern TestFactoryFn testFactory;
