// The Mac engine form: no factory additions, no answers of its own, no
// own audio thread and no priorities.
#include "AudioLoaderKinds.h"
#include "EngineForm.h"
#include "SndfileAbi.h"
#include "TableGenerators.h"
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

const char* const formPluginSuffixes[] = {".som"};
const int formPluginSuffixCount = 1;
Baseclass* formForeignPlugin(const char*) { return nullptr; }
unsigned short formPluginKind(Baseclass*) { return KIND_PLUGIN; }

// The sound-file loader: MP3 for names ending in '3', with its frame index
// built in one pass, then libsndfile for the other names, then the built-in
// WAV reader; no Ogg Vorbis kind. There is no HRTF set.
const audioLoaderKind* const formLoaderKinds[] = {&audioLoaderMP3, &audioLoaderSnd, &audioLoaderWAV};
const int formLoaderKindCount = sizeof formLoaderKinds / sizeof formLoaderKinds[0];
const audioLoaderFormTraits audioLoaderForm = {true};

void gen_hrtf(table_storage*, actparam_struct*, int) {}

const audioToDiskFormTraits audioToDiskForm = {"../noname.aiff", SF_FORMAT_AIFF};
