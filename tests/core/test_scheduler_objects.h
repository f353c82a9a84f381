// Recording objects for the scheduler and thread tests, made through the
// factory's test hook. Type names:
//   "t.src<v>"  audio source writing the constant v       (0 in, 1 out)
//   "t.fx"      adds 10 to its input                      (1 in, 1 out)
//   "t.sink"    records its input                         (1 in)
//   "t.badrate" a sink whose setsamplerate throws
//   "t.throw"   like t.fx, throws while `fail` is set
//   "t.k"       control object: 3 inputs, 1 output; passes the value on
//   "t.ksrc"    control source: 1 output, fires `fires` times
//   "t.fire"    fires its first input sample through AudioRateStart (1 in, 1 kout)
//   "audioOut"  device end: copies input 0 into channel 0 of the device buffer
//   "+"         summing object (only while `plusAvailable`); "_UP" makes it audio
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Factory.h"
#include "core/TopEngine.h"

namespace probe {

// One line per event, in order: "kin B 1.5 0", "kout A", ...
struct Log {
    // Events can arrive from the audio and the control thread at once, so both methods hold this
    // lock.
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(s);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        // The swap hands over the lines and empties the log under one lock, so no line added in
        // between is lost or returned twice.
        out.swap(lines);
        return out;
    }
};
// A local static in an inline function gives one log shared by all the test files of a program,
// built on first use. The three flags below work the same way.
inline Log& log() {
    static Log l;
    return l;
}
inline std::atomic<bool>& plusAvailable() {
    static std::atomic<bool> b{false};
    return b;
}
inline std::atomic<int>& violations() {
    static std::atomic<int> v{0};
    return v;
}
inline std::atomic<bool>& quiet() {  // the stress test does not log
    static std::atomic<bool> q{false};
    return q;
}

// Counts calls and checks that no two threads are inside at once (one
// thread may re-enter).
class Probe : public Baseclass {
public:
    // Set to the type name by make and replaced by the label given to add; it tells the objects
    // apart in the log.
    std::string name;
    std::atomic<int> processed{0};
    std::atomic<int> kouts_{0};
    // Addresses of the buffers passed to the latest aprocess, kept so that tests can compare which
    // buffer was used, not what it held.
    const float* lastIn[9] = {};
    float* lastOut[9] = {};
    float lastValue = 0.0f;
    unsigned sizeSeen = 0;

    // Counts a violation when a thread enters while another is still inside. If thread 1 is in at
    // depth 1 and thread 2 enters, violations becomes 1 and the depth 2, while a nested call by
    // thread 1 only raises the depth. The mutex covers just this bookkeeping and not the call that
    // follows, otherwise it would itself keep the threads apart and no overlap could be seen.
    void enter() {
        std::lock_guard<std::mutex> g(occupancy);
        if (depth > 0 && occupant != std::this_thread::get_id()) violations()++;
        depth++;
        occupant = std::this_thread::get_id();
    }
    // The occupant is left as it is, since enter ignores it at depth 0.
    void leave() {
        std::lock_guard<std::mutex> g(occupancy);
        depth--;
    }
    void note(const std::string& s) {
        if (!quiet()) log().add(s);
    }
    void setbuffersize(unsigned size) override {
        // The aprocess loops of the probes run to `buffersize`; `sizeSeen` is a separate copy for
        // the tests to read.
        buffersize = size;
        sizeSeen = size;
    }
    unsigned rateSeen = 0;
    bool refuseRate = false;
    void setsamplerate(unsigned rate) override {
        // Thrown before the rate is stored, so a refused call leaves `rateSeen` at its earlier
        // value.
        if (refuseRate) throw "t.badrate: refused";
        rateSeen = rate;
    }

private:
    std::mutex occupancy;
    int depth = 0;
    std::thread::id occupant;
};

// Pairs enter with leave on every way out, including a throw from aprocess, kin or kout. Without
// it a thrown text would leave the depth raised, and the next thread to come in would be counted
// as a violation.
class Scope {
public:
    explicit Scope(Probe& p) : probe(p) { probe.enter(); }
    ~Scope() { probe.leave(); }

private:
    Probe& probe;
};

