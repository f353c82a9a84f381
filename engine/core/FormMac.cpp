// The Mac engine form: no factory additions, no answers of its own, no
// own audio thread and no priorities.
#include "EngineForm.h"
#include "TopEngine.h"

const FactoryRow formFactoryRows[] = {{nullptr, nullptr}};
const int formFactoryRowCount = 0;

bool formCommand(TopEngine&, char*, bool&) { return false; }
void formBeforeStreamOpen(TopEngine&) {}
void formAudioWithoutStream(TopEngine&) {}
void formOwnLoopStopped(TopEngine&) {}
void formOwnLoopRound(TopEngine&, bool) {}
void TopEngine::setPriorities() {}
