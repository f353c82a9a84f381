/*
 * Moves audio blocks between the engine's one-buffer-per-channel signals and either an interleaved
 * device buffer or the separate channel buffers of a plug-in host, and passes host parameters into
 * the patch. For each block handOver stores the buffer pointers and aprocess then copies through
 * them, so handOver has to come first. Text commands through conversate change port counts,
 * buffers and devices, and refusals are thrown as string literals. The device objects make
 * themselves known to ASIOcenter, while process-wide flags limit all classes but audioOutExtra to
 * one live object.
 */
#include "AudioObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioController.h"
#include "ObjectHelpers.h"

// Each flag is true while an object of its class exists: takeFlag sets it in the constructor and
// the destructor clears it.
std::atomic<bool> audioOut::instanciated{false};
std::atomic<bool> audioIn::instanciated{false};
std::atomic<bool> audioPlugIn::instanciated{false};
std::atomic<bool> audioPlugOut::instanciated{false};
std::atomic<bool> controlPlugIn::instanciated{false};

namespace audioDevices {

// `word` includes its trailing space. strtol skips further blanks and ignores what follows the
// digits, so "setbuf 4x" gives 4. Without digits the result is false, and `n` is left alone when
// the word itself doesn't match.
bool numberAfter(const char* text, const char* word, long& n) {
    size_t w = strlen(word);
    if (strncmp(text, word, w) != 0) return false;
    char* end = nullptr;
    n = strtol(text + w, &end, 10);
    return end != text + w;
}

// Counts move in stereo pairs between 2 and 8. At a limit the command still counts as handled, so
// the result is true although nothing changed.
bool stepChannels(const char* text, unsigned& ports) {
    if (orv::isWord(text, "_UP")) {
        if (ports < 8) ports += 2;
        return true;
    }
    if (orv::isWord(text, "_DWN")) {
        if (ports > 2) ports -= 2;
        return true;
    }
    return false;
}

// A channel at a time (a stereo pair in one loop), not a branch per sample.
void writeChannels(const float* const* in, unsigned inputs, float* device, unsigned channels, unsigned frames) {
    if (channels == 2 && inputs >= 2) {
        const float* left = in[0];
        const float* right = in[1];
        for (unsigned f = 0; f < frames; f++) {
            device[2 * f] = left[f];
            device[2 * f + 1] = right[f];
        }
        return;
    }
    // While an extra output object exists, channels beyond the inputs are left alone, because
    // silence written here could wipe out its samples. Without one they must be zeroed, or the
    // device would play whatever the buffer held.
    const bool extra = audioDeviceExtraOutput() != nullptr;
    for (unsigned c = 0; c < channels; c++) {
        if (c >= inputs && extra) continue;
        float* d = device + c;
        if (c < inputs) {
            const float* s = in[c];
            // The device buffer is interleaved: with 4 channels, channel 1 fills positions 1, 5, 9
            // and so on.
            for (unsigned f = 0; f < frames; f++) d[(size_t)f * channels] = s[f];
        } else {
            for (unsigned f = 0; f < frames; f++) d[(size_t)f * channels] = 0.0f;
        }
    }
}

// A null device gives silence on every output. Device channels beyond the outputs are dropped, and
// outputs beyond the device's channels are zeroed: 2 channels into 4 outputs fill the first two
// and clear the others.
void readChannels(const float* device, unsigned channels, float* const* out, unsigned outputs, unsigned frames) {
    const unsigned used = !device ? 0 : channels < outputs ? channels : outputs;
    for (unsigned c = 0; c < used; c++) {
        const float* s = device + c;
        for (unsigned f = 0; f < frames; f++, s += channels) out[c][f] = *s;
    }
    for (unsigned c = used; c < outputs; c++) memset(out[c], 0, frames * sizeof(float));
}

}  // namespace audioDevices

using audioDevices::numberAfter;
using audioDevices::stepChannels;

