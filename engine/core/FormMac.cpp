// The Mac engine form: no factory additions, no answers of its own, no
// own audio thread and no priorities.
#include "AudioLoader.h"
#include "EngineForm.h"
#include "SndfileAbi.h"
#include "TableGenerators.h"
#include "TagReaders.h"
#include "TopEngine.h"

const FactoryRow formFactoryRows[] = {{nullptr, nullptr}};
const int formFactoryRowCount = 0;

bool formCommand(TopEngine&, char*, bool&) { return false; }
void formBeforeStreamOpen(TopEngine&) {}
void formAudioWithoutStream(TopEngine&) {}
void formOwnLoopStopped(TopEngine&) {}
void formOwnLoopRound(TopEngine&, bool) {}
unsigned short formObjectKind(const char*) { return KIND_ORDINARY; }
void formVideoLink(TopEngine&, EngineObject*, EngineObject*, bool) {}
void TopEngine::setPriorities() {}

// The sound-file loader has no Ogg Vorbis kind here and builds its MP3
// frame index in one pass; there is no HRTF set.
bool audioLoader::_setFile_tryOGG(const char*) { return false; }
void audioLoader::formPlayerCall() {}
void audioLoader::formBeforeLength() {}
bool audioLoader::formTryMP3(const char*, bool&) { return false; }
void audioLoader::formClose() {}
bool audioLoader::formGetSize(unsigned&) { return false; }
bool audioLoader::formProcess(float**) { return false; }
bool audioLoader::formTimeSetSec(float) { return false; }
bool audioLoader::formTimeSetPerc(float) { return false; }
const audioLoaderFormTraits audioLoaderForm = {false, true};

void getTagOgg(char*, char*, char* out) {
    if (out) out[0] = 0;
}

void gen_hrtf(table_storage*, actparam_struct*, int) {}

const audioToDiskFormTraits audioToDiskForm = {"../noname.aiff", SF_FORMAT_AIFF};
