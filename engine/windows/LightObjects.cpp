/*
 * Sends DMX channel values through a library loaded at run time, and turns a colour and an
 * intensity into red, green and blue lamp values. A lightport binds five entry points and starts
 * the interface in its constructor; library stays null when a step fails, and kin, conversate and
 * the destructor go by that. Usable objects are counted in usableObjects, so the shared interface
 * is closed with the last of them. A color2ledpar keeps hue and scale between inputs, recomputes
 * the colours from both in compute and hands them out in kout.
 */
#include "LightObjects.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "ObjectHelpers.h"

namespace {

template <class F>
bool bind(void* library, const char* name, F& entry) {
    // F is deduced from the member passed in, so the untyped address takes on that member's
    // signature. A missing symbol leaves the entry null and gives false.
    entry = reinterpret_cast<F>(dlsym(library, name));
    return entry != nullptr;
}

// Usable objects in this process; they share the library's one interface.
int usableObjects = 0;

}  // namespace

lightport::lightport(const char* folder) {
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/lightport.so", folder && *folder ? folder : ".");
    // Kept mapped once let go: the library's process-wide thread and handle
    // records stay reachable for the next object that loads it.
    void* h = (n < 0 || n >= (int)sizeof path) ? nullptr : dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) return;
    kins = 1;
    bool bound = bind(h, "Init", Init);
    bound = bind(h, "Close", Close) && bound;
    bound = bind(h, "GetOutUniverseCount", GetOutUniverseCount) && bound;
    bound = bind(h, "SendDMXData", SendDMXData) && bound;
    bound = bind(h, "SendSingle", SendSingle) && bound;
    if (!bound) {
        dlclose(h);
        return;
    }
    if (Init(1) <= 0) {
        // The interface another object holds is left running.
        if (usableObjects == 0) Close();
        dlclose(h);
        return;
    }
    // Set once every step has succeeded: the destructor takes a non-null library as one counted
    // object with a running interface.
    library = h;
    usableObjects++;
    unsigned char zeros[512] = {0};
    SendDMXData(1, zeros);
}

lightport::~lightport() {
    if (!library) return;
    if (--usableObjects == 0) Close();
    dlclose(library);
}

bool lightport::kin(float value, unsigned) {
    if (!library)
        throw "lightport:: error: lightport.dll was not found, or FTD2XX.dll was not found, or device not connected";
    // The float carries four raw bytes, not a number. Bytes 0 and 1 add up to the channel: 200 and
    // 55 give 255, while 200 and 56 give 256 and are refused.
    memcpy(message, &value, 4);
    int channel = message[0] + message[1];
    if (channel >= 256) throw "lightport:: error: the channel must be between 0 and 255";
    SendSingle(channel, message[2]);
    return false;
}

bool lightport::conversate(char* text) {
    orv::writeText(text, library ? "ok" : "err");
    return true;
}

void lightport::helptext(char* out) {
    orv::writeText(out,
                   "'lightport' controls the Enttec Open DMX USB Interface to control lightening with Orv."
                   "\n\nThe input eats midiMessage signals. The first byte is the channel, the third byte is the value.");
}

color2ledpar::color2ledpar() { orv::setPorts(this, 0, 0, 3, 3); }

bool color2ledpar::kin(float value, unsigned port) {
    if (port == 0) {
        if (value < 0.0f || value > 255.0f) throw "color2ledpar: first input: color must be between 0 and 255.";
        // Maps 0 to 255 onto six colour segments: 85 gives 2, which is pure green.
        hue = value > 0.00001f ? value * 6.0f / 255.0f : 0.0f;
    } else if (port == 1) {
        if (value < 0.0f || value > 255.0f) throw "color2ledpar: 2nd input: intensity must be between 0 and 255.";
        if (value > 0.00001f) scale = fullrange ? value * 2.0f / 255.0f : value / 255.0f;
        else scale = 0.0f;
    } else {
        // Affects how the next intensity is scaled; scale and the outputs keep their values until
        // then.
        fullrange = value != 0.0f;
        return false;
    }
    compute();
    return true;
}

// Each segment holds one component at 255 and one at 0 and moves the third: hue 0.5 gives 255,
// 127.5, 0. Hue 6 comes back to the red of hue 0.
void color2ledpar::compute() {
    float h = hue;
    if (h <= 1.0f) {
        red = 255.0f, green = h * 255.0f, blue = 0.0f;
    } else if (h <= 2.0f) {
        red = (2.0f - h) * 255.0f, green = 255.0f, blue = 0.0f;
    } else if (h <= 3.0f) {
        red = 0.0f, green = 255.0f, blue = (h - 2.0f) * 255.0f;
    } else if (h <= 4.0f) {
        red = 0.0f, green = (4.0f - h) * 255.0f, blue = 255.0f;
    } else if (h <= 5.0f) {
        red = (h - 4.0f) * 255.0f, green = 0.0f, blue = 255.0f;
    } else {
        red = 255.0f, green = 0.0f, blue = (6.0f - h) * 255.0f;
    }
    float* rgb[3] = {&red, &green, &blue};
    for (float* x : rgb) {
        // Above 1, which needs fullrange, the scale mixes toward white: at 1.5 a component of 0
        // becomes 127.5 and 255 stays; at 2 all three are 255.
        if (scale > 1.0f) *x += (255.0f - *x) * (scale - 1.0f);
        else *x *= scale;
    }
}

bool color2ledpar::kout(float& value, unsigned port) {
    if (port == 0) value = red;
    else if (port == 1) value = green;
    else if (port == 2) value = blue;
    else return false;
    return true;
}

void color2ledpar::helptext(char* out) {
    orv::writeText(out,
                   "'color2ledpar' makes red, green and blue values for an LED lamp (LED par) from an intensity "
                   "and a colour. The intensity can come from a chaser.\n"
                   "In the fullrange mode an intensity of 127 gives the plain colour and higher values give whiter "
                   "variants of it; by default colours fade in and out with the intensity.\n\n"
                   "Inputs: 1. colour (0-255), 2. intensity (0-255), 3. fullrange (not 0) or not-fullrange (0).");
}

void color2ledpar::tooltips(char* out, int kind, int port) {
    static const char* const ins[] = {"color (0-255)", "intensity (0-255)", "fullrange (not 0) or not-fullrange (0)"};
    static const char* const outs[] = {"Red (0-255)", "Green (0-255)", "Blue (0-255)"};
    if (port < 0 || port > 2) return;
    if (kind == PORT_KIN) orv::writeText(out, ins[port]);
    else if (kind == PORT_KOUT) orv::writeText(out, outs[port]);
}
