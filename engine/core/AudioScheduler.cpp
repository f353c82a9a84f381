// The audio pass and the schedule builder.
#include <unistd.h>

#include <cstring>

#include "AudioDevice.h"
#include "EngineForm.h"
#include "Guarded.h"
#include "TopEngine.h"

namespace {

const char* const kFrameMismatch =
    "Engine:: the audio device's buffer is not a multiple of the block size; the device was given silence.";
const char* const kOpenFailure = "Engine:: audio could not be opened.";

unsigned portCount(unsigned n) { return n < 9 ? n : 9; }

// Marks a device pass as under way unless the pass is held off; see
// TopEngine::pauseThreads for the other half of the handshake.
class PassScope {
public:
    explicit PassScope(TopEngine& e) : engine(e) {
        engine.passRunning.store(true);
        entered = !engine.audioHeldOff.load();
        if (!entered) engine.passRunning.store(false);
    }
    ~PassScope() {
        if (entered) engine.passRunning.store(false);
    }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
    bool entered;

private:
    TopEngine& engine;
};

AudioEnd* endOf(TopEngine& e, int number) {
    Baseclass* m = number >= 0 ? e.module(number) : nullptr;
    return m ? dynamic_cast<AudioEnd*>(m) : nullptr;
}

void zero(float* p, size_t n) {
    if (p && n) memset(p, 0, n * sizeof(float));
}

}  // namespace

void TopEngine::clearSchedule() {
    for (int i = 0; i < schedule.size(); i++) delete schedule.elementAt(i);
    schedule.removeAll();
}

// One call of an object's aprocess inside a pass. A thrown text makes the
// block silent: the object's outputs become zeros and the device gets
// silence; the next block tries again.
static void runEntry(TopEngine& e, Baseclass* m, int number, const float** in, float** out) {
    if (guarded(e, number, [&] { m->aprocess(in, out); })) return;
    e.passFailed = true;
    for (unsigned i = 0; i < portCount(m->aouts); i++) zero(out[i], e.buffersize);
}

// Called with the entry's object claimed: a setting that switched the
// object's form while the pass waited for it has made the schedule invalid,
// and the entry may hold no buffer for a port the object now has. The rest
// of the pass is dropped (a silent block); the next pass compiles anew.
static bool entryStillFits(TopEngine& e) {
    if (e.scheduleValid.load()) return true;
    e.passFailed = true;
    return false;
}

// The summing object of a summing entry: "+" once startAudio made it,
// the engine's own routine before that. From a compiled schedule
// (`compiled`), false when the pass must end.
static bool runSum(TopEngine& e, optimum* entry, bool compiled) {
    if (entry->objectIndex == SUM_INTERNAL) {
        e.internalSum.buffersize = e.buffersize;
        runEntry(e, &e.internalSum, -1, entry->in, entry->out);
        return true;
    }
    Baseclass* m = e.module(entry->objectIndex);
    if (!m) return true;
    BusyScope claim(e, BUSY_AUDIO, entry->objectIndex);
    if (compiled && !entryStillFits(e)) return false;
    runEntry(e, m, entry->objectIndex, entry->in, entry->out);
    return true;
}

bool TopEngine::loopa() {
    audioRan = false;
    passFailed = false;
    try {
        if (scheduleValid.load()) {
            audioRan = true;
            for (int i = 0; i < schedule.size(); i++) {
                optimum* entry = schedule.elementAt(i);
                if (entry->objectIndex == SUM_INTERNAL || entry->objectIndex == summingObject) {
                    if (!runSum(*this, entry, true)) break;
                    continue;
                }
                Baseclass* m = module(entry->objectIndex);
                if (!m) continue;
                BusyScope claim(*this, BUSY_AUDIO, entry->objectIndex);
                if (!entryStillFits(*this)) break;
                runEntry(*this, m, entry->objectIndex, entry->in, entry->out);
            }
        } else {
            const unsigned changes = formChanges.load();
            clearSchedule();
            for (unsigned i = 0; i < buffers.count; i++) buffers.entries[i].inUse = 0;
            // Marks of an earlier build (objects that never ran, in a cycle)
            // must not make a first wire look like a second one.
            for (int i = 0; i < objects->size(); i++) {
                if (EngineObject* n = objects->elementAt(i)) {
                    n->arrivedMask = 0;
                    n->arrivals = 0;
                    memset(n->inputBuffers, 0, sizeof n->inputBuffers);
                }
            }
            readyList.removeAll();
            // A source that is also wired (a device) is placed once, when
            // its inputs have arrived.
            for (int i = 0; i < audioSources.size(); i++) {
                EngineObject* n = audioSources.elementAt(i);
                if (n && n->audioFanIn == 0) TrecurseA((unsigned)n->index);
            }
            while (readyList.size() > 0) {
                EngineObject* n = readyList.elementAt(readyList.size() - 1);
                readyList.removeElementAt(readyList.size() - 1);
                TrecurseA((unsigned)n->index);
            }
            // Valid only after a complete build during which no setting
            // switched an object's form.
            if (audioRan && formChanges.load() == changes) scheduleValid = true;
        }
    } catch (ClaimAbandoned&) {
        passFailed = true;
    }
    releaseAllBusy(BUSY_AUDIO);
    return audioRan;
}

