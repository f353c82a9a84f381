#include "PluginLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "EngineForm.h"
#include "Factory.h"

PluginFile dynamicslist;
char folderHieronder[1024] = ".";

bool pluginNameAllowed(const char* name) {
    if (!name || !name[0] || name[0] == '.') return false;
    return !strchr(name, '/') && !strchr(name, '\\');
}

// Always a path, so dlopen never searches the system's library path.
static void* loadLibrary(const char* name, char* path, size_t size) {
    static const char* const folders[] = {"./", "./plugins/"};
    for (const char* f : folders) {
        for (int i = 0; i < formPluginSuffixCount; i++) {
            int n = snprintf(path, size, "%s%s%s", f, name, formPluginSuffixes[i]);
            if (n < 0 || n >= (int)size) return nullptr;
            if (void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return h;
        }
    }
    return nullptr;
}

Baseclass* PluginFile::getModel(char* name, OrvCreateFn create, OrvDestroyFn destroy) {
    if (!pluginNameAllowed(name)) return nullptr;
    int slot = 0;
    while (slot < SLOTS && handles[slot]) slot++;
    if (slot == SLOTS) return nullptr;

    char path[1024];
    void* h = loadLibrary(name, path, sizeof path);
    return adopt(h, path, slot, create, destroy);
}

Baseclass* PluginFile::getModelAt(const char* path, OrvCreateFn create, OrvDestroyFn destroy) {
    if (!path || !strchr(path, '/')) return nullptr;
    int slot = 0;
    while (slot < SLOTS && handles[slot]) slot++;
    if (slot == SLOTS) return nullptr;
    return adopt(dlopen(path, RTLD_NOW | RTLD_LOCAL), path, slot, create, destroy);
}

Baseclass* PluginFile::adopt(void* h, const char* path, int slot, OrvCreateFn create, OrvDestroyFn destroy) {
    if (!h) return nullptr;
    OrvGetPlugFn getPlug = (OrvGetPlugFn)dlsym(h, "getPlug");
    if (!getPlug) {
        // The form's other kind loads the library for itself, takes no
        // slot, and is deleted as a built-in object is.
        Baseclass* other = nullptr;
        try {
            other = formForeignPlugin(path);
        } catch (...) {
            other = nullptr;
        }
        dlclose(h);
        return other;
    }
    // The slot is taken before getPlug runs: a plug-in that makes another
    // plug-in object there gets a slot of its own.
    handles[slot] = h;
    objects[slot] = nullptr;
    Baseclass* object = nullptr;
    try {
        object = getPlug(create, destroy);
    } catch (...) {
        // Whatever was thrown may live in the library; it is not passed on.
        object = nullptr;
    }
    if (!object) {
        handles[slot] = nullptr;
        dlclose(h);
        return nullptr;
    }
    objects[slot] = object;
    return object;
}

int PluginFile::delModel(Baseclass* object) {
    if (!object) return 0;
    int slot = 0;
    while (slot < SLOTS && !(handles[slot] && objects[slot] == object)) slot++;
    if (slot == SLOTS) return 0;
    void* h = handles[slot];
    OrvDelPlugFn delPlug = (OrvDelPlugFn)dlsym(h, "delPlug");
    // Free the slot first: the caller deletes the object itself when the
    // library cannot, and a later object at the same address must not be
    // taken for this one. Without delPlug the library stays loaded, as the
    // caller's delete runs its code.
    handles[slot] = nullptr;
    objects[slot] = nullptr;
    if (!delPlug) return 0;
    try {
        delPlug(object);
    } catch (...) {
    }
    dlclose(h);
    return 1;
}

void PluginFile::unloadAll() {
    for (int i = 0; i < SLOTS; i++) {
        if (handles[i]) dlclose(handles[i]);
        handles[i] = nullptr;
        objects[i] = nullptr;
    }
}

int PluginFile::slotsInUse() const {
    int n = 0;
    for (int i = 0; i < SLOTS; i++)
        if (handles[i]) n++;
    return n;
}

Baseclass* givealways(char* name, char* folder) {
    Baseclass* b = giveobject(name, folder);
    return b ? b : giveobject_plugin(name, folder);
}

// Handed to plug-ins: a refusal reaches them as null, never as a throw.
Baseclass* givealways_voorHieronder(char* name) {
    try {
        return givealways(name, folderHieronder);
    } catch (...) {
        return nullptr;
    }
}

void delalways(Baseclass* object) {
    if (!dynamicslist.delModel(object)) delete object;
}

Baseclass* giveobject_plugin(char* name, char* folder) {
    if (folder && folder != folderHieronder) snprintf(folderHieronder, sizeof folderHieronder, "%s", folder);
    return dynamicslist.getModel(name, givealways_voorHieronder, delalways);
}
