// A small VST 2 host for tests: loads a plug-in library by path, makes
// instances through its entry and drives them through the descriptor. It
// answers the version request with `version` and records what the
// plug-in asks of it.
#pragma once
#include <atomic>
#include <string>

#include "Vst2.h"

class Vst2TestHost {
public:
    typedef AEffect* (*Entry)(audioMasterCallback host);

    int32_t version = 2400;                 // the answer to audioMasterVersion
    std::atomic<int> versionAsked{0};
    std::atomic<int> wantMidiAsked{0};
    std::atomic<int> wantMidiValue{0};

    Vst2TestHost() = default;
    ~Vst2TestHost();  // lets the library go (close every instance first)
    Vst2TestHost(const Vst2TestHost&) = delete;
    Vst2TestHost& operator=(const Vst2TestHost&) = delete;

    // dlopen of `path` and its entry: "VSTPluginMain", else "main".
    bool load(const std::string& path);
    const std::string& loadError() const { return error; }
    // One instance through the entry; null when the plug-in gives none.
    AEffect* instantiate();

    static intptr_t dispatch(AEffect* e, int32_t request, int32_t index = 0, intptr_t value = 0,
                             void* ptr = nullptr, float opt = 0);
    static void close(AEffect* e) { dispatch(e, effClose); }

private:
    void* library = nullptr;
    Entry entry = nullptr;
    std::string error;
    static intptr_t callback(AEffect* effect, int32_t request, int32_t index, intptr_t value, void* ptr, float opt);
};
