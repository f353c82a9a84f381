// The engine: the graph of objects and wires, the schedulers, the
// block-buffer pool and the error list.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AudioDevice.h"
#include "AudioEnd.h"
#include "Baseclass.h"
#include "Containers.h"
#include "EngineServices.h"
#include "Runnable.h"

class TopEngine;

// The control thread.
class TopEngineT2 : public Runnable2 {
public:
    explicit TopEngineT2(TopEngine* e) : engine(e) {}
    ~TopEngineT2() override;
    void run2() override;
    TopEngine* engine;
    std::atomic<unsigned long> ticks{0};  // control ticks run so far
};

struct EngineWire {
    int toObject;
    int fromObject;
    int fromPort;
    int toPort;
};

struct FanEntry {
    unsigned short object;
    unsigned short port;
};

struct FanOut {
    unsigned short count;
    FanEntry entries[5];
};

// Wires into one input summed by one schedule entry, besides the first.
enum { MAX_WAITING_SUMS = 8 };

// Node kinds.
enum {
    KIND_ORDINARY = 0,
    KIND_DEVICE = 2,
    KIND_GETBUFFERSIZE = 4,
    KIND_SRATE = 5,
    KIND_GETINTERQUAL = 6,
    KIND_KRATE = 7,
    KIND_PRESETMANAGER = 8,
    KIND_PLUGIN = 64,
    KIND_VSTEDITOR = 65,
    KIND_TABLE = 128,
    KIND_VIDEO = 129,
};

class EngineObject {
public:
    VectorPersistent<EngineWire*> incoming;
    VectorPersistent<EngineWire*> outAudio;
    VectorPersistent<EngineWire*> outControl;
    Baseclass* module = nullptr;
    AudioEnd* audioEnd = nullptr;  // the module as a device or host end, found once
    int index = 0;
    FanOut fanout[20];            // 0-9 audio outputs, 10-19 control outputs
    unsigned short inputBuffers[10];
    unsigned short outputBuffers[10];
    // Buffers of further wires into an input, held until they are summed.
    unsigned short waitingSums[10][MAX_WAITING_SUMS];
    unsigned char waitingCount[10];
    unsigned short arrivedMask = 0;
    unsigned short audioFanOut = 0;
    unsigned short audioFanIn = 0;
    unsigned short arrivals = 0;
    unsigned short depth = 0;
    unsigned short audioDepth = 0;
    unsigned short kind = 0;
    // Per-object exclusion: the engine thread inside this object (-1 none)
    // and how often it has entered; the owner may re-enter.
    std::atomic<int> owner{-1};
    unsigned short ownerDepth = 0;

    EngineObject();
    ~EngineObject();  // deletes the module unless it was handed back first
    EngineObject(const EngineObject&) = delete;
    EngineObject& operator=(const EngineObject&) = delete;
};

// One entry of the compiled audio schedule, with what the pass needs to
// run it without a lookup: the object's node and module (null for the
// engine's own summing routine).
struct optimum {
    const float* in[9];
    float* out[9];
    unsigned short objectIndex;
    EngineObject* node;
    Baseclass* module;
    unsigned char sumInputs;  // a summing entry: the inputs it adds
};

inline bool bitGet(unsigned short mask, int i) { return i >= 0 && i < 10 && ((mask >> i) & 1); }
inline void bitSetOn(unsigned short& mask, int i) { if (i >= 0 && i < 10) mask = (unsigned short)(mask | (1u << i)); }

// Busy words: which object each engine thread is calling into.
enum BusyThread { BUSY_AUDIO = 0, BUSY_CONTROL = 1, BUSY_COMMAND = 2 };
enum { FREE_AUDIO = 65534, FREE_CONTROL = 65535, FREE_COMMAND = 65533 };

// Object numbers stay below the busy words' free values and fit 16 bits.
enum { MAX_OBJECTS = 65000 };

// Schedule entries of the engine's own summing routine, used while no
// summing object exists.
enum { SUM_INTERNAL = 65100 };

// Thrown by claimBusy when the audio or control thread gives up waiting for
// an object (a pause is wanted, or two threads wait for each other); the
// scheduler that started the call catches it and ends its pass or tick.
struct ClaimAbandoned {};

