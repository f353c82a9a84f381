// Names that TopEngine::NewObject builds itself, before the factory.
#pragma once
#include "Baseclass.h"

class TopEngine;

typedef Baseclass* (*EngineBoundMaker)(TopEngine* engine, int number);

struct EngineBoundRow {
    const char* name;
    EngineBoundMaker make;  // null: the row waits for the issue that builds it
    bool embeddedOnly;      // the host ports exist only in an embedded engine
};

extern const EngineBoundRow engineBoundRows[];
extern const int engineBoundRowCount;

// Builds the engine-bound object of that name, or returns null when the
// name is not engine-bound (here) and should go on to the factory.
Baseclass* makeEngineBound(TopEngine* engine, const char* name, int number);
