// Object types from plug-in libraries: "<name>.som" with getPlug/delPlug.
#pragma once
#include "Baseclass.h"

class PluginFile {
public:
    static const int SLOTS = 512;
    void* handles[SLOTS] = {};
    Baseclass* objects[SLOTS] = {};

    Baseclass* getModel(char* name, OrvCreateFn create, OrvDestroyFn destroy);
    // 1 when a plug-in library owned the object and took it back.
    int delModel(Baseclass* object);
    // Process exit: unload every library still loaded, without delPlug.
    void unloadAll();
    int slotsInUse() const;
};

extern PluginFile dynamicslist;
extern char folderHieronder[1024];

Baseclass* givealways(char* name, char* folder);
Baseclass* givealways_voorHieronder(char* name);
void delalways(Baseclass* object);
Baseclass* giveobject_plugin(char* name, char* folder);