class TopEngine : public Runnable, public OrvEngine, public EngineServices, public AudioDeviceClient {
public:
    TopEngineT2* controlThread;
    VectorPersistent<EngineObject*>* objects;
    std::atomic<int> busy[3];
    VectorPersistent<EngineObject*> audioSources;
    VectorPersistent<EngineObject*> controlSources;
    VectorPersistent<EngineObject*> devices;
    VectorPersistent<EngineObject*> pushList;
    std::mutex pushLock;
    VectorPersistent<EngineObject*> readyList;
    VectorPersistent<optimum*> schedule;
    int summingObject = -1;
    BufferVector buffers;
    StringVector errors;
    StringTokenizer tokenizer;
    unsigned sampleRate = 44100;
    unsigned interQuality = 0;
    std::atomic<bool> loading{false};   // read by device passes
    bool embedded;
    bool hostSuspended = true;
    int hostAudioIn = -1;
    int hostAudioOut = -1;
    int hostKPatchIn = -1;
    int audioInNumber = -1;   // numbers of the "audioIn" / "audioOut" objects
    int audioOutNumber = -1;
    unsigned pendingBlockSize = 512;
    float rateFactor = 1.0f;
    char* folder;
    std::atomic<bool> scheduleValid{false};
    std::atomic<bool> audioRan{false};
    std::atomic<bool> valuesTravelled{false};
    bool objectsSuspended = false;
    // Audio hold-off: while set, a device pass runs nothing. A pass that
    // finds it set waits for its end up to holdOffBoundUs, then runs the
    // block; past the bound, or while a patch loads, the block is silent.
    std::atomic<bool> audioHeldOff{false};
    std::atomic<bool> passRunning{false};
    std::atomic<bool> passWaiting{false};  // a pass waits for the hold-off to end
    std::mutex holdOffLock;               // only to wake waiting passes
    std::condition_variable holdOffEnded;
    std::atomic<unsigned> holdOffBoundUs{0};
    // True when a pass may run (passRunning is then set). A device pass
    // (`bounded`) waits for a short change and gives up its waits for
    // objects past the bound; the own audio loop neither waits nor gives up.
    bool enterPass(bool bounded);
    void leavePass() {
        audioGiveUpAt = std::chrono::steady_clock::time_point::max();
        passRunning.store(false);
    }
    // A quarter of a block at the current rate, in microseconds.
    void setHoldOffBound();
    // Audio thread: past this time a device pass stops waiting for an
    // object another thread is inside (passes outside the device: never).
    std::chrono::steady_clock::time_point audioGiveUpAt = std::chrono::steady_clock::time_point::max();
    std::atomic<bool> deviceOpen{false};
    bool passFailed = false;          // audio thread: an object threw in this pass
    bool ownLoopPaced = false;        // own audio loop: device objects pace it
    unsigned mismatchReported = 0;    // audio thread: frame count already reported

    TopEngine(bool embedded, const char* folder);
    ~TopEngine() override;

    // Graph operations (command thread); failures are thrown texts.
    int NewObject(char* name);
    void DelObject(int number);
    void NewWire(unsigned fromObject, unsigned fromCode, unsigned toObject, unsigned toCode);
    void DelWire(unsigned fromObject, unsigned fromCode, unsigned toObject, unsigned toCode);

    // After an object's port counts changed (a form step, or a setting that
    // switches the form): every wire to a port it no longer has is removed
    // as DelWire removes it; the schedule is rebuilt. Pauses the threads.
    // Without a number, for every object.
    void followPortCounts(int number);
    void followPortCounts();
    // A setting switched an object's form outside a pause, with the object
    // claimed: no compiled schedule may be used any more, and none compiled
    // meanwhile may become valid. Any thread.
    void staleSchedule() {
        formChanges++;
        scheduleValid = false;
    }
    std::atomic<unsigned> formChanges{0};
    // A preset recall switched a form; the command thread removes the wires
    // to lost ports before its next command.
    std::atomic<bool> recallChangedPorts{false};

    EngineObject* node(int number) const { return objects->elementAt(number); }
    Baseclass* module(int number) const { EngineObject* n = node(number); return n ? n->module : nullptr; }

    // Pause handshake, counted: nested pauses resume only at the outermost.
    void pauseThreads();
    void resumeThreads();
    int pauseDepth = 0;
    HoldOffPriority holdOffPriority;  // under holdOffLock once the pass is held off

    // Per-object exclusion.
    // A claim is re-entrant for its thread and released in reverse order;
    // releaseBusy undoes the latest claim of that thread (none: no effect).
    void claimBusy(BusyThread thread, int index);
    void releaseBusy(BusyThread thread);
    void releaseAllBusy(BusyThread thread);
    struct ClaimStack {
        int items[32];
        int depth = 0;
        int overflow = 0;
    };
    ClaimStack claims[3];
    std::atomic<int> waitingFor[3] = {-1, -1, -1};

    // Control scheduler.
    void loopk();
    void TrecurseC(unsigned short object);
    void AudioRateStart(float value, unsigned short object, int port) override;
    void AudioControlStart(const float* samples, unsigned short object) override;
    void AudioControlRecursion(unsigned short object);
    void pushObject(EngineObject* n);   // append to the push list under its lock; wakes the control thread
    bool hasControlWork();              // a control source to poll or a value pushed
    void pushKin(unsigned number) override;
    const char* programFolder() const override { return folder; }
    bool audioThreadInside(unsigned short object) const override {
        EngineObject* n = object < MAX_OBJECTS ? node(object) : nullptr;
        return n && n->owner.load(std::memory_order_relaxed) == BUSY_AUDIO;
    }