namespace {

// One object of the class per process: the flag is taken or the text thrown.
void takeFlag(std::atomic<bool>& flag, const char* refusal) {
    // exchange sets the flag and returns its old value in one step, so two threads can't both
    // succeed. A constructor that throws has no destructor run, so a refused second object leaves
    // the first one's flag set.
    if (flag.exchange(true)) throw refusal;
}

// "setbuf <n>": negative counts as 0; more than 12 is refused.
bool bufferCount(const char* text, unsigned& buffers, const char* refusal) {
    long n;
    // False tells deviceCommand that the text is some other command. A refused count throws before
    // `buffers` is changed.
    if (!numberAfter(text, "setbuf ", n)) return false;
    if (n < 0) n = 0;
    if (n > 12) throw refusal;
    buffers = (unsigned)n;
    return true;
}

// Device number n, or an empty reply when it names none.
void deviceName(long n, char* text) {
    // The upper bound matters where long has 64 bits: 4294967296 would otherwise be cut to 0 and
    // name the first device.
    if (n < 0 || n > 0x7FFFFFFF) text[0] = 0;
    else ASIOcenter.devicename((unsigned)n, text);
}

// Tooltip of a stereo pair of ports followed by numbered ones.
void pairTooltip(char* out, int port, const char* left, const char* right, const char* numbered) {
    // `numbered` is a format with one %i. A negative port leaves `out` as it was.
    if (port == 0) orv::writeText(out, left);
    else if (port == 1) orv::writeText(out, right);
    else if (port > 1) snprintf(out, 2048, numbered, port);
}

// The commands audioIn and audioOut share; a null text asks whether the
// device is open. `ports` is the count "_UP" / "_DWN" change.
template <class Device>
bool deviceCommand(Device& d, char* text, unsigned& ports, const char* buffersRefusal) {
    // True for a command means that `text` now holds a reply, which only "getname " produces; the
    // name overwrites the command in the same buffer. Other commands return false, and text that
    // matches none of them is ignored. Errors leave as exceptions from selectPort or bufferCount.
    if (!text) return d.isOpen != 0;
    long n;
    if (numberAfter(text, "getname ", n)) {
        d.nameOf(n, text);
        return true;
    }
    if (numberAfter(text, "setport ", n)) {
        d.selectPort(n);
        return false;
    }
    if (!bufferCount(text, d.numberOfBuffers, buffersRefusal)) stepChannels(text, ports);
    return false;
}

// The cap matches the nine entries of the hostBuffers arrays, which the host port classes index by
// channel.
unsigned hostCount(unsigned channels) { return channels < 9 ? channels : 9; }

void silence(float* p, unsigned n) {
    if (p) memset(p, 0, n * sizeof(float));
}

const char* const kOutHelp =
    "audioOut stands for an audio output device, or for the host's signal when the engine runs inside a plug-in "
    "host.\n"
    "Doubleclick to choose the device driver (\"DS ...\" for DirectSound, \"ASIO ...\" for ASIO) and the number of "
    "buffers: 0 is the default; fewer buffers give less latency and more risk of drop-outs.\n"
    "PAGE_UP and PAGE_DOWN add or remove signal ports; the extra ports are only used with ASIO drivers or inside a "
    "plug-in host.\n"
    "All options take effect at the next start of audio.\n"
    "The hardware buffer is always 512 frames, except with ASIO and with this engine's PortAudio stream, where the "
    "global buffer size is what the driver is asked for.\n"
    "\"getname x\" replies the name of device x (0 is the default device).";
const char* const kInHelp =
    "audioIn stands for an audio input device, or for the host's signal when the engine runs inside a plug-in "
    "host.\n"
    "Doubleclick to choose the device driver (\"DS ...\" for DirectSound, \"ASIO ...\" for ASIO) and the number of "
    "buffers: 0 is the default; fewer buffers give less latency and more risk of drop-outs.\n"
    "PAGE_UP and PAGE_DOWN add or remove signal ports; the extra ports are only used with ASIO drivers or inside a "
    "plug-in host.\n"
    "All options take effect at the next start of audio.\n"
    "The hardware buffer is always 512 frames, except with ASIO and with this engine's PortAudio stream, where the "
    "global buffer size is what the driver is asked for.\n"
    "\"getname x\" replies the name of device x.";
const char* const kCredits =
    "\n\nASIO is a trademark and software of Steinberg Media Technologies GmbH. Audio input and output through "
    "PortAudio, the portable audio I/O library by Ross Bencina and Phil Burk (www.portaudio.com).";

// The text is cut at 2048 bytes, so `out` must have that much room. The host port classes write
// their help without the credits.
void helpWithCredits(char* out, const char* help) { snprintf(out, 2048, "%s%s", help, kCredits); }

}  // namespace

