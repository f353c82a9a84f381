// The audio pass and the schedule builder.
#include <chrono>
#include <cstring>

#include "AudioDevice.h"
#include "EngineForm.h"
#include "Guarded.h"
#include "Processor.h"
#include "TopEngine.h"

namespace {

const char* const kFrameMismatch =
    "Engine:: the audio device's buffer is not a multiple of the block size; the device was given silence.";
const char* const kOpenFailure = "Engine:: audio could not be opened.";

unsigned portCount(unsigned n) { return n < 9 ? n : 9; }

// Marks a pass as under way unless it is held off; see
// TopEngine::pauseThreads and enterPass for the handshake.
class PassScope {
public:
    explicit PassScope(TopEngine& e, bool device = true) : engine(e) { entered = engine.enterPass(device); }
    ~PassScope() {
        if (entered) engine.leavePass();
    }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
    bool entered;

private:
    TopEngine& engine;
};

AudioEnd* endOf(TopEngine& e, int number) {
    EngineObject* n = number >= 0 ? e.node(number) : nullptr;
    return n && n->module ? n->audioEnd : nullptr;
}

void zero(float* p, size_t n) {
    if (p && n) memset(p, 0, n * sizeof(float));
}

}  // namespace

// Entries of an earlier build are kept for the next one, so that a patch
// compiled on every pass (it has no audio wire) allocates nothing either.
void TopEngine::clearSchedule() {
    for (int i = 0; i < schedule.size(); i++) spareEntries.addElement(schedule.elementAt(i));
    schedule.removeAll();
}

void TopEngine::freeSchedule() {
    clearSchedule();
    for (int i = 0; i < spareEntries.size(); i++) delete spareEntries.elementAt(i);
    spareEntries.removeAll();
}

optimum* TopEngine::newEntry() {
    int last = spareEntries.size() - 1;
    if (last < 0) return new optimum();
    optimum* entry = spareEntries.elementAt(last);
    spareEntries.removeElementAt(last);
    *entry = optimum();
    return entry;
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

// The audio thread's claim of a scheduled object: the owner word taken
// at once when it is free, else the general claim, which waits, re-enters
// or gives up. Claims made inside the object's aprocess nest on it.
class EntryClaim {
public:
    EntryClaim(TopEngine& e, EngineObject* n) : engine(e), node(n) {
        int expected = -1;
        direct = n->owner.compare_exchange_strong(expected, BUSY_AUDIO, std::memory_order_acquire);
        if (direct) n->ownerDepth = 1;
        else engine.claimBusy(BUSY_AUDIO, n->index);
    }
    ~EntryClaim() {
        if (!direct) {
            engine.releaseBusy(BUSY_AUDIO);
            return;
        }
        node->ownerDepth = 0;
        node->owner.store(-1, std::memory_order_release);
    }
    EntryClaim(const EntryClaim&) = delete;
    EntryClaim& operator=(const EntryClaim&) = delete;

private:
    TopEngine& engine;
    EngineObject* node;
    bool direct;
};

namespace {

typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

// Always inlined, so the eight-lane loads never pass a vector between
// functions built for different processors (the ABI warning is moot).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class V>
__attribute__((always_inline)) inline V lanesAt(const float* p) {
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Runs of four vectors from sample i on, as far as whole runs go.
template <class V>
__attribute__((always_inline)) inline unsigned sumRuns(const float* const* in, unsigned count, float* out,
                                                       unsigned frames) {
    constexpr unsigned W = sizeof(V) / sizeof(float);
    unsigned i = 0;
    for (; i + 4 * W <= frames; i += 4 * W) {
        const float* a = in[0] + i;
        const float* b = in[1] + i;
        V s0 = lanesAt<V>(a) + lanesAt<V>(b), s1 = lanesAt<V>(a + W) + lanesAt<V>(b + W);
        V s2 = lanesAt<V>(a + 2 * W) + lanesAt<V>(b + 2 * W), s3 = lanesAt<V>(a + 3 * W) + lanesAt<V>(b + 3 * W);
        for (unsigned k = 2; k < count; k++) {
            const float* c = in[k] + i;
            s0 += lanesAt<V>(c);
            s1 += lanesAt<V>(c + W);
            s2 += lanesAt<V>(c + 2 * W);
            s3 += lanesAt<V>(c + 3 * W);
        }
        memcpy(out + i, &s0, sizeof s0);
        memcpy(out + i + W, &s1, sizeof s1);
        memcpy(out + i + 2 * W, &s2, sizeof s2);
        memcpy(out + i + 3 * W, &s3, sizeof s3);
    }
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) unsigned sumRunsAvx2(const float* const* in, unsigned count, float* out,
                                                     unsigned frames) {
    return sumRuns<Lanes8>(in, count, out, frames);
}
#endif
#pragma GCC diagnostic pop

}  // namespace

// out = in[0] + in[1] + ... + in[count - 1], added in that order for each
// sample, as pairwise sums would; out may be one of the inputs, since each
// run of samples is read from every input before it is written. Runs of
// four independent vectors, of eight lanes where the processor has AVX2.
static void sumInputs(const float* const* in, unsigned count, float* out, unsigned frames) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned i = orv::haveAvx2() ? sumRunsAvx2(in, count, out, frames) : sumRuns<Lanes4>(in, count, out, frames);
#else
    unsigned i = sumRuns<Lanes4>(in, count, out, frames);
#endif
    for (; i < frames; i++) {
        float v = in[0][i] + in[1][i];
        for (unsigned k = 2; k < count; k++) v += in[k][i];
        out[i] = v;
    }
}

// The engine's own summing routine (before startAudio makes the "+", and
// for more than two wires): no object, so no claim.
static void runOwnSum(TopEngine& e, optimum* entry) {
    sumInputs(entry->in, entry->sumInputs, entry->out[0], e.buffersize);
}

// A summing entry while it is being compiled: run at once.
static void runSum(TopEngine& e, optimum* entry) {
    if (!entry->node) return runOwnSum(e, entry);
    BusyScope claim(e, BUSY_AUDIO, entry->objectIndex);
    runEntry(e, entry->module, entry->objectIndex, entry->in, entry->out);
}

// One entry of a compiled schedule, false when the pass must end.
static bool runCompiled(TopEngine& e, optimum* entry) {
    if (!entry->node) {
        runOwnSum(e, entry);
        return true;
    }
    EntryClaim claim(e, entry->node);
    if (!entryStillFits(e)) return false;
    runEntry(e, entry->module, entry->objectIndex, entry->in, entry->out);
    return true;
}

bool TopEngine::loopa() {
    audioRan = false;
    passFailed = false;
    try {
        if (scheduleValid.load()) {
            // A valid schedule holds only live objects: deleting one makes
            // it invalid, with the pass held off.
            audioRan = true;
            optimum* const* entries = schedule.data;
            for (unsigned i = 0, count = schedule.count; i < count; i++)
                if (!runCompiled(*this, entries[i])) break;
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
                    memset(n->waitingCount, 0, sizeof n->waitingCount);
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
    for (int p = 0; p < 10; p++)
        if (n->waitingCount[p]) sumWaiting(n, p);
    n->arrivedMask = 0;
    n->arrivals = 0;
    optimum* entry = newEntry();
    entry->objectIndex = (unsigned short)object;
    entry->node = n;
    entry->module = m;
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
                // A further wire into the same input: it waits, held, to be
                // summed with the others in one go when the target runs.
                t->waitingSums[p][t->waitingCount[p]++] = s;
                pool.entries[s].inUse++;
                if (t->waitingCount[p] == MAX_WAITING_SUMS) sumWaiting(t, p);
            }
            if (++t->arrivals == t->audioFanIn) readyList.addElement(t);
        }
        pool.entries[s].inUse--;
    }
}