    // Preset recall (Presets.cpp): each line "<object> <setting>" goes to
    // its object's conversate under `thread`'s busy word; a "_ <bits>"
    // setting sets an editor widget and queues it on the push list.
    void presetHandle(char** lines, int count, BusyThread thread = BUSY_CONTROL);
    bool objectExists(int number);

    // Audio scheduler.
    bool loopa();
    void TrecurseA(unsigned object);
    void sumWaiting(EngineObject* target, int port);
    void clearSchedule();   // the entries go to spareEntries
    void freeSchedule();    // and the spares are deleted
    optimum* newEntry();    // zeroed, a spare when there is one
    VectorPersistent<optimum*> spareEntries;
    // Device callback: interleaved buffers of `frames` frames with the
    // engine's ains/aouts channels. Never pauses and never reallocates: a
    // multiple of the block size runs one pass per block, any other count
    // writes silence and queues an error once.
    void deviceCallback(const float* in, float* out, unsigned frames);
    // The controller's callback: the stream's channel counts become the
    // engine's ains/aouts, then deviceCallback.
    void deviceBuffer(const float* in, float* out, unsigned frames, unsigned inChannels,
                      unsigned outChannels) override;
    // The object that owns the device's errors: audioOut, else audioIn, else 0.
    int deviceErrorOwner() const;
    // Sleep of the own audio loop after a pass that ran, in milliseconds.
    unsigned ownLoopSleepMs() const;

    // Baseclass / OrvEngine slots.
    bool kin(float value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    void setinterqual(unsigned quality) override;
    void suspend() override;
    bool conversate(char* buffer) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
    void startAudio() override;
    void stopAudio() override;
    EngineError* getError() override;

    // The engine's own timed audio loop (Windows engine only).
    void run() override;
    void sleepBetweenPasses(unsigned microseconds);
    // Process and thread priorities of the form (Windows: real-time class
    // and the own audio thread's handshake priority; Mac: none).
    void setPriorities();

    // Queue an error text for an object.
    void addError(const char* text, int number) { errors.addItem(text, (unsigned short)number); }

    // "(exit)": stop audio, clear the URL cache, pause, delete every object.
    void exitCleanup();
    // What a stand-alone engine does after the "(exit)" clean-up: the
    // program's entry sets its own process tear-down; null ends the process
    // with status 0 at once.
    void (*exitProcess)(int status) = nullptr;

    // Cuts port counts above 9 to 9; the text of the last cut count, with a
    // leading "_", goes to `reply` when given.
    void capPortCounts(Baseclass* m, char* reply);
    // Removes the object's wires through DelWire: all of them, or only
    // those whose port on this object is beyond its port counts.
    void removeWires(EngineObject* n, bool lostPortsOnly);
    // The node of a wire's end, or the given refusal text thrown.
    EngineObject* wireEnd(unsigned number, const char* missing) const;
};

// An object's four port counts, to see whether a call changed its form.
struct PortCounts {
    unsigned ains, aouts, kins, kouts;
    explicit PortCounts(const Baseclass* m) : ains(m->ains), aouts(m->aouts), kins(m->kins), kouts(m->kouts) {}
    bool operator!=(const PortCounts& o) const {
        return ains != o.ains || aouts != o.aouts || kins != o.kins || kouts != o.kouts;
    }
};

// One call into a claimed object outside a pause: when the call switched
// the object's form, the schedule goes stale as the scope ends, before the
// claim taken ahead of the scope is given back; `changedNote`, when given,
// is set too.
class FormWatch {
public:
    FormWatch(TopEngine& e, const Baseclass* m, std::atomic<bool>* changedNote = nullptr)
        : engine(e), module(m), note(changedNote), before(m) {}
    ~FormWatch() {
        if (!changed()) return;
        engine.staleSchedule();
        if (note) *note = true;
    }
    bool changed() const { return PortCounts(module) != before; }
    FormWatch(const FormWatch&) = delete;
    FormWatch& operator=(const FormWatch&) = delete;

private:
    TopEngine& engine;
    const Baseclass* module;
    std::atomic<bool>* note;
    const PortCounts before;
};

// Pause scope for graph and setting changes; nesting-safe.
class EnginePause {
public:
    explicit EnginePause(TopEngine& e) : engine(e) { engine.pauseThreads(); }
    ~EnginePause() { engine.resumeThreads(); }
    EnginePause(const EnginePause&) = delete;
    EnginePause& operator=(const EnginePause&) = delete;
private:
    TopEngine& engine;
};

// Busy-word scope for one call into an object.
class BusyScope {
public:
    BusyScope(TopEngine& e, BusyThread t, int index) : engine(e), thread(t) { engine.claimBusy(t, index); }
    ~BusyScope() { engine.releaseBusy(thread); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
private:
    TopEngine& engine;
    BusyThread thread;
};