void audioDevices::outHelp(char* out) { helpWithCredits(out, kOutHelp); }
void audioDevices::inHelp(char* out) { helpWithCredits(out, kInHelp); }

// Other kinds of port leave `out` untouched; the same holds for inTooltip.
void audioDevices::outTooltip(char* out, int kind, int port) {
    if (kind == PORT_AIN) pairTooltip(out, port, "left input", "right input", "input nr. %i");
}

void audioDevices::inTooltip(char* out, int kind, int port) {
    if (kind == PORT_AOUT) pairTooltip(out, port, "left output", "right output", "output nr. %i");
}

// ---------------------------------------------------------------- audioOut

audioOut::audioOut() {
    // Taken before anything else, so that a refused object doesn't replace the existing one in
    // ASIOcenter.
    takeFlag(instanciated,
             "you can only have one audioOut - doubleclick on the existing audioOut to select an ASIO driver and "
             "select this object and press PAGE_UP to get more outputs.");
    ains = 2;
    ASIOcenter.audioOutObject = this;
}

audioOut::~audioOut() {
    // Withdraws the pointer only if it still refers to this object, so another object's
    // registration is kept.
    if (ASIOcenter.audioOutObject == this) ASIOcenter.audioOutObject = nullptr;
    instanciated = false;
}

// Only the first pointer is used, as the device's channels lie interleaved in one block. A null
// `out` makes aprocess write nothing.
void audioOut::handOver(const float* const*, float* const* out, unsigned channels, unsigned) {
    deviceBuffer = out ? out[0] : nullptr;
    deviceChannels = channels;
    // Stays 1 until aprocess runs, which marks a buffer that this object has not yet been asked to
    // fill.
    silencePending = 1;
}

void audioOut::aprocess(const float** in, float** out) {
    silencePending = 0;
    if (deviceBuffer) audioDevices::writeChannels(in, ains, deviceBuffer, deviceChannels, buffersize);
}

// Numbers from 1 mean device n - 1, so "setport 3" selects device 2, while 0 searches for the
// first device with output channels. `port` keeps its value when this throws.
void audioOut::setport(unsigned n) {
    if (n == 0) {
        for (unsigned i = 0; const AudioDeviceInfo* d = ASIOcenter.device(i); i++) {
            if (d->maxOutputChannels > 0) {
                port = i;
                return;
            }
        }
        throw "audioOut:: the selected port does not exist on this system.";
    }
    if (!ASIOcenter.device(n - 1)) throw "audioOut:: the selected port does not exist on this system.";
    port = n - 1;
}

// "getname n": 0 is the default device, n from 1 device n - 1.
void audioOut::nameOf(long n, char* text) {
    if (n == 0) orv::writeText(text, "Default device");
    else deviceName(n - 1, text);
}

// A negative number must not pass for 0, the default device. It becomes a value for which setport
// looks up device 0xFFFFFFFE.
void audioOut::selectPort(long n) { setport(n < 0 ? 0xFFFFFFFFu : (unsigned)n); }

bool audioOut::conversate(char* text) {
    return deviceCommand(*this, text, ains,
                         "audioOut:: more than 12 buffers is not allowed. Doubleclick audioOut and choose less "
                         "buffers.");
}

void audioOut::helptext(char* out) { audioDevices::outHelp(out); }

void audioOut::tooltips(char* out, int kind, int port) { audioDevices::outTooltip(out, kind, port); }

// The new object starts on the default device. The text argument is not used.
Baseclass* makeAudioOut(char*) {
    audioOut* o = new audioOut();
    try {
        o->setport(0);
    } catch (const char*) {
        // No device with outputs: the patch still loads; "_open" reports it.
    }
    return o;
}

// ---------------------------------------------------------------- audioIn

audioIn::audioIn() {
    takeFlag(instanciated,
             "you can only have one audioIn - select the existing audioIn object and press PAGE_UP to get more "
             "outputs.");
    aouts = 2;
    ASIOcenter.audioInObject = this;
}

audioIn::~audioIn() {
    if (ASIOcenter.audioInObject == this) ASIOcenter.audioInObject = nullptr;
    instanciated = false;
}

