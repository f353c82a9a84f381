/*
 * Runs one sound stream for the registered input and output objects and hands each device buffer
 * to the engine's client. The open call has openCheck compare the two objects' wishes, merges them
 * into one request, starts the stream and then tells the objects. The device list is read on first
 * use and dropped when the back-end changes, and a stream must be closed before that. Channel
 * counts, the client and the extra output are atomics because the sound system's thread reads them
 * too. The free functions at the end forward to the one global controller.
 */
#include "AudioController.h"

#include <cstdio>
#include <cstring>

#include "AudioObjects.h"
#include "ObjectHelpers.h"

ASIOcontroller ASIOcenter;

namespace {

// A continuous range takes any rate; a list of exactly two entries also
// takes everything between them; otherwise the rate must be listed.
bool rateAccepted(const AudioDeviceInfo& d, unsigned rate) {
    if (d.rateCount == -1) return true;
    double r = (double)rate;
    // With entries 44100 and 96000, a rate of 48000 passes although it is not listed.
    if (d.rateCount == 2 && r >= d.rates[0] && r <= d.rates[1]) return true;
    // The second bound keeps the index inside the array should rateCount exceed MAX_RATES.
    for (int i = 0; i < d.rateCount && i < AudioDeviceInfo::MAX_RATES; i++)
        if (d.rates[i] == r) return true;
    return false;
}

// Limits a wanted channel count to what the device has: 8 wanted on a 2-channel device gives 2. A
// negative device count is taken as 0.
int lowered(unsigned wanted, int available) {
    if (available < 0) available = 0;
    return (int)wanted < available ? (int)wanted : available;
}

}  // namespace

ASIOcontroller::ASIOcontroller() {}

// The stream has to go first, because unlist shuts down the sound system it runs on.
ASIOcontroller::~ASIOcontroller() {
    close();
    unlist();
}

AudioBackend* ASIOcontroller::current() { return backend ? backend : portAudioBackend(); }

void ASIOcontroller::list() {
    if (listed) return;
    // Set before the attempt, so a sound system that failed to start is not tried again until
    // unlist clears the flag.
    listed = true;
    AudioBackend* b = current();
    initialised = b->initialize() == 0;
    int count = initialised ? b->deviceCount() : 0;
    // The flag initialised stays set here, so unlist still pairs the successful initialize with a
    // terminate.
    if (count <= 0) return;  // a negative count is an error: no devices
    deviceInfo = new AudioDeviceInfo[count];
    for (int i = 0; i < count; i++) b->describe(i, deviceInfo[i]);
    deviceCount = (unsigned)count;
}

void ASIOcontroller::unlist() {
    delete[] deviceInfo;
    deviceInfo = nullptr;
    deviceCount = 0;
    // Only a successful initialize is undone. This must reach the back-end that was initialised,
    // which is why useBackend swaps the pointer last.
    if (initialised) current()->terminate();
    initialised = false;
    listed = false;
}

void ASIOcontroller::useBackend(AudioBackend* b) {
    close();
    unlist();
    backend = b;
}

int ASIOcontroller::numberofdevices() {
    list();
    return (int)deviceCount;
}

// The record belongs to the controller and is gone after unlist, so callers should not keep the
// pointer across useBackend.
const AudioDeviceInfo* ASIOcontroller::device(unsigned index) {
    list();
    return index < deviceCount ? &deviceInfo[index] : nullptr;
}

// The caller's buffer must hold 256 bytes, the size of the record's name. An unknown index gives
// an empty text.
void ASIOcontroller::devicename(unsigned index, char* out) {
    const AudioDeviceInfo* d = device(index);
    snprintf(out, sizeof(AudioDeviceInfo::name), "%s", d ? d->name : "");
}

// Records the port for both directions without touching a running stream. The next successful
// check in open replaces both values with the devices the objects wish for.
void ASIOcontroller::setport(unsigned port) {
    if (!device(port)) throw "ASIO: this port does not exist.";
    inputDevice = outputDevice = (int)port;
}