void TopEngine::TrecurseA(unsigned object) {
    EngineObject* n = node((int)object);
    if (!n || !n->module) return;
    Baseclass* m = n->module;
    BufferVector& pool = buffers;
    n->arrivedMask = 0;
    n->arrivals = 0;
    optimum* entry = new optimum();
    entry->objectIndex = (unsigned short)object;
    schedule.addElement(entry);

    unsigned ains, aouts;
    {
        // The port counts are read with the object claimed, so no setting
        // can switch its form between building the entry and running it.
        BusyScope claim(*this, BUSY_AUDIO, (int)object);
        ains = portCount(m->ains);
        aouts = portCount(m->aouts);
        unsigned both = ains < aouts ? ains : aouts;
        for (unsigned i = 0; i < ains; i++) {
            unsigned short b = n->inputBuffers[i];
            entry->in[i] = pool.bufferAt(b);
            if (i >= both) continue;
            if (b != 0 && pool.entries[b].inUse == 1) {
                // The last reader computes in place.
                pool.entries[b].inUse = 2;
                n->outputBuffers[i] = b;
            } else {
                n->outputBuffers[i] = (unsigned short)pool.getbuffer();
            }
        }
        for (unsigned i = both; i < aouts; i++) n->outputBuffers[i] = (unsigned short)pool.getbuffer();
        for (unsigned i = 0; i < aouts; i++) entry->out[i] = pool.bufferAt(n->outputBuffers[i]);
        runEntry(*this, m, (int)object, entry->in, entry->out);
    }

    for (unsigned i = 0; i < ains; i++)
        if (unsigned short b = n->inputBuffers[i]) pool.entries[b].inUse--;

    // The "+" sums only in its two-input audio form; in any other form (a
    // form step sent to its number) the engine's own routine sums.
    Baseclass* plus = summingObject >= 0 ? module(summingObject) : nullptr;
    int sum = plus && plus->ains == 2 && plus->aouts == 1 ? summingObject : SUM_INTERNAL;
    for (int o = (int)aouts - 1; o >= 0; o--) {
        // The producer's own hold on s is dropped only after the fan-out,
        // so that no fresh buffer taken for a sum can be s itself.
        unsigned short s = n->outputBuffers[o];
        const FanOut& fan = n->fanout[o];
        for (unsigned k = 0; k < fan.count; k++) {
            EngineObject* t = node(fan.entries[k].object);
            if (!t || !t->module) continue;
            unsigned short p = fan.entries[k].port;
            if (p > 9) continue;
            audioRan = true;
            if (!bitGet(t->arrivedMask, p)) {
                t->inputBuffers[p] = s;
                pool.entries[s].inUse++;
                bitSetOn(t->arrivedMask, p);
            } else {
                // A second wire into the same input: sum the two.
                optimum* add = new optimum();
                add->objectIndex = (unsigned short)sum;
                schedule.addElement(add);
                unsigned short c = t->inputBuffers[p];
                bool lastReaderOfS = k + 1 == fan.count;  // later targets read s unsummed
                if (c != 0 && pool.entries[c].inUse == 1) {
                    add->in[0] = pool.bufferAt(c);
                    add->out[0] = pool.bufferAt(c);
                    add->in[1] = pool.bufferAt(s);
                } else if (pool.entries[s].inUse == 1 && lastReaderOfS) {
                    add->in[0] = pool.bufferAt(s);
                    add->out[0] = pool.bufferAt(s);
                    add->in[1] = pool.bufferAt(c);
                    if (c) pool.entries[c].inUse--;
                    pool.entries[s].inUse++;
                    t->inputBuffers[p] = s;
                } else {
                    unsigned short f = (unsigned short)pool.getbuffer();
                    add->in[0] = pool.bufferAt(s);
                    add->in[1] = pool.bufferAt(c);
                    add->out[0] = pool.bufferAt(f);
                    if (c) pool.entries[c].inUse--;
                    t->inputBuffers[p] = f;
                }
                runSum(*this, add, false);
            }
            if (++t->arrivals == t->audioFanIn) readyList.addElement(t);
        }
        pool.entries[s].inUse--;
    }
}

