// The "hissgen" plug-in library.
#include "NoiseGenerator.h"

// Creates and deletes this library's one kind of plug-in, a NoiseGenerator.
ORV_PLUGIN_EXPORT Baseclass* getPlug(OrvCreateFn create, OrvDestroyFn remove) { return new NoiseGenerator; }

ORV_PLUGIN_EXPORT void delPlug(Baseclass* object) { delete object; }