class Source : public Probe {
public:
    float value;
    explicit Source(float v) : value(v) { aouts = 1; }
    bool isA_Osc() override { return true; }
    void aprocess(const float** in, float** out) override {
        Scope s(*this);
        lastOut[0] = out[0];
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = value;
        processed++;
    }
};

class Effect : public Probe {
public:
    std::atomic<bool> fail{false};
    Effect() {
        ains = 1;
        aouts = 1;
    }
    void aprocess(const float** in, float** out) override {
        Scope s(*this);
        lastIn[0] = in[0];
        lastOut[0] = out[0];
        // Counted before the throw, so a failed call also shows in `processed`; its output buffer
        // is then left unwritten.
        processed++;
        if (fail) throw "t.throw: failed";
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = in[0][i] + 10.0f;
    }
};

class Sink : public Probe {
public:
    Sink() { ains = 1; }
    void aprocess(const float** in, float** out) override {
        Scope s(*this);
        lastIn[0] = in[0];
        // Keeps the first sample of the block only, so the block must hold at least one.
        lastValue = in[0][0];
        processed++;
    }
};

class Control : public Probe {
public:
    // The return value of kin: true lets the scheduler carry the value on to kout, false ends it
    // here.
    std::atomic<bool> passOn{true};
    std::atomic<bool> throwInKin{false};
    std::atomic<bool> throwInKout{false};
    // Written by kin and handed out by kout. A test may set it directly to choose the value that a
    // pushed object sends.
    float pending = 0.0f;
    Control() {
        kins = 3;
        kouts = 1;
    }
    bool kin(float value, unsigned port) override {
        Scope s(*this);
        // The value is cut to a whole number for the log, so 12.7 would read 12. The line is
        // written before the throw, so a failing kin still appears, while `pending` keeps its old
        // value.
        note("kin " + name + " " + std::to_string((int)value) + " " + std::to_string(port));
        if (throwInKin) throw "t.k: kin failed";
        pending = value;
        return passOn;
    }
    bool kout(float& value, unsigned port) override {
        Scope s(*this);
        // Both the count and the log line come before the throw, so a failed kout is still
        // recorded.
        kouts_++;
        note("kout " + name);
        if (throwInKout) throw "t.k: kout failed";
        value = pending;
        return true;
    }
};

class ControlSource : public Probe {
public:
    std::atomic<int> fires{0};
    ControlSource() { kouts = 1; }
    bool isK_Osc() override { return true; }
    bool kout(float& value, unsigned port) override {
        Scope s(*this);
        // Counts polls, not values: it rises even when `fires` is used up and nothing is sent.
        kouts_++;
        if (fires <= 0) return false;
        fires--;
        value = 7.0f;
        return true;
    }
};

class Fire : public Probe {
public:
    TopEngine* engine = nullptr;
    int own = -1;
    // Starts at -2 because -1 is what the owner word holds after release, so a Fire that never
    // fired can be told from one that found itself released.
    int ownerDuringFire = -2;  // owner word of this object right after firing
    Fire() {
        ains = 1;
        kouts = 1;
    }
    void aprocess(const float** in, float** out) override {
        Scope s(*this);
        processed++;
        if (!engine || own < 0) return;
        engine->AudioRateStart(in[0][0], (unsigned short)own, 0);
        // Read after AudioRateStart has returned but still inside aprocess, which is where a
        // nested release would show.
        ownerDuringFire = engine->node(own)->owner.load();
    }
    // The value goes out through AudioRateStart in aprocess, so a poll finds nothing to send.
    bool kout(float& value, unsigned port) override { return false; }
};

