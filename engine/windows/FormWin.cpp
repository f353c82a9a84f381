// The Windows engine form: factory additions, the interpreter's Windows
// answers, the engine's own audio thread and the priority rules.
#include <cstring>

#include "Application.h"
#include "AudioLoaderKinds.h"
#include "AudioLoaderWin.h"
#include "AudioWin.h"
#include "BaseclassDevice.h"
#include "EngineForm.h"
#include "HardwareObjects.h"
#include "LightObjects.h"
#include "MidiFile.h"
#include "MidiFromDisk.h"
#include "MidiWin.h"
#include "SndfileAbi.h"
#include "TopEngine.h"
#include "VideoObjects.h"
#include "VstPlugin.h"
#include "WinEngine.h"
#include "Win32.h"
#include "WinRegistry.h"

char videoBridgeFolder[2048] = "./";
void (*videoBridgeExit)() = nullptr;
std::atomic<int> vstEditorWindows{0};

// The parent folder's noname.wav, with this platform's separator.
const audioToDiskFormTraits audioToDiskForm = {"../noname.wav", SF_FORMAT_WAV};

// The sound-file loader tries Ogg Vorbis first for every name, then MP3
// with the frame index built as the file plays, then the shared kinds.
const audioLoaderKind* const formLoaderKinds[] = {&audioLoaderOgg, &audioLoaderMP3Progressive, &audioLoaderSnd,
                                                  &audioLoaderWAV};
const int formLoaderKindCount = sizeof formLoaderKinds / sizeof formLoaderKinds[0];
// audioFromDisk gives no help text.
const audioLoaderFormTraits audioLoaderForm = {false};

namespace {

Baseclass* makeApplication(char*) {
    application* a = new application();
    a->suspend();  // its output values cleared
    return a;
}

}  // namespace

// Names the shared factory does not know come first in their test order;
// a null maker waits for the class that its Part builds.
const FactoryRow formFactoryRows[] = {
    // Between "mailOrv" and "scoreToDisk".
    {"midiToDisk", [](char*) -> Baseclass* { return new midiToDisk(); }},
    {"midiFromDisk", [](char*) -> Baseclass* { return new midiFromDisk(); }},
    {"joystick", [](char*) -> Baseclass* { return new joystick(); }},
    {"cd", [](char*) -> Baseclass* { return new cd(); }},
    {"serialPort", [](char*) -> Baseclass* { return new serialPort(); }},
    {"application", makeApplication},
    // After "Apollo".
    {"videoMessage", [](char*) -> Baseclass* { return new videoMessage(); }},
    {"scene", [](char*) -> Baseclass* { return new video::scene(); }},
    {"movie", [](char*) -> Baseclass* { return new video::movie(); }},
    {"image", [](char*) -> Baseclass* { return new video::image(); }},
    {"text", [](char*) -> Baseclass* { return new video::text(); }},
    {"effectLayer", [](char*) -> Baseclass* { return new video::effectLayer(); }},
    {"effectFilter", [](char*) -> Baseclass* { return new video::effectFilter(); }},
    {"lightport", [](char* folder) -> Baseclass* { return new lightport(folder); }},
    {"color2ledpar", [](char*) -> Baseclass* { return new color2ledpar(); }},
    // The Windows device forms of the audio objects.
    {"audioIn", win::makeAudioIn},
    {"audioOut", win::makeAudioOut},
    // The WinMM forms of the MIDI device objects.
    {"midiIn", [](char*) -> Baseclass* { return new win::midiIn(); }},
    {"midiOut", [](char*) -> Baseclass* { return new win::midiOut(); }},
};
const int formFactoryRowCount = sizeof formFactoryRows / sizeof formFactoryRows[0];