void ASIOcontroller::registerExtra(audioOutExtra* extra) { audioOutExtraObject = extra; }

void ASIOcontroller::forgetExtra(audioOutExtra* extra) {
    audioOutExtra* expected = extra;
    // Clears the pointer only if it still names this object. If A registers and then B does,
    // forgetting A fails the comparison and B stays.
    audioOutExtraObject.compare_exchange_strong(expected, nullptr);
}

void ASIOcontroller::setEngine(AudioDeviceClient* engine) { callbackEngine = engine; }

// Works from the objects' current wishes and changes no stream, so it can be called on its own
// before open, which runs it again. The device lookups may read the device list, and so start the
// sound system.
bool ASIOcontroller::openCheck() {
    StreamDevice* inObject = audioInObject;
    StreamDevice* outObject = audioOutObject;
    if (!inObject && !outObject) return false;
    const StreamWish in = inObject ? inObject->streamWish() : StreamWish{};
    const StreamWish out = outObject ? outObject->streamWish() : StreamWish{};
    // The Windows forms choose their kind of device, of which this stream is
    // one (ASIO); the Mac forms always play through it.
    if (inObject && outObject) {
        // With both objects present, neither on the stream is a plain no, while just one of them
        // on it is an error with its own text.
        if (!in.onStream && !out.onStream) return false;
        if (out.onStream && !in.onStream)
            throw "Warning: ASIO can only be used when as well audioIn as audioOut have selected ASIO. Doubleclick "
                  "on audioIn to select an ASIO driver.";
        if (in.onStream && !out.onStream)
            throw "Warning: ASIO can only be started when as well audioIn as audioOut have selected ASIO. "
                  "Doubleclick on audioOut to select an ASIO driver.";
        if (in.sampleRate != out.sampleRate)
            throw "Warning (ASIO): audioIn and audioOut do not have the same samplerate.";
        if (in.blockSize != out.blockSize)
            throw "Warning (ASIO): audioIn and audioOut do not have the same buffersize.";
    } else if (!(inObject ? in : out).onStream) {
        // A lone object that plays elsewhere leaves nothing to open and is no error.
        return false;
    }
    if (inObject) {
        const AudioDeviceInfo* d = device(in.device);
        if (!d) throw "audioIn:: error: the audioIn object has selected a port which does not exist.";
        if (d->maxInputChannels <= 0)
            throw "audioIn:: the selected device does not have any audio inputs at all. Doubleclick on audioIn and "
                  "select an other device.";
    }
    if (outObject) {
        const AudioDeviceInfo* d = device(out.device);
        if (!d) throw "audioOut:: error: the audioOut object has selected a port which does not exist.";
        if (d->maxOutputChannels <= 0)
            throw "audioOut:: the selected device does not have any audio outputs at all. Doubleclick on audioOut "
                  "and select an other device.";
    }
    // The output's device decides on the rate when there is one. The lookup can't give null here,
    // since the blocks above have thrown for a missing device.
    const StreamWish& rated = outObject ? out : in;
    if (!rateAccepted(*device(rated.device), rated.sampleRate))
        throw "audio:: the selected samplerate is not supported by your hardware. Please select a valid samplerate "
              "in the 'Options' menu.";
    return true;
}