class DeviceOut : public Probe, public AudioEnd {
public:
    float* device = nullptr;
    unsigned channels = 0;
    bool ran = false;
    DeviceOut() { ains = 2; }
    bool isA_Osc() override { return true; }
    // Called ahead of a pass: it stores the device buffer and clears `ran`, which aprocess sets
    // again, so ranInPass tells whether the object ran since the last hand-over. A null `out`
    // leaves no device; aprocess then copies nothing but still reports that it ran.
    void handOver(const float* const* in, float* const* out, unsigned ch, unsigned offset) override {
        device = out ? out[0] : nullptr;
        channels = ch;
        ran = false;
    }
    bool ranInPass() const override { return ran; }
    void aprocess(const float** in, float** out) override {
        Scope s(*this);
        processed++;
        lastIn[0] = in[0];
        // The device buffer is interleaved: with 4 channels, frame 2 fills places 8 to 11, where 8
        // and 9 take inputs 0 and 1, and 10 and 11 are silent.
        if (device)
            for (unsigned f = 0; f < buffersize; f++)
                for (unsigned c = 0; c < channels; c++) device[f * channels + c] = c < 2 ? in[c][f] : 0.0f;
        ran = true;
    }
};

class Plus : public Probe {
public:
    int ups = 0;
    // The object has no ports until "_UP" arrives, so aprocess, which reads two inputs, depends on
    // that command coming first. `ups` lets a test see how often it was sent.
    bool conversate(char* text) override {
        if (text && strcmp(text, "_UP") == 0) {
            ups++;
            ains = 2;
            aouts = 1;
        }
        return false;
    }
    void aprocess(const float** in, float** out) override {
        Scope s(*this);
        processed++;
        for (unsigned i = 0; i < buffersize; i++) out[0][i] = in[0][i] + in[1][i];
    }
};

// Returns a new object owned by the caller, or null for a type that is not a test type; "+" also
// gives null while `plusAvailable` is off.
inline Baseclass* make(const char* type) {
    Probe* p = nullptr;
    std::string t = type;
    // The constant is read from the text after the fifth character: "t.src4" gives 4 and a bare
    // "t.src" gives 1. A suffix that is not a number makes stof throw.
    if (t.rfind("t.src", 0) == 0) p = new Source(std::stof(t.substr(5).empty() ? "1" : t.substr(5)));
    else if (t == "t.fx" || t == "t.throw") p = new Effect;
    else if (t == "t.sink") p = new Sink;
    else if (t == "t.badrate") {
        p = new Sink;
        p->refuseRate = true;
    }
    else if (t == "t.k") p = new Control;
    else if (t == "t.ksrc") p = new ControlSource;
    else if (t == "t.fire") p = new Fire;
    else if (t == "audioOut") p = new DeviceOut;
    else if (t == "+" && plusAvailable()) p = new Plus;
    if (p) p->name = t;
    return p;
}

// Installs the test types for the life of a test.
class Types {
public:
    // The log and the flags are shared by all tests in the process, so what an earlier test left
    // in them is cleared here, before the new test makes its objects.
    Types() {
        testFactory = make;
        log().take();
        violations() = 0;
        plusAvailable() = false;
        quiet() = false;
    }
    ~Types() { testFactory = nullptr; }
};

// The caller must name a class that the object really has, because the result of the cast is
// dereferenced at once.
template <class T = Probe>
T& get(TopEngine& e, int number) {
    return *dynamic_cast<T*>(e.module(number));
}

inline int add(TopEngine& e, const char* type, const char* label = nullptr) {
    // NewObject is given a writable buffer, hence the copy of the literal. A label may be given
    // for Probe objects only, since it is stored through get; "audioControl" is therefore added
    // without one.
    std::string s = type;
    int n = e.NewObject(s.data());
    if (label) get(e, n).name = label;
    return n;
}

// All queued errors as "number:text".
inline std::vector<std::string> drainErrors(TopEngine& e) {
    std::vector<std::string> out;
    char text[256];
    // A negative number marks the empty queue. Reading removes the messages, so a second call
    // returns only what was queued since.
    for (int id; (id = e.errors.getItem(text)) >= 0;) out.push_back(std::to_string(id) + ":" + text);
    return out;
}

template <class Pred>
bool eventually(Pred pred, int ms = 2000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts. With ms at 0 this is the only try.
    return pred();
}

}  // namespace probe
