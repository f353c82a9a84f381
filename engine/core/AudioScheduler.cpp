// The audio pass and the schedule builder.
#include "TopEngine.h"

void TopEngine::clearSchedule() {
    for (int i = 0; i < schedule.size(); i++) delete schedule.elementAt(i);
    schedule.removeAll();
}

// The scheduler issue fills these in.
bool TopEngine::loopa() { return false; }
void TopEngine::TrecurseA(unsigned) {}
void TopEngine::aprocess(const float**, float**) {}
void TopEngine::setbuffersize(unsigned size) {}
void TopEngine::setsamplerate(unsigned rate) {
    if (rate == 0) throw "setsamplerate():: can't have a samplerate of zero";
}
void TopEngine::setinterqual(unsigned quality) {}
void TopEngine::suspend() {}
void TopEngine::startAudio() {}
void TopEngine::stopAudio() {}
void TopEngine::run() {}