void TopEngine::aprocess(const float** in, float** out) {
    unsigned frames = Baseclass::buffersize;
    if (embedded) {
        unsigned channels = aouts < 9 ? aouts : 9;
        bool ran = false;
        if (!hostSuspended) {
            PassScope pass(*this);
            if (pass.entered) {
                if (AudioEnd* host = endOf(*this, hostAudioIn)) host->handOver(in, nullptr, ains, 0);
                AudioEnd* hostOut = endOf(*this, hostAudioOut);
                if (hostOut) hostOut->handOver(nullptr, out, channels, 0);
                loopa();
                ran = hostOut && hostOut->ranInPass() && !passFailed;
            }
        }
        if (!ran && out)
            for (unsigned c = 0; c < channels; c++) zero(out[c], frames);
        return;
    }
    const float* deviceIn = in ? in[0] : nullptr;
    float* deviceOut = out ? out[0] : nullptr;
    bool ran = false;
    {
        PassScope pass(*this);
        if (pass.entered) {
            AudioEnd* outEnd = endOf(*this, audioOutNumber);
            if (AudioEnd* inEnd = endOf(*this, audioInNumber)) inEnd->handOver(&deviceIn, nullptr, ains, 0);
            if (outEnd) outEnd->handOver(nullptr, &deviceOut, aouts, 0);
            if (AudioEnd* extra = audioDeviceExtraOutput()) {
                Baseclass* o = module(audioOutNumber);
                extra->handOver(nullptr, &deviceOut, aouts, o ? o->ains : 0);
            }
            loopa();
            ran = outEnd && outEnd->ranInPass() && !passFailed;
        }
    }
    if (!ran) zero(deviceOut, (size_t)frames * aouts);
}

void TopEngine::deviceCallback(const float* in, float* out, unsigned frames) {
    unsigned block = Baseclass::buffersize;
    if (block > 0 && frames >= block && frames % block == 0) {
        for (unsigned done = 0; done < frames; done += block) {
            const float* blockIn = in ? in + (size_t)done * ains : nullptr;
            float* blockOut = out ? out + (size_t)done * aouts : nullptr;
            aprocess(&blockIn, &blockOut);
        }
        return;
    }
    zero(out, (size_t)frames * aouts);
    if (mismatchReported != frames) {
        mismatchReported = frames;
        addError(kFrameMismatch, deviceErrorOwner());
    }
}

void TopEngine::deviceBuffer(const float* in, float* out, unsigned frames, unsigned inChannels,
                             unsigned outChannels) {
    ains = inChannels;
    aouts = outChannels;
    deviceCallback(in, out, frames);
}

int TopEngine::deviceErrorOwner() const {
    if (audioOutNumber >= 0) return audioOutNumber;
    return audioInNumber >= 0 ? audioInNumber : 0;
}

// Calls `step` for every object, queueing a thrown text with the object's
// number, and pushes the objects of the kinds that report the setting.
template <class Step>
static void everyObject(TopEngine& e, Step step, int kindA, int kindB) {
    for (int i = 0; i < e.objects->size(); i++) {
        EngineObject* n = e.objects->elementAt(i);
        if (!n || !n->module) continue;
        guarded(e, i, [&] { step(n->module); });
        if (n->kind == kindA || n->kind == kindB) e.pushObject(n);
    }
}

void TopEngine::setbuffersize(unsigned size) {
    if (size == Baseclass::buffersize || size < 5) return;
    EnginePause pause(*this);
    unsigned length = size > 512 ? size : 512;
    if (length != buffers.length) {
        clearSchedule();  // entries point into the old buffers
        buffers.reallocate(length);
    }
    Baseclass::buffersize = size;
    everyObject(*this, [size](Baseclass* m) { m->setbuffersize(size); }, KIND_GETBUFFERSIZE, KIND_KRATE);
    scheduleValid = false;
}

void TopEngine::setsamplerate(unsigned rate) {
    if (rate == 0) throw "setsamplerate():: can't have a samplerate of zero";
    if (rate == sampleRate) return;
    if (!embedded) stopAudio();
    EnginePause pause(*this);
    sampleRate = rate;
    everyObject(*this, [rate](Baseclass* m) { m->setsamplerate(rate); }, KIND_SRATE, KIND_KRATE);
    scheduleValid = false;
}

