// The "Amplitude" plug-in library.
#include "AmplitudeFactor.h"

// Creates and deletes this library's one kind of plug-in, an AmplitudeFactor.
ORV_PLUGIN_EXPORT Baseclass* getPlug(OrvCreateFn create, OrvDestroyFn remove) { return new AmplitudeFactor; }

ORV_PLUGIN_EXPORT void delPlug(Baseclass* object) { delete object; }
