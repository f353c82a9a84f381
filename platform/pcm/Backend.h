// The seam between the sound path and its back-ends. Internal to the layer.
#pragma once
#include <string>
#include <vector>

#include "Pcm.h"

namespace pcm {

class Backend {
public:
    virtual ~Backend() {}
    virtual const char* name() const = 0;
    // The devices of the direction, the default device first.
    virtual std::vector<std::string> list(Direction direction) = 0;
    virtual Result open(Direction direction, const std::string& device, const Format& format,
                        const Buffering& buffering, Stream** stream) = 0;
};

// With `reload`, ALSA's configuration is read anew (for tests).
Backend* makeAlsaBackend(bool reload);
Backend* makeScriptedBackend();
Backend* makeNoneBackend();

// Reads the device lists of the chosen back-end again.
void relist();

}  // namespace pcm
