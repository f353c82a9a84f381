// The places where the engine forms differ. Each form's library links
// exactly one definition of everything declared here: FormMac.cpp in the
// Mac form, engine/windows/FormWin.cpp in the Windows form. (The thread
// classes are the other seam: Runnable.h.)
#pragma once
#include "Factory.h"

class TopEngine;
class EngineObject;

// The form's factory rows, asked before the shared rows. A row whose maker
// is null waits for its class: its name goes on to the shared rows and then
// to the plug-in loader.
extern const FactoryRow formFactoryRows[];
extern const int formFactoryRowCount;

// A command the form answers in its own way, asked before the shared
// interpreter: true when answered, with the command's result in `result`.
bool formCommand(TopEngine& e, char* buffer, bool& result);

// startAudio of a stand-alone engine: just before the device stream opens.
void formBeforeStreamOpen(TopEngine& e);
// startAudio of a stand-alone engine when no device stream can be opened.
void formAudioWithoutStream(TopEngine& e);
// stopAudio stopped the engine's own audio thread.
void formOwnLoopStopped(TopEngine& e);
// After each round of the own audio loop: whether device objects pace it.
void formOwnLoopRound(TopEngine& e, bool paced);

// The sound-file loader's kinds of file (engine/io/AudioLoader.h), in the
// order in which it tries them.
struct audioLoaderKind;
extern const audioLoaderKind* const formLoaderKinds[];
extern const int formLoaderKindCount;

// audioToDisk: the file name it holds before any is given, and the
// libsndfile major format that its "native" choice writes.
struct audioToDiskFormTraits {
    const char* defaultName;
    int nativeFormat;
};
extern const audioToDiskFormTraits audioToDiskForm;

// The node kind the form gives an object of this type name, or
// KIND_ORDINARY (the Windows form marks its video objects).
unsigned short formObjectKind(const char* name);
// A control wire into a nonzero input, between two video objects, was
// made (`made`) or removed: the form mirrors it to the video bridge.
void formVideoLink(TopEngine& e, EngineObject* from, EngineObject* to, bool made);

// The plug-in loader: in "./" and then "./plugins/" it tries the type name
// followed by each of these suffixes, in order.
extern const char* const formPluginSuffixes[];
extern const int formPluginSuffixCount;
// A library at `path` without getPlug: the form's other kind of plug-in
// object (the Windows form's hosted VST 2 effect), or null. Called while the
// loader still holds its own load of the library.
Baseclass* formForeignPlugin(const char* path);
// The node kind of an object the plug-in loader made (KIND_PLUGIN for an
// engine plug-in's object).
unsigned short formPluginKind(Baseclass* object);