// Sums the wires waiting at input p of t into the buffer the input reads:
// one entry for all of them. Two wires are summed by the "+" (in its
// two-input audio form; before startAudio made it, and for more wires,
// by the engine's own routine). The sum goes into the input's buffer when
// only this input reads it, else into a waiting buffer only this input
// holds, else into a fresh one; the input keeps that buffer.
void TopEngine::sumWaiting(EngineObject* t, int p) {
    BufferVector& pool = buffers;
    const unsigned waiting = t->waitingCount[p];
    const unsigned short* s = t->waitingSums[p];
    t->waitingCount[p] = 0;
    const unsigned short c = t->inputBuffers[p];
    unsigned short into = c != 0 && pool.entries[c].inUse == 1 ? c : 0;
    for (unsigned j = 0; j < waiting && !into; j++)
        if (pool.entries[s[j]].inUse == 1) into = s[j];
    if (!into) into = (unsigned short)pool.getbuffer();

    optimum* add = newEntry();
    add->in[0] = pool.bufferAt(c);
    for (unsigned j = 0; j < waiting; j++) add->in[1 + j] = pool.bufferAt(s[j]);
    add->out[0] = pool.bufferAt(into);
    add->sumInputs = (unsigned char)(waiting + 1);
    EngineObject* plusNode = summingObject >= 0 ? node(summingObject) : nullptr;
    Baseclass* plus = plusNode ? plusNode->module : nullptr;
    if (waiting == 1 && plus && plus->ains == 2 && plus->aouts == 1) {
        add->objectIndex = (unsigned short)summingObject;
        add->node = plusNode;
        add->module = plus;
    } else {
        add->objectIndex = SUM_INTERNAL;
    }
    schedule.addElement(add);

    // The input's hold moves to the sum's buffer.
    if (c && c != into) pool.entries[c].inUse--;
    for (unsigned j = 0; j < waiting; j++)
        if (s[j] != into) pool.entries[s[j]].inUse--;
    t->inputBuffers[p] = into;
    runSum(*this, add);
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
    setHoldOffBound();
    everyObject(*this, [size](Baseclass* m) { m->setbuffersize(size); }, KIND_GETBUFFERSIZE, KIND_KRATE);
    scheduleValid = false;
}

void TopEngine::setsamplerate(unsigned rate) {
    if (rate == 0) throw "setsamplerate():: can't have a samplerate of zero";
    if (rate == sampleRate) return;
    if (!embedded) stopAudio();
    EnginePause pause(*this);
    sampleRate = rate;
    setHoldOffBound();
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

// A pause never waits for the sleep to end: the thread takes it at its
// pause point and sleeps what is left afterwards, so the passes keep
// their pace.
void TopEngine::sleepBetweenPasses(unsigned microseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        if (left > 0) rest((unsigned)left);
        pausePoint();
        if (stopRequested() || Clock::now() >= until) return;
    }
}

void TopEngine::run() {
    while (!stopRequested()) {
        for (int round = 0; round < 21 && !stopRequested(); round++) {
            releaseAllBusy(BUSY_AUDIO);
            sleepBetweenPasses(!audioRan ? 40000u : ownLoopPaced ? 0u : ownLoopSleepMs() * 1000u);
            if (stopRequested()) break;
            PassScope pass(*this, false);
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
