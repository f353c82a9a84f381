// Pause handshake and per-object exclusion between the engine threads.
#include <unistd.h>

#include "TopEngine.h"

void TopEngine::pauseThreads() {
    if (pauseDepth++ > 0) return;
    Runnable::pauseThread();      // own audio thread first
    controlThread->pauseThread();
    audioHeldOff = true;
    // A pass already under way finishes before anything changes.
    while (passRunning.load()) usleep(100);
    scheduleValid = false;
}

void TopEngine::resumeThreads() {
    if (pauseDepth == 0) return;
    if (--pauseDepth > 0) return;
    Runnable::resumeThread();
    controlThread->resumeThread();
    audioHeldOff = false;
    scheduleValid = false;
}

void TopEngine::claimBusy(BusyThread thread, int index) {
    for (;;) {
        busy[thread].store(index);
        bool clash = false;
        for (int t = 0; t < 3; t++)
            if (t != thread && busy[t].load() == index) clash = true;
        if (!clash) return;
        releaseBusy(thread);
        usleep(1000);
    }
}

void TopEngine::releaseBusy(BusyThread thread) {
    static const int freeValue[3] = {FREE_AUDIO, FREE_CONTROL, FREE_COMMAND};
    busy[thread].store(freeValue[thread]);
}
