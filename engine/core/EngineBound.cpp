/*
 * Type names are matched against a table of maker functions, and the matching maker builds the
 * object. All makers share one signature, so classes that need the engine and their object number
 * sit in the same table as classes that take a channel count or nothing. A null result is an
 * ordinary answer, and the caller then goes on to the factory.
 */
#include "EngineBound.h"

#include <cstring>

#include "AudioObjects.h"
#include "Delays.h"
#include "FilePlayers.h"
#include "Fourier.h"
#include "Levels.h"
#include "NetObjects.h"
#include "Presets.h"
#include "RateConversion.h"
#include "TableParams.h"
#include "TopEngine.h"
#include "Widgets.h"
#include "audioControl.h"

namespace {
// Wraps a constructor in a plain function, because a table row can hold a function pointer but not
// a constructor. T needs a constructor that takes the engine and the number.
template <class T>
Baseclass* bound(TopEngine* e, int number) { return new T(e, number); }

// The host ports take the engine's channel counts of the plug-in.
Baseclass* makeAudioPlugIn(TopEngine* engine, int) { return new audioPlugIn(engine ? engine->ains : 2); }
Baseclass* makeAudioPlugOut(TopEngine* engine, int) { return new audioPlugOut(engine ? engine->aouts : 2); }
// Neither argument is used; they are there to fit EngineBoundMaker.
Baseclass* makeControlPlugIn(TopEngine*, int) { return new controlPlugIn(); }
Baseclass* makeOrvChat(TopEngine*, int number) { return newOrvChat(number); }
}  // namespace

// In the order NewObject tests them.
const EngineBoundRow engineBoundRows[] = {
    {"audioControl", bound<audioControl>, false},
    {"k-rate", bound<krate>, false},
    {"decimate", bound<decimate>, false},
    {"downsamp", bound<downsamp>, false},
    {"sblock", bound<sblock>, false},
    {"fft", bound<fft>, false},
    {"rms", bound<rms>, false},
    {"audioFromDisk", bound<audioFromDisk>, false},
    {"button", newWidget, false},
    {"numberField", newWidget, false},
    {"fader", newWidget, false},
    {"constant", newConstantWidget, false},
    {"comment", newWidget, false},
    {"horizontalFader", newWidget, false},
    {"checkBox", newWidget, false},
    {"mouseMoved", newMouseMoved, false},
    {"mousePressed", newPointerOrKeyInput, false},
    {"keyPressed", newPointerOrKeyInput, false},
    {"keyReleased", newPointerOrKeyInput, false},
    {"orvChat", makeOrvChat, false},
    {"presetManager", bound<presetManager>, false},
    {"ftsetloop", bound<ftsetloop>, false},
    {"ftsetend", bound<ftsetend>, false},
    {"ftsetbase", bound<ftsetbase>, false},
    {"ftsetsr", bound<ftsetsr>, false},
    {"ftloop", bound<ftloop>, false},
    {"ftloopend", bound<ftloopend>, false},
    {"ftbasecps", bound<ftbasecps>, false},
    {"ftsr", bound<ftsr>, false},
    {"ftlen", bound<ftlen>, false},
    {"audioIn", makeAudioPlugIn, true},
    {"audioOut", makeAudioPlugOut, true},
    {"KPatchIn", makeControlPlugIn, true},
};
const int engineBoundRowCount = sizeof engineBoundRows / sizeof engineBoundRows[0];

// The caller receives a new object. `name` must not be null, since strcmp reads it.
Baseclass* makeEngineBound(TopEngine* engine, const char* name, int number) {
    for (int i = 0; i < engineBoundRowCount; i++) {
        const EngineBoundRow& r = engineBoundRows[i];
        if (strcmp(r.name, name) != 0) continue;
        // Ends the search instead of trying later rows. In a stand-alone engine "audioIn" gives
        // null here, and the factory's own "audioIn" row can then build it.
        if (r.embeddedOnly && !engine->embedded) return nullptr;
        return r.make ? r.make(engine, number) : nullptr;
    }
    return nullptr;
}
