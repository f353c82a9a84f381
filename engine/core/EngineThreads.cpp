// Pause handshake and per-object exclusion between the engine threads.
#include <unistd.h>

#include <chrono>

#include "TopEngine.h"

void TopEngine::pauseThreads() {
    if (pauseDepth++ > 0) return;
    Runnable::pauseThread();      // own audio thread first
    controlThread->pauseThread();
    // A pass that waited for the end of the last change runs before this
    // one holds it off again, so that changes back to back never starve it.
    while (passWaiting.load()) usleep(20);
    holdOffPriority.hold();
    // Hold off the device pass: a pass sets passRunning before it reads
    // the flag, so once the flag is up, either that pass sees it and runs
    // nothing, or this side sees passRunning and waits for the pass to end.
    audioHeldOff = true;
    while (passRunning.load()) usleep(50);
    scheduleValid = false;
}

void TopEngine::resumeThreads() {
    if (pauseDepth == 0) return;
    if (--pauseDepth > 0) return;
    scheduleValid = false;
    Runnable::resumeThread();
    controlThread->resumeThread();
    {
        std::lock_guard<std::mutex> g(holdOffLock);
        audioHeldOff = false;
        holdOffPriority.restore();
    }
    holdOffEnded.notify_all();
}

bool TopEngine::enterPass(bool bounded) {
    using Clock = std::chrono::steady_clock;
    passRunning.store(true);
    if (!audioHeldOff.load()) {
        if (bounded) audioGiveUpAt = Clock::now() + std::chrono::microseconds(holdOffBoundUs.load());
        return true;
    }
    passRunning.store(false);
    if (!bounded || loading.load()) return false;  // a load holds off for its whole length
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(holdOffBoundUs.load());
    std::unique_lock<std::mutex> g(holdOffLock);
    if (audioHeldOff.load()) holdOffPriority.lend();
    passWaiting = true;
    bool entered = false;
    while (holdOffEnded.wait_until(g, deadline, [this] { return !audioHeldOff.load(); })) {
        // Set before the flag is read again, as above: a new change either
        // sees this pass or this pass sees it.
        passRunning.store(true);
        if (!audioHeldOff.load()) {
            entered = true;
            break;
        }
        passRunning.store(false);
    }
    passWaiting = false;
    if (entered) audioGiveUpAt = deadline;
    return entered;
}

void TopEngine::setHoldOffBound() {
    unsigned rate = sampleRate ? sampleRate : 44100;
    holdOffBoundUs = (unsigned)((unsigned long long)Baseclass::buffersize * 250000ull / rate);
}

static const int kFreeValue[3] = {FREE_AUDIO, FREE_CONTROL, FREE_COMMAND};

static int ownerOf(TopEngine& e, int index) {
    EngineObject* n = index >= 0 && index < MAX_OBJECTS ? e.node(index) : nullptr;
    return n ? n->owner.load() : -1;
}

// True when `me` should give up waiting for `index`: the audio thread while
// the pass is held off, the control thread while its pause is wanted, and
// either of them when the threads wait for each other in a ring (then at
// least one of the two sees the ring; the command thread never gives up).
static bool mustGiveUp(TopEngine& e, int me, int index) {
    if (me == BUSY_COMMAND) return false;
    // A device pass gives up past its bound rather than keep the device waiting.
    if (me == BUSY_AUDIO && (e.audioHeldOff.load() || std::chrono::steady_clock::now() > e.audioGiveUpAt))
        return true;
    if (me == BUSY_CONTROL && e.controlThread && e.controlThread->pauseWanted()) return true;
    int holder = ownerOf(e, index);
    for (int hop = 0; hop < 2 && holder >= 0 && holder != me; hop++) {
        int wanted = e.waitingFor[holder].load();
        if (wanted < 0) return false;
        holder = ownerOf(e, wanted);
    }
    return holder == me;
}

void TopEngine::claimBusy(BusyThread thread, int index) {
    ClaimStack& s = claims[thread];
    if (s.depth >= (int)(sizeof s.items / sizeof s.items[0])) {
        s.overflow++;  // deeper than any engine path goes: counted, not claimed
        return;
    }
    EngineObject* n = index >= 0 && index < MAX_OBJECTS ? node(index) : nullptr;
    if (n) {
        // The owner word is a lock: taking it acquires, giving it back
        // releases; the wait-ring check only runs on the slow path.
        bool waited = false;
        for (;;) {
            int expected = -1;
            if (n->owner.load(std::memory_order_relaxed) == thread) break;
            if (n->owner.compare_exchange_strong(expected, thread, std::memory_order_acquire)) break;
            waited = true;
            waitingFor[thread].store(index);
            if (mustGiveUp(*this, thread, index)) {
                waitingFor[thread].store(-1);
                throw ClaimAbandoned();
            }
            usleep(thread == BUSY_AUDIO ? 100 : 1000);
        }
        if (waited) waitingFor[thread].store(-1);
        n->ownerDepth++;
    }
    s.items[s.depth++] = index;
    busy[thread].store(index, std::memory_order_relaxed);  // shows where the thread is; not the lock
}

void TopEngine::releaseBusy(BusyThread thread) {
    ClaimStack& s = claims[thread];
    if (s.overflow > 0) {
        s.overflow--;
        return;
    }
    if (s.depth == 0) return;
    int index = s.items[--s.depth];
    EngineObject* n = index >= 0 && index < MAX_OBJECTS ? node(index) : nullptr;
    if (n && n->owner.load(std::memory_order_relaxed) == thread && n->ownerDepth > 0 && --n->ownerDepth == 0)
        n->owner.store(-1, std::memory_order_release);
    busy[thread].store(s.depth ? s.items[s.depth - 1] : kFreeValue[thread], std::memory_order_relaxed);
}

void TopEngine::releaseAllBusy(BusyThread thread) {
    while (claims[thread].depth > 0 || claims[thread].overflow > 0) releaseBusy(thread);
}
