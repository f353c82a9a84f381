// Control ticks and value propagation.
#include "Guarded.h"
#include "TopEngine.h"

namespace {

const char* const kLoopText = "Error: infinite loop detected in control flow.";
const char* const kAudioLoopText = "Error: infinite loop detected in control flow while using AudioControl!!!";

// Depth counters come back down however the propagation leaves.
class DepthScope {
public:
    explicit DepthScope(unsigned short& d) : depth(d) { ++depth; }
    ~DepthScope() { --depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    unsigned short& depth;
};

unsigned portCount(unsigned n) { return n < 10 ? n : 10; }

// A value goes only to a control input the target has (a preset recall may
// have switched its form and left a wire behind until the command thread
// removes it). Called with the target claimed.
bool deliver(Baseclass* target, float value, unsigned short port) {
    return port < target->kins && target->kin(value, port);
}

}  // namespace

TopEngineT2::~TopEngineT2() { stop(); }

void TopEngineT2::run2() {
    while (!stopRequested()) {
        // A change never waits for the tick sleep; with nothing to poll the
        // thread rests until a value is pushed or a control source made.
        bool travelled = engine->valuesTravelled.exchange(false);
        rest(travelled ? 1000 : 2000, !engine->hasControlWork());
        pausePoint();
        if (stopRequested()) break;
        engine->loopk();
        ticks++;
    }
}

bool TopEngine::hasControlWork() {
    if (controlSources.size() > 0) return true;
    std::lock_guard<std::mutex> g(pushLock);
    return pushList.size() > 0;
}

void TopEngine::pushObject(EngineObject* n) {
    {
        std::lock_guard<std::mutex> g(pushLock);
        pushList.addElement(n);
    }
    if (controlThread) controlThread->wake();
}

void TopEngine::pushKin(unsigned number) {
    EngineObject* n = number < (unsigned)MAX_OBJECTS ? node((int)number) : nullptr;
    if (!n || !n->module) throw "pushKin():: object does not exist!";
    pushObject(n);
}

void TopEngine::loopk() {
    try {
        for (;;) {
            EngineObject* n;
            {
                std::lock_guard<std::mutex> g(pushLock);
                if (pushList.size() == 0) break;
                n = pushList.elementAt(0);
                pushList.removeElementAt(0);
            }
            if (n) TrecurseC((unsigned short)n->index);
        }
        for (int i = 0; i < controlSources.size(); i++)
            if (EngineObject* n = controlSources.elementAt(i)) TrecurseC((unsigned short)n->index);
    } catch (ClaimAbandoned&) {
        // A pause is wanted: the rest of the push list waits for the next tick.
    }
    releaseAllBusy(BUSY_CONTROL);
}

void TopEngine::TrecurseC(unsigned short object) {
    EngineObject* n = node(object);
    if (!n || !n->module) return;
    DepthScope inside(n->depth);
    Baseclass* m = n->module;
    unsigned kouts = portCount(m->kouts);
    for (unsigned p = 0; p < kouts; p++) {
        float value = 0.0f;
        bool fired = false;
        // One output's failure leaves the others.
        guarded(*this, object, [&] {
            BusyScope claim(*this, BUSY_CONTROL, object);
            fired = m->kout(value, p);
        });
        if (!fired) continue;
        const FanOut& fan = n->fanout[10 + p];
        for (int k = (int)fan.count - 1; k >= 0; k--) {
            valuesTravelled = true;
            unsigned short target = fan.entries[k].object;
            EngineObject* t = node(target);
            if (!t || !t->module) continue;
            if (t->depth >= 2) {
                addError(kLoopText, target);
                continue;
            }
            bool more = false;
            guarded(*this, target, [&] {
                BusyScope claim(*this, BUSY_CONTROL, target);
                more = deliver(t->module, value, fan.entries[k].port);
            });
            if (more) TrecurseC(target);
        }
    }
}

// Sends `value` to the targets of control output `port` of `object` on the
// audio thread; `current` follows the target being entered, for the error.
static void fireOnAudioThread(TopEngine& e, EngineObject* n, int port, float value, int& current) {
    const FanOut& fan = n->fanout[10 + port];
    for (int k = (int)fan.count - 1; k >= 0; k--) {
        current = fan.entries[k].object;
        EngineObject* t = e.node(current);
        if (!t || !t->module) continue;
        bool more;
        {
            BusyScope claim(e, BUSY_AUDIO, current);
            more = deliver(t->module, value, fan.entries[k].port);
        }
        if (more) e.AudioControlRecursion(current);
    }
}

void TopEngine::AudioRateStart(float value, unsigned short object, int port) {
    EngineObject* n = node(object);
    if (!n || port < 0 || port > 9) return;
    int current = object;
    try {
        guarded(*this, current, [&] {
            BusyScope claim(*this, BUSY_AUDIO, object);
            fireOnAudioThread(*this, n, port, value, current);
        });
    } catch (ClaimAbandoned&) {
        // the pass is being held off; the value is dropped
    }
}

void TopEngine::AudioControlStart(const float* samples, unsigned short object) {
    EngineObject* n = node(object);
    if (!n || !samples) return;
    int current = object;
    try {
        guarded(*this, current, [&] {
            BusyScope claim(*this, BUSY_AUDIO, object);
            if (n->fanout[10].count == 0) return;
            unsigned frames = Baseclass::buffersize;
            for (unsigned i = 0; i < frames; i++) fireOnAudioThread(*this, n, 0, samples[i], current);
        });
    } catch (ClaimAbandoned&) {
    }
}

void TopEngine::AudioControlRecursion(unsigned short object) {
    EngineObject* n = node(object);
    if (!n || !n->module) return;
    if (n->audioDepth >= 2) throw kAudioLoopText;
    DepthScope inside(n->audioDepth);
    Baseclass* m = n->module;
    unsigned kouts = portCount(m->kouts);
    for (unsigned p = 0; p < kouts; p++) {
        if (n->fanout[10 + p].count == 0) continue;
        float value = 0.0f;
        bool fired;
        {
            BusyScope claim(*this, BUSY_AUDIO, object);
            fired = m->kout(value, p);
        }
        if (!fired) continue;
        const FanOut& fan = n->fanout[10 + p];
        for (int k = (int)fan.count - 1; k >= 0; k--) {
            unsigned short target = fan.entries[k].object;
            EngineObject* t = node(target);
            if (!t || !t->module) continue;
            if (t->audioDepth >= 2) throw kAudioLoopText;
            bool more;
            {
                BusyScope claim(*this, BUSY_AUDIO, target);
                more = deliver(t->module, value, fan.entries[k].port);
            }
            if (more) AudioControlRecursion(target);
        }
    }
}
