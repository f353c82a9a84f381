// Object types from plug-in libraries: "<name>.som" with getPlug/delPlug.
// Only the command thread loads and unloads (with the other engine threads
// paused).
#pragma once
#include "Baseclass.h"

class PluginFile {
public:
    static const int SLOTS = 512;
    // A slot is taken while its handle is set; its object entry is the one
    // object that slot's load of the library made.
    void* handles[SLOTS] = {};
    Baseclass* objects[SLOTS] = {};

    // Loads "./<name><suffix>", else "./plugins/<name><suffix>" (the form's
    // suffixes: ".som"; the Windows form also ".so"), into the first free
    // slot and returns the object of its getPlug; null when the name is
    // refused, no slot is free, no library loads or getPlug makes nothing.
    // A library without getPlug gives the form's other kind of object, or
    // null.
    Baseclass* getModel(char* name, OrvCreateFn create, OrvDestroyFn destroy);
    // The same for the library at `path` itself: a path the caller made
    // (the VST shell's companion beside its own file), never a type name.
    Baseclass* getModelAt(const char* path, OrvCreateFn create, OrvDestroyFn destroy);
    // 1 when a plug-in library owned the object and took it back.
    int delModel(Baseclass* object);
    // Process exit: unload every library still loaded, without delPlug.
    void unloadAll();
    int slotsInUse() const;

private:
    Baseclass* adopt(void* library, const char* path, int slot, OrvCreateFn create, OrvDestroyFn destroy);
};

// A type name may become a library path only when it names a file in the
// folder itself: not empty, no path separator, no leading dot.
bool pluginNameAllowed(const char* name);

extern PluginFile dynamicslist;
extern char folderHieronder[1024];

Baseclass* givealways(char* name, char* folder);
Baseclass* givealways_voorHieronder(char* name);
void delalways(Baseclass* object);
Baseclass* giveobject_plugin(char* name, char* folder);