// Takes the input side only; like the output, it is one interleaved block behind the first
// pointer.
void audioIn::handOver(const float* const* in, float* const*, unsigned channels, unsigned) {
    deviceBuffer = in ? in[0] : nullptr;
    deviceChannels = channels;
}

void audioIn::aprocess(const float**, float** out) {
    // With the device closed the stored pointer may be stale, so null is passed instead and the
    // outputs get silence.
    audioDevices::readChannels(isOpen ? deviceBuffer : nullptr, deviceChannels, out, aouts, buffersize);
}

void audioIn::nameOf(long n, char* text) { deviceName(n, text); }

// Device numbers are used directly here, without audioOut's shift for a default device: "setport
// 2" means device 2 for audioIn and device 1 for audioOut. nameOf counts the same way.
void audioIn::selectPort(long n) {
    if (n < 0 || n >= ASIOcenter.numberofdevices()) throw "audioIn:: the selected port does not exist on this system.";
    port = (unsigned)n;
}

bool audioIn::conversate(char* text) {
    return deviceCommand(*this, text, aouts,
                         "audioIn:: more than 12 buffers is not allowed. Doubleclick audioIn and choose less "
                         "buffers.");
}

void audioIn::helptext(char* out) { audioDevices::inHelp(out); }

void audioIn::tooltips(char* out, int kind, int port) { audioDevices::inTooltip(out, kind, port); }

// ---------------------------------------------------------------- audioOutExtra

audioOutExtra::audioOutExtra() {
    ains = 2;
    ASIOcenter.registerExtra(this);
}

audioOutExtra::~audioOutExtra() { ASIOcenter.forgetExtra(this); }

void audioOutExtra::handOver(const float* const*, float* const* out, unsigned channels, unsigned offset) {
    deviceBuffer = out ? out[0] : nullptr;
    deviceChannels = channels;
    channelOffset = offset;
}

void audioOutExtra::aprocess(const float** in, float** out) {
    if (!deviceBuffer) return;
    const unsigned channels = deviceChannels, inputs = ains;
    // Channels below the offset are left to other writers. With 6 channels, an offset of 2 and 2
    // inputs, the inputs go to channels 2 and 3, and channels 4 and 5 are zeroed. An offset at or
    // beyond the channel count writes nothing.
    for (unsigned c = channelOffset; c < channels; c++) {
        const unsigned i = c - channelOffset;
        float* d = deviceBuffer + c;
        if (i < inputs) {
            for (unsigned f = 0; f < buffersize; f++, d += channels) *d = in[i][f];
        } else {
            for (unsigned f = 0; f < buffersize; f++, d += channels) *d = 0.0f;
        }
    }
}

// A null text, the question whether a device is open, is answered with false, as this object
// tracks no such state.
bool audioOutExtra::conversate(char* text) {
    if (text) stepChannels(text, ains);
    return false;
}

// ---------------------------------------------------------------- host ports

audioPlugIn::audioPlugIn(unsigned channels) {
    takeFlag(instanciated,
             "you can only have one audioIn - select the existing audioIn and press PAGE_UP for more outputs. Also "
             "rename the Orv2VST.dll to for example Orv2VST8.dll (which makes 8 in&outputs).");
    aouts = 2;
    // The count given at construction is a lasting limit: handOver may use fewer channels but not
    // more.
    hostChannels = hostCount(channels);
}

audioPlugIn::~audioPlugIn() { instanciated = false; }

void audioPlugIn::handOver(const float* const* in, float* const*, unsigned channels, unsigned) {
    unsigned n = hostCount(channels) < hostChannels ? hostCount(channels) : hostChannels;
    // All nine entries are rewritten for each block, so no pointer from an earlier block survives.
    // Null marks a channel that the host doesn't supply or that has no output port.
    for (unsigned c = 0; c < 9; c++) hostBuffers[c] = in && c < n && c < aouts ? in[c] : nullptr;
}

void audioPlugIn::aprocess(const float**, float** out) {
    for (unsigned c = 0; c < aouts; c++) {
        // An output added after the last handOver finds null here and stays silent until the next
        // one. The test against 9 keeps the index inside the array.
        const float* h = c < hostChannels && c < 9 ? hostBuffers[c] : nullptr;
        if (h) memcpy(out[c], h, buffersize * sizeof(float));
        else silence(out[c], buffersize);
    }
}

