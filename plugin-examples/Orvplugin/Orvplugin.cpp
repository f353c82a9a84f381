// The "Orvplugin" plug-in library.
#include "StateVariableFilter.h"

// Creates and deletes the library's StateVariableFilter, which is handed out in mode 0, low-pass.
ORV_PLUGIN_EXPORT Baseclass* getPlug(OrvCreateFn create, OrvDestroyFn remove) {
    StateVariableFilter* f = new StateVariableFilter;
    f->kin(0, 2);
    return f;
}

ORV_PLUGIN_EXPORT void delPlug(Baseclass* object) { delete object; }
