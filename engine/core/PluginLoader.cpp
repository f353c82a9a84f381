#include "PluginLoader.h"

#include "Factory.h"

PluginFile dynamicslist;
char folderHieronder[1024] = ".";

// The loader itself comes with the plug-in issue.
Baseclass* PluginFile::getModel(char*, OrvCreateFn, OrvDestroyFn) { return nullptr; }
int PluginFile::delModel(Baseclass*) { return 0; }
void PluginFile::unloadAll() {}
int PluginFile::slotsInUse() const { return 0; }

Baseclass* givealways(char* name, char* folder) {
    Baseclass* b = giveobject(name, folder);
    return b ? b : giveobject_plugin(name, folder);
}
Baseclass* givealways_voorHieronder(char* name) { return givealways(name, folderHieronder); }
void delalways(Baseclass* object) {
    if (!dynamicslist.delModel(object)) delete object;
}
Baseclass* giveobject_plugin(char* name, char* folder) { return nullptr; }
