// Control ticks and value propagation.
#include <unistd.h>

#include "TopEngine.h"

TopEngineT2::~TopEngineT2() { stop(); }

void TopEngineT2::run2() {
    while (!stopRequested()) {
        usleep(engine->valuesTravelled.exchange(false) ? 1000 : 2000);
        pausePoint();
        if (stopRequested()) break;
        engine->loopk();
    }
}

void TopEngine::pushObject(EngineObject* n) {
    std::lock_guard<std::mutex> g(pushLock);
    pushList.addElement(n);
}

// The scheduler issue fills these in.
void TopEngine::loopk() {}
void TopEngine::TrecurseC(unsigned short) {}
void TopEngine::AudioRateStart(float, unsigned short, int) {}
void TopEngine::AudioControlStart(const float*, unsigned short) {}
void TopEngine::AudioControlRecursion(unsigned short) {}
