#include "TestHost.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// The callback has no host argument before the descriptor exists: the
// host that makes an instance is the one asked, and the descriptor's
// `user` field names it afterwards.
std::mutex creating;
Vst2TestHost* currentHost = nullptr;

}  // namespace

Vst2TestHost::~Vst2TestHost() {
    if (library) dlclose(library);
}

// The library stays mapped after its last close, as in a host that never
// unloads a plug-in: the engine's process-wide records inside it live until
// the process ends.
bool Vst2TestHost::load(const std::string& path) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
        return false;
    }
    entry = (Entry)dlsym(library, "VSTPluginMain");
    if (!entry) entry = (Entry)dlsym(library, "main");
    if (!entry) error = "no entry";
    return entry != nullptr;
}

AEffect* Vst2TestHost::instantiate() {
    if (!entry) return nullptr;
    std::lock_guard<std::mutex> g(creating);
    currentHost = this;
    AEffect* e = entry(callback);
    currentHost = nullptr;
    if (e) e->user = this;
    return e;
}

intptr_t Vst2TestHost::dispatch(AEffect* e, int32_t request, int32_t index, intptr_t value, void* ptr, float opt) {
    return e->dispatcher(e, request, index, value, ptr, opt);
}

intptr_t Vst2TestHost::callback(AEffect* effect, int32_t request, int32_t index, intptr_t value, void* ptr,
                                float opt) {
    Vst2TestHost* host = effect && effect->user ? static_cast<Vst2TestHost*>(effect->user) : currentHost;
    if (!host) return 0;
    switch (request) {
        case audioMasterVersion:
            host->versionAsked++;
            return host->version;
        case audioMasterWantMidi:
            host->wantMidiAsked++;
            host->wantMidiValue = (int)value;
            return 1;
        default:
            return 0;
    }
}