void ASIOcontroller::open() {
    if (isOpen) return;
    if (!openCheck()) return;
    // Set before the stream starts; the failure path below takes it back.
    isOpen = 1;
    StreamDevice* in = audioInObject;
    StreamDevice* out = audioOutObject;
    AudioStreamRequest r;
    // The output side's settings override the input side's.
    for (StreamDevice* o : {in, out}) {
        if (!o) continue;
        const StreamWish w = o->streamWish();
        // Not null, because openCheck has already looked up each present object's device.
        const AudioDeviceInfo* d = device(w.device);
        if (o == in) {
            r.inputChannels = lowered(w.channels, d->maxInputChannels);
            r.inputDevice = (int)w.device;
        } else {
            audioOutExtra* extra = audioOutExtraObject;
            // The extra object's channels are added to audioOut's before the limit: 2 plus 4 on a
            // device with 4 outputs asks for 4.
            r.outputChannels = lowered(w.channels + (extra ? extra->ains : 0), d->maxOutputChannels);
            r.outputDevice = (int)w.device;
        }
        // The output comes second in the loop, so its values stay. openCheck has required equal
        // rates and block sizes of a pair, which leaves the number of buffers as the setting that
        // may differ.
        sampleRate = w.sampleRate;
        framesPerBuffer = w.blockSize;
        numberOfBuffers = w.buffers;
    }
    inputDevice = r.inputDevice;
    outputDevice = r.outputDevice;
    // Stored before the stream is started, because the callback reads these counts from its first
    // buffer on.
    inputChannels = r.inputChannels;
    outputChannels = r.outputChannels;
    r.sampleRate = (double)sampleRate;
    r.framesPerBuffer = framesPerBuffer;
    r.numberOfBuffers = numberOfBuffers;

    AudioBackend* b = current();
    int code = b->openStream(r, patestCallback, this, &stream);
    if (code == 0) {
        code = b->startStream(stream);
        if (code == 0) {
            // The objects hear of the stream only once it is really running, so a refused start
            // never reaches them.
            if (out) out->streamOpen(true);
            if (in) in->streamOpen(true);
            return;
        }
        // The stream was opened but did not start. Its close result is ignored so that code still
        // holds the start error for the text below.
        b->closeStream(stream);
    }
    stream = nullptr;
    isOpen = 0;
    inputChannels = 0;
    outputChannels = 0;
    if (b->invalidSampleRate(code))
        throw "audio:: your hardware is capable of this samplerate, but you have to select it first in the options "
              "panel of your hardware.";
    throw orv::formatText("audio:: an error occured while initialising the audio: %s", b->errorText(code));
}

void ASIOcontroller::close() {
    if (!isOpen) return;
    // Cleared first, so a second call returns at once and audioDeviceIsOpen says no while the
    // stream winds down.
    isOpen = 0;
    AudioBackend* b = current();
    // After this returns the callback has finished, so closing the stream and telling the objects
    // can't overlap with a buffer in progress.
    b->stopStream(stream);
    b->closeStream(stream);
    stream = nullptr;
    if (audioOutObject) audioOutObject->streamOpen(false);
    if (audioInObject) audioInObject->streamOpen(false);
}

// Never blocks and never allocates. The output buffer is silence first, so
// that every channel the patch leaves alone is silent too.
int ASIOcontroller::patestCallback(const float* input, float* output, unsigned long frames, void* user) {
    ASIOcontroller* c = static_cast<ASIOcontroller*>(user);
    // Each count is read once, so the silence written and the counts given to the client agree
    // within this buffer.
    int ins = c->inputChannels.load(), outs = c->outputChannels.load();
    if (ins < 0) ins = 0;
    if (outs < 0) outs = 0;
    // A stream without an output side may pass null here.
    if (output) memset(output, 0, (size_t)frames * (size_t)outs * sizeof(float));
    // The client is loaded once into a local, so the null test and the call use the same pointer.
    if (AudioDeviceClient* e = c->callbackEngine.load())
        e->deviceBuffer(input, output, (unsigned)frames, (unsigned)ins, (unsigned)outs);
    return 0;
}

void audioControllerSetEngine(AudioDeviceClient* engine) { ASIOcenter.setEngine(engine); }

bool audioDeviceOpenCheck() { return ASIOcenter.openCheck(); }

void audioDeviceOpen() { ASIOcenter.open(); }

void audioDeviceClose() { ASIOcenter.close(); }

bool audioDeviceIsOpen() { return ASIOcenter.isOpen.load() != 0; }

AudioEnd* audioDeviceExtraOutput() { return ASIOcenter.audioOutExtraObject.load(std::memory_order_acquire); }