namespace {

// "_vstdir": the registry's VST folder, or "_".
bool vstFolder(char* buffer) {
    char folder[1024];
    if (!getRegistryString(HKEY_LOCAL_MACHINE, "Software\\VST", "VSTPluginsPath", folder, sizeof folder)) {
        strcpy(buffer, "_");
        return false;
    }
    strcpy(buffer, folder);
    return true;
}

void eachDevice(TopEngine& e, bool open) {
    for (int i = 0; i < e.devices.size(); i++) {
        EngineObject* n = e.devices.elementAt(i);
        BaseclassDevice* d = n ? dynamic_cast<BaseclassDevice*>(n->module) : nullptr;
        if (!d) continue;
        try {
            BusyScope claim(e, BUSY_COMMAND, n->index);
            if (open) d->open();
            else d->close();
        } catch (const char* text) {
            e.addError(text, n->index);
        } catch (...) {
            e.addError("Engine:: a device could not be opened or closed.", n->index);
        }
    }
}

bool hasAudioSources(TopEngine& e) {
    for (int i = 0; i < e.audioSources.size(); i++)
        if (e.audioSources.elementAt(i)) return true;
    return false;
}

}  // namespace

bool formCommand(TopEngine& e, char* buffer, bool& result) {
    if (strcmp(buffer, "_vstdir") == 0) {
        result = vstFolder(buffer);
        return true;
    }
    if (strncmp(buffer, "_Orvd ", 6) == 0) {
        snprintf(videoBridgeFolder, sizeof videoBridgeFolder, "%s", buffer + 6);
        result = false;  // echo
        return true;
    }
    if (strcmp(buffer, "(exit)") == 0 && videoBridgeExit) videoBridgeExit();
    return false;  // the shared "(exit)" follows
}

// Engine plug-ins first, then the libraries VST 2 effects come in here.
const char* const formPluginSuffixes[] = {".som", ".so"};
const int formPluginSuffixCount = 2;

Baseclass* formForeignPlugin(const char* path) { return VstPlugin::make(path); }

unsigned short formPluginKind(Baseclass* object) {
    VstPlugin* v = dynamic_cast<VstPlugin*>(object);
    if (!v) return KIND_PLUGIN;
    return v->hasEditor() ? KIND_VSTEDITOR : KIND_ORDINARY;
}

unsigned short formObjectKind(const char* name) { return isVideoObjectName(name) ? KIND_VIDEO : KIND_ORDINARY; }

void formVideoLink(TopEngine& e, EngineObject* from, EngineObject* to, bool made) {
    BaseclassVideo* a = dynamic_cast<BaseclassVideo*>(from->module);
    BaseclassVideo* b = dynamic_cast<BaseclassVideo*>(to->module);
    if (!a || !b) return;
    // The wire stands in the engine either way; what the bridge says about
    // the link goes to the error list.
    try {
        BusyScope claim(e, BUSY_COMMAND, from->index);
        if (made) a->makeLink(b);
        else a->delLink(b);
    } catch (const char* text) {
        e.addError(text, to->index);
    } catch (...) {
        e.addError("QuickTime objects:: the link could not be passed on to the video bridge.", to->index);
    }
}

void TopEngine::setPriorities() {
    bool realTime = rateFactor == 1.0f;
    handshakePriority = realTime ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL;
    // An embedded engine leaves its host's priority class alone.
    if (embedded) return;
    SetPriorityClass(GetCurrentProcess(),
                     realTime && vstEditorWindows.load() == 0 ? REALTIME_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
}

void formBeforeStreamOpen(TopEngine&) { SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS); }

void formAudioWithoutStream(TopEngine& e) {
    if (e.running) return;
    e.start();
    e.setPriorities();
    {
        EnginePause pause(e);
        eachDevice(e, true);
    }
    e.setPriority(hasAudioSources(e) ? e.handshakePriority : THREAD_PRIORITY_NORMAL);
}

void formOwnLoopStopped(TopEngine& e) {
    EnginePause pause(e);
    eachDevice(e, false);
}

void formOwnLoopRound(TopEngine& e, bool paced) {
    e.setPriority(paced ? e.handshakePriority : THREAD_PRIORITY_NORMAL);
}