void TopEngine::setinterqual(unsigned quality) {
    if (quality == interQuality) return;
    EnginePause pause(*this);
    interQuality = quality;
    everyObject(*this, [quality](Baseclass* m) { m->setinterqual(quality); }, KIND_GETINTERQUAL, KIND_GETINTERQUAL);
    scheduleValid = false;
}

void TopEngine::suspend() {
    if (objectsSuspended) return;
    for (int i = 0; i < objects->size(); i++) {
        EngineObject* n = objects->elementAt(i);
        if (!n || !n->module) continue;
        try {
            guarded(*this, i, [&] {
                BusyScope claim(*this, BUSY_COMMAND, i);
                n->module->suspend();
            });
        } catch (ClaimAbandoned&) {
            addError(kUnknownFailure, i);  // a claim given up counts as the object's failure; the rest go on
        }
    }
    objectsSuspended = true;
}

// The summing object: "+" switched to its audio form. Without it the
// engine sums with its own routine.
static void makeSummingObject(TopEngine& e) {
    if (e.summingObject >= 0 && e.node(e.summingObject)) return;
    e.summingObject = -1;
    char name[] = "+";
    int number;
    try {
        number = e.NewObject(name);
    } catch (...) {
        return;
    }
    char up[] = "_UP";
    try {
        EnginePause pause(e);
        e.module(number)->conversate(up);
    } catch (...) {
    }
    Baseclass* m = e.module(number);
    if (m->ains < 2 || m->aouts < 1) {  // not a summing form: keep our own
        e.DelObject(number);
        return;
    }
    e.summingObject = number;
    e.scheduleValid = false;
}

void TopEngine::startAudio() {
    objectsSuspended = false;
    makeSummingObject(*this);
    if (embedded) {
        hostSuspended = false;
        return;
    }
    // The one place a device that cannot be opened is reported: in the
    // error list, owned by the device's object; the command that started
    // audio still succeeds.
    if (audioDeviceIsOpen()) return;
    bool withoutStream = false;
    guarded(*this, deviceErrorOwner(), kOpenFailure, [&] {
        if (!audioDeviceOpenCheck()) {
            formAudioWithoutStream(*this);
            withoutStream = true;
            return;
        }
        formBeforeStreamOpen(*this);
        pendingBlockSize = Baseclass::buffersize;
        audioDeviceOpen();
    });
    if (!withoutStream) deviceOpen = audioDeviceIsOpen();
}

void TopEngine::stopAudio() {
    if (embedded) {
        hostSuspended = true;
        suspend();
        return;
    }
    if (running) {
        // The own audio loop (Windows engine without an ASIO device).
        Runnable::stop();
        formOwnLoopStopped(*this);
        suspend();
        releaseAllBusy(BUSY_AUDIO);
        return;
    }
    if (!audioDeviceIsOpen() && !deviceOpen) return;
    audioDeviceClose();
    deviceOpen = false;
    if (pendingBlockSize != Baseclass::buffersize) setbuffersize(pendingBlockSize);
    setPriorities();
    suspend();
    releaseAllBusy(BUSY_AUDIO);
}

unsigned TopEngine::ownLoopSleepMs() const {
    double ms = (double)Baseclass::buffersize * rateFactor * 1000.0 / (double)(sampleRate ? sampleRate : 44100);
    return ms > 0.0 ? (unsigned)ms : 0u;
}

void TopEngine::run() {
    while (!stopRequested()) {
        for (int round = 0; round < 21 && !stopRequested(); round++) {
            releaseAllBusy(BUSY_AUDIO);
            if (!audioRan) usleep(40000);
            else if (!ownLoopPaced) usleep(ownLoopSleepMs() * 1000);
            pausePoint();
            if (stopRequested()) break;
            PassScope pass(*this);
            if (pass.entered) loopa();
        }
        bool paced = false;
        for (int i = 0; i < devices.size(); i++) {
            EngineObject* n = devices.elementAt(i);
            if (!n || !n->module) continue;
            try {
                BusyScope claim(*this, BUSY_AUDIO, n->index);
                if (n->module->conversate(nullptr)) paced = true;
            } catch (...) {
            }
        }
        ownLoopPaced = paced;
        formOwnLoopRound(*this, paced);
        releaseAllBusy(BUSY_AUDIO);
    }
}
