// A VST 2 effect or instrument library hosted as an object of the patch:
// its audio channels are the object's, its control inputs set the effect's
// parameters (and take midiMessages for an instrument), and "_effEditOpen"
// opens the effect's own editor in a window on a thread of its own.
//
// Threads: aprocess runs on the audio thread, kin/kout on the control or
// command thread, conversate and the rest on the command thread; the engine
// never lets two of them into one object at once. The editor thread and
// the effect's own threads come on top. Every dispatcher call into the
// effect is serialised by one lock; the audio thread only ever tries it
// (the block waits for the next one when the lock is taken), and the
// process calls take no lock at all. Requests an effect makes of the host
// are noted and carried out by the next kout, never inside the effect's
// own call. MIDI messages reach the effect on the audio thread, just
// before the block they belong to.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Baseclass.h"
#include "Containers.h"
#include "Vst2.h"

class VstEditorThread;

// The sample rate and block size last set on any hosted effect in the
// process (44100 and 512 at first).
extern std::atomic<float> vstSampleRate;
extern std::atomic<int> vstBlockSize;

class VstPlugin : public Baseclass {
public:
    // Every text buffer handed to an effect: effects write more than the
    // interface's 8 characters for a name and 64 for a vendor.
    static constexpr int TEXT = 256;
    static constexpr int NAME_SHOWN = 8;   // a parameter's name as help and tooltips show it
    static constexpr int LABEL_SHOWN = 6;  // and its label
    static constexpr int DIRECT_PARAMETERS = 8;
    static constexpr int MIDI_QUEUE = 256;  // messages that wait for the next block
    static constexpr int MAX_CHANNELS = 1024;
    static constexpr int MIDI_EVENT_SIZE = 24;

    void* module = nullptr;
    AEffect* effect = nullptr;
    VstEditorThread* editor = nullptr;
    char displayName[64] = {0};  // "<vendor> - <product>", or the file name
    char fileName[32] = {0};     // the library's file name, in messages
    StringTokenizer tokenizer;
    std::atomic<bool> processing{false};
    int selected = 0;
    int idleCount = 0;
    int midiInput = -1;  // the control input of midiMessages; -1 for an effect
    float lastMidi = 0;
    bool selectMode = false;

    // Loads the library at `path` for an object of its own and makes the
    // effect through its VST 2 entry; null when the library has no entry,
    // gives no effect or does not identify as one (it is then unloaded).
    static VstPlugin* make(const char* path);
    ~VstPlugin() override;
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setbuffersize(unsigned size) override;
    void setsamplerate(unsigned rate) override;
    bool isA_Osc() override { return false; }
    bool isK_Osc() override { return true; }
    void suspend() override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    bool hasEditor() const { return effect && (effect->flags & effFlagsHasEditor); }
    bool isInstrument() const { return effect && (effect->flags & effFlagsIsSynth); }
    int parameterCount() const { return parameters; }
    int inputChannels() const { return channelsIn; }
    int outputChannels() const { return channelsOut; }
    // Frames per scratch block: the block size last set (the blocks are
    // made when it is set, never in the audio pass).
    unsigned scratchFrames() const { return scratchSize; }

    // One dispatcher call, after any other call into the effect has ended.
    // Not for the audio thread.
    intptr_t dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);

    // The function handed to every effect's entry.
    static intptr_t hostCallback(AEffect* effect, int32_t op, int32_t index, intptr_t value, void* ptr, float opt);

    // The editor thread could not open its window; the next kout queues
    // the error text.
    std::atomic<bool> editorFailed{false};

private:
    explicit VstPlugin(const char* path);

    enum : unsigned { WANT_RATE = 1, WANT_SIZE = 2, WANT_IDLE = 4 };

    int parameters = 0;
    int channelsIn = 0, channelsOut = 0;
    unsigned rate = 44100;
    float sentRate = 0;  // what the effect was last told
    int sentSize = 0;
    std::mutex callLock;
    std::atomic<unsigned> wanted{0};

    std::vector<float> scratch;  // channelsIn input blocks, then channelsOut output blocks
    unsigned scratchSize = 0;
    std::vector<float*> inputs, outputs;

    uint32_t midiQueue[MIDI_QUEUE] = {};
    std::atomic<unsigned> midiHead{0}, midiTail{0};
    VstMidiEvent midiEvents[MIDI_QUEUE] = {};
    struct EventList {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[MIDI_QUEUE];
    } eventList = {};

    intptr_t raw(int32_t op, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0);
    bool tryDispatch(int32_t op, int32_t index = 0, intptr_t value = 0);
    void changeState(int32_t op, intptr_t value, float opt);
    void deliverWanted();
    void editorFollows();
    void makeScratch(unsigned frames);
    float* inputScratch(int i) { return scratch.data() + (size_t)i * scratchSize; }
    float* outputScratch(int o) { return scratch.data() + (size_t)(channelsIn + o) * scratchSize; }
    void silence(float** out, unsigned given, unsigned frames);
    void sendMidi();
    void parameterText(int op, int index, char* out, int shown);
    static void remember(AEffect* effect, VstPlugin* plugin);
    static void forget(AEffect* effect);
    static void note(AEffect* effect, unsigned what);
};