bool audioPlugIn::conversate(char* text) {
    if (text) stepChannels(text, aouts);
    return false;
}

void audioPlugIn::helptext(char* out) { orv::writeText(out, kInHelp); }

void audioPlugIn::tooltips(char* out, int kind, int port) {
    if (kind == PORT_AOUT && port >= 0) snprintf(out, 2048, "output nr. %i", port);
}

audioPlugOut::audioPlugOut(unsigned channels) {
    takeFlag(instanciated,
             "you can only have one audioOut - select the existing audioOut and press PAGE_UP for more outputs. Also "
             "rename the Orv2VST.dll to for example Orv2VST8.dll (which makes 8 in&outputs).");
    ains = 2;
    hostChannels = hostCount(channels);
}

audioPlugOut::~audioPlugOut() { instanciated = false; }

void audioPlugOut::handOver(const float* const*, float* const* out, unsigned channels, unsigned) {
    unsigned n = hostCount(channels) < hostChannels ? hostCount(channels) : hostChannels;
    // Unlike the input side, this isn't limited by the number of ports: host channels without an
    // input still need their pointer so that aprocess can silence them.
    for (unsigned c = 0; c < 9; c++) hostBuffers[c] = out && c < n ? out[c] : nullptr;
    // Goes to 1 once aprocess has filled the host's buffers, so 0 shows that the current block has
    // not been written.
    written = 0;
}

void audioPlugOut::aprocess(const float** in, float**) {
    for (unsigned c = 0; c < hostChannels; c++) {
        if (!hostBuffers[c]) continue;
        // With 4 host channels and 2 inputs, channels 0 and 1 are copied and channels 2 and 3 are
        // zeroed.
        if (c < ains) memcpy(hostBuffers[c], in[c], buffersize * sizeof(float));
        else silence(hostBuffers[c], buffersize);
    }
    written = 1;
}

bool audioPlugOut::conversate(char* text) {
    if (text) stepChannels(text, ains);
    return false;
}

void audioPlugOut::helptext(char* out) { orv::writeText(out, kOutHelp); }

void audioPlugOut::tooltips(char* out, int kind, int port) {
    if (kind == PORT_AIN && port >= 0) snprintf(out, 2048, "input nr. %i", port);
}

controlPlugIn::controlPlugIn() {
    takeFlag(instanciated, "you can only have one KPatchIn in your patch. Use it only in the main patch!!!!");
    kouts = 1;
}

controlPlugIn::~controlPlugIn() { instanciated = false; }

// Stores the value for kout to collect. MIDI_PORT is mapped to the ninth slot, index 8, and other
// ports from 9 on are refused. There is one slot per port and no queue: a second value arriving
// before kout has run replaces the first.
bool controlPlugIn::kin(float value, unsigned port) {
    unsigned output = port == MIDI_PORT ? 8 : port;
    if (output >= 9) return false;
    values[output] = value;
    pending[output] = 1;
    return true;
}

// Hands out each stored value once, then returns false until kin stores another. `value` is not
// touched when nothing is pending.
bool controlPlugIn::kout(float& value, unsigned port) {
    if (port >= 9 || !pending[port]) return false;
    value = values[port];
    pending[port] = 0;
    return true;
}

bool controlPlugIn::conversate(char* text) {
    // Steps by one between 1 and 9. The last step up, from 8 to 9, opens the MIDI output.
    if (orv::isWord(text, "_UP") && kouts <= 8) kouts++;
    else if (orv::isWord(text, "_DWN") && kouts > 1) kouts--;
    return false;
}

void controlPlugIn::helptext(char* out) {
    orv::writeText(out,
                   "KPatchIn outputs the parameters of the hosting software when the engine runs as a plug-in.\n"
                   "PAGE_UP gives more outputs; the last possible output (the 9th) carries the MIDI messages from "
                   "the host.");
}

// Port 8 is tested first because it carries MIDI and not a numbered parameter, matching the slot
// that kin uses.
void controlPlugIn::tooltips(char* out, int kind, int port) {
    if (kind != PORT_KOUT || port < 0) return;
    if (port == 8) orv::writeText(out, "midiEvents from the host");
    else snprintf(out, 2048, "Parameter %i", port);
}
