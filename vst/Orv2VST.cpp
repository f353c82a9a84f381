// The library's exports: the VST 2 entry under its two names, and the
// record of the library's own file name that each instance reads.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "VstMain.h"
#include "Win32.h"

namespace {

void* moduleHandle = nullptr;
char moduleFileName[256] = {0};

}  // namespace

// The library's file name, as the loader knows it, made absolute. A name
// longer than the record is not kept at all: a cut one would point the
// companion path at another file.
extern "C" BOOL DllMain(HANDLE module, DWORD reason, void* reserved) {
    Dl_info info;
    moduleFileName[0] = 0;
    if (!dladdr((void*)&DllMain, &info) || !info.dli_fname) return TRUE;
    moduleHandle = info.dli_fbase;
    char full[PATH_MAX];
    const char* name = realpath(info.dli_fname, full) ? full : info.dli_fname;
    if (strlen(name) < sizeof moduleFileName) strcpy(moduleFileName, name);
    return TRUE;
}

__attribute__((constructor)) static void libraryLoaded() { DllMain(nullptr, 1, nullptr); }

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) { return makeInstance(host, moduleFileName); }

// The entry's plain name "main", which C++ keeps for programs.
extern "C" __attribute__((visibility("default"))) AEffect* vstMainEntry(audioMasterCallback host) __asm__("main");
extern "C" AEffect* vstMainEntry(audioMasterCallback host) { return makeInstance(host, moduleFileName); }
