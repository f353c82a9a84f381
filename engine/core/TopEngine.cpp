// The engine record and the four graph operations.
#include "TopEngine.h"

#include <cstdio>
#include <cstring>

#include "AudioDevice.h"
#include "EngineBound.h"
#include "EngineForm.h"
#include "Factory.h"
#include "Guarded.h"
#include "ObjectHelpers.h"
#include "PluginLoader.h"
#include "Presets.h"
#include "TableObjects.h"
#include "Tables.h"
#include "URLcache.h"

EngineObject::EngineObject() : incoming(false), outAudio(false), outControl(false) {
    // The fan-out counts must start at 0, because NewWire writes its entry at position count.
    memset(fanout, 0, sizeof fanout);
    memset(inputBuffers, 0, sizeof inputBuffers);
    memset(outputBuffers, 0, sizeof outputBuffers);
    memset(waitingCount, 0, sizeof waitingCount);
}

// Deletes the module with the node. Whoever hands the module to the plugin list first has to clear
// the pointer, and wires must be freed separately.
EngineObject::~EngineObject() { delete module; }

TopEngine::TopEngine(bool embeddedEngine, const char* folderText)
    : controlThread(nullptr),
      objects(new VectorPersistent<EngineObject*>(true)),
      tokenizer(nullptr, ' '),
      embedded(embeddedEngine) {
    // Each busy word starts at its own free value, before another thread can look at it.
    busy[BUSY_AUDIO] = FREE_AUDIO;
    busy[BUSY_CONTROL] = FREE_CONTROL;
    busy[BUSY_COMMAND] = FREE_COMMAND;
    Baseclass::buffersize = 512;
    setHoldOffBound();
    if (embedded) {
        ains = 2;
        aouts = 2;
        kins = 8;
    }
    const char* f = folderText ? folderText : ".";
    folder = new char[strlen(f) + 1];
    strcpy(folder, f);
    // Each byte 0xB1 in the folder text becomes a blank. The cast is needed because a plain char
    // may be signed and would then never equal 0xB1.
    for (char* p = folder; *p; p++)
        if ((unsigned char)*p == 0xB1) *p = ' ';
    controlThread = new TopEngineT2(this);
    audioControllerSetEngine(this);
    // An embedded engine does not start the control thread here.
    if (!embedded) controlThread->start();
    setPriorities();
}

TopEngine::~TopEngine() {
    // Stop the other threads for good before anything is deleted. A thread
    // held at its pause point (after "(exit)" or during a load) is released
    // first, or its join would never return.
    stopAudio();
    while (pauseDepth > 0) resumeThreads();
    Runnable::stop();
    controlThread->stop();
    delete controlThread;
    controlThread = nullptr;
    for (int i = objects->size() - 1; i >= 0; i--) {
        EngineObject* n = objects->elementAt(i);
        if (!n) continue;
        // The slot is emptied before the node is deleted, so the list never holds a dangling
        // pointer.
        objects->removeElementAt(i);
        // Must come before the node is deleted, since the registry asks the module for its handle.
        if (n->kind == KIND_TABLE) tableObjectDeleted(n->module);
        // When the plugin list reports that it has dealt with the module, the pointer is cleared
        // so that the node's destructor does not delete it a second time.
        if (n->kind == KIND_PLUGIN && dynamicslist.delModel(n->module)) n->module = nullptr;
        // Every wire ends at exactly one node: freed once, with its target.
        for (int w = 0; w < n->incoming.size(); w++) delete n->incoming.elementAt(w);
        delete n;
    }
    freeSchedule();
    delete objects;
    delete[] folder;
    audioControllerSetEngine(nullptr);
}

static bool isName(const char* name, const char* what) { return strcmp(name, what) == 0; }

static const char* const kCapTexts[4] = {
    "Plugin error: number of ains greater than 9!!",
    "Plugin error: number of aouts greater than 9!!",
    "Plugin error: number of kins greater than 9!!",
    "Plugin error: number of kouts greater than 9!!",
};

// Cuts port counts above 9 to 9; the text of the last cut count goes to
// `reply` (when given) or else to the error list.
void TopEngine::capPortCounts(Baseclass* m, char* reply) {
    // Same order as kCapTexts, so one index picks both the count and its text.
    unsigned* counts[4] = {&m->ains, &m->aouts, &m->kins, &m->kouts};
    const char* text = nullptr;
    for (int i = 0; i < 4; i++) {
        if (*counts[i] > 9) {
            *counts[i] = 9;
            text = kCapTexts[i];
        }
    }
    if (!text) return;
    // The underscore in front is a marker that NewObject skips. With several counts too high, only
    // the last text remains.
    if (reply) snprintf(reply, 2048, "_%s", text);
}

// Makes a node, builds its module, sorts it by kind and enters it in the lists the threads work
// from. All of this happens with the other threads paused, and the new object's number is
// returned.
int TopEngine::NewObject(char* name) {
    if (!name) throw "Can't add new object: object does not exist or plugin not found.";
    EnginePause pause(*this);
    scheduleValid = false;

    // Numbers stay below the busy words' free values and fit 16 bits.
    if (objects->nextIndex() >= MAX_OBJECTS)
        throw "Can't add new object: a patch can hold at most 65000 objects.";

    EngineObject* n = new EngineObject;
    // The node gets its number before the module exists, because engine-bound objects are built
    // with that number.
    int number = objects->addElement(n);
    n->index = number;
    // Undoes the registration on failure. Deleting the node also deletes its module if one was
    // already attached.
    auto discard = [&]() {
        objects->removeElementAt(number);
        delete n;
    };

    Baseclass* m = nullptr;
    bool fromPlugin = false;
    try {
        // Engine-bound objects are tried first, then the built-in ones, then plugins, so a plugin
        // cannot replace a built-in name.
        m = makeEngineBound(this, name, number);
        if (!m) m = giveobject(name, folder);
        if (!m) {
            m = giveobject_plugin(name, folder);
            fromPlugin = m != nullptr;
        }
    } catch (const char* text) {
        discard();
        throw;
    } catch (...) {
        discard();
        // Other exception types become a plain text, the form in which the rest of the engine
        // reports errors.
        throw "Can't add new object: the object failed while it was built.";
    }
    if (!m) {
        discard();
        throw "Can't add new object: object does not exist or plugin not found.";
    }
    n->module = m;
    n->audioEnd = dynamic_cast<AudioEnd*>(m);

    if (fromPlugin) {
        n->kind = formPluginKind(m);
    } else if (isName(name, "table")) {
        try {
            // Registration can fail when the registry is full. The object is then discarded, since
            // a table without a handle could not be used by others.
            tableObjectCreated(m);
        } catch (...) {
            discard();
            throw;
        }
        n->kind = KIND_TABLE;
    } else if (isName(name, "getbuffersize")) n->kind = KIND_GETBUFFERSIZE;
    else if (isName(name, "s_rate")) n->kind = KIND_SRATE;
    else if (isName(name, "getinterqual")) n->kind = KIND_GETINTERQUAL;
    else if (isName(name, "k_rate")) n->kind = KIND_KRATE;
    else if (isName(name, "presetManager")) n->kind = KIND_PRESETMANAGER;
    else n->kind = formObjectKind(name);

    bool audioIn = isName(name, "audioIn"), audioOut = isName(name, "audioOut");
    // The engine remembers one object per role, and a later object of the same name takes the role
    // over. Embedded and stand-alone engines use separate fields.
    if (embedded) {
        if (audioIn) hostAudioIn = number;
        if (audioOut) hostAudioOut = number;
        if (isName(name, "KPatchIn")) hostKPatchIn = number;
    } else {
        if (audioIn) audioInNumber = number;
        if (audioOut) audioOutNumber = number;
    }

    // A module may report more than 9 ports; the engine never lets that stand.
    char capText[2048] = {0};
    capPortCounts(m, capText);
    // The object is still made when its port counts were cut; the text goes to the error list
    // without its leading marker.
    if (capText[0]) addError(capText + 1, number);

    // An object enters at most one of the two source lists; a module that reports both counts as
    // an audio source.
    if (m->isA_Osc()) {
        audioSources.addElement(n);
    } else if (m->isK_Osc()) {
        controlSources.addElement(n);
        controlThread->wake();  // it rests until there is something to poll
    }

    if (!embedded && (audioIn || audioOut)) {
        // Replaces the kind chosen above. NewWire and DelWire keep objects of this kind out of the
        // ordinary audio sources.
        n->kind = KIND_DEVICE;
        devices.addElement(n);
    }

    guarded(*this, number, "Engine:: an object failed to take the engine's settings.", [&] {
        m->setbuffersize(Baseclass::buffersize);
        // Rate and interpolation quality are sent only when they differ from 44100 and 0, so a
        // module that is told nothing has to start from those values.
        if (sampleRate != 44100) m->setsamplerate(sampleRate);
        if (interQuality != 0) m->setinterqual(interQuality);
    });
    scheduleValid = false;
    return number;
}

// These four functions are the inverse of classifyWire: a control wire from output 2 to input 0
// has the codes 42 and 20.
static unsigned audioOutCode(int port) { return 30u + (unsigned)port; }
static unsigned audioInCode(int port) { return 10u + (unsigned)port; }
static unsigned controlOutCode(int port) { return 40u + (unsigned)port; }
static unsigned controlInCode(int port) { return 20u + (unsigned)port; }

// Incoming wires, then outgoing audio wires, then outgoing control wires,
// each list from its last entry to its first, all through DelWire, so that
// every list, fan-out and count the wire took part in follows.
void TopEngine::removeWires(EngineObject* n, bool lostPortsOnly) {
    const Baseclass* m = n->module;
    // Tells whether a wire must go: all of them on deletion, otherwise those whose port is no
    // longer below the module's count. With kins cut from 5 to 3, ports 3 and 4 are lost.
    auto lost = [&](int port, unsigned Baseclass::*count) {
        return !lostPortsOnly || !m || (unsigned)port >= m->*count;
    };
    // Runs backwards because DelWire takes the entry out of this same list, which would shift the
    // ones not yet visited.
    for (int i = n->incoming.size() - 1; i >= 0; i--) {
        EngineWire* w = n->incoming.elementAt(i);
        EngineObject* src = node(w->fromObject);
        // A wire does not record its own kind; it is an audio wire if the source lists it among
        // its audio outputs. This has to be settled before DelWire frees the wire.
        bool audio = src && src->outAudio.indexOf(w) >= 0;
        if (!lost(w->toPort, audio ? &Baseclass::ains : &Baseclass::kins)) continue;
        if (audio) DelWire(w->fromObject, audioOutCode(w->fromPort), w->toObject, audioInCode(w->toPort));
        else DelWire(w->fromObject, controlOutCode(w->fromPort), w->toObject, controlInCode(w->toPort));
    }
    for (int i = n->outAudio.size() - 1; i >= 0; i--) {
        EngineWire* w = n->outAudio.elementAt(i);
        if (lost(w->fromPort, &Baseclass::aouts))
            DelWire(w->fromObject, audioOutCode(w->fromPort), w->toObject, audioInCode(w->toPort));
    }
    for (int i = n->outControl.size() - 1; i >= 0; i--) {
        EngineWire* w = n->outControl.elementAt(i);
        if (lost(w->fromPort, &Baseclass::kouts))
            DelWire(w->fromObject, controlOutCode(w->fromPort), w->toObject, controlInCode(w->toPort));
    }
}

// Called after a module has changed its number of ports: wires to ports that still exist stay, the
// others are deleted. An empty slot is ignored.
void TopEngine::followPortCounts(int number) {
    EngineObject* n = node(number);
    if (!n || !n->module) return;
    EnginePause pause(*this);
    scheduleValid = false;
    removeWires(n, true);
    scheduleValid = false;
}

void TopEngine::followPortCounts() {
    // The outer pause spans the whole loop, so the threads do not run between two objects while
    // some still have wires to lost ports.
    EnginePause pause(*this);
    for (int i = 0; i < objects->size(); i++) followPortCounts(i);
}

void TopEngine::DelObject(int number) {
    EngineObject* n = node(number);
    if (!n) throw "Engine:: deleting object: object not found.";
    EnginePause pause(*this);
    scheduleValid = false;

    // Comes before the number is released, because DelWire finds both ends of a wire by their
    // numbers.
    removeWires(n, false);

    objects->removeElementAt(number);

    // The object has already left the list, so a preset manager that is being deleted is not told
    // about itself.
    for (int i = 0; i < objects->size(); i++) {
        EngineObject* o = objects->elementAt(i);
        if (o && o->kind == KIND_PRESETMANAGER) presetForgetObject(o->module, number);
    }
    // Both steps need the module and therefore come before the node is deleted.
    if (n->kind == KIND_TABLE) tableObjectDeleted(n->module);
    if (n->kind == KIND_PLUGIN && dynamicslist.delModel(n->module)) n->module = nullptr;

    n->kind = KIND_ORDINARY;
    // These lists hold plain pointers to the node, so it must leave all of them before it is
    // freed.
    audioSources.removeElement(n);
    controlSources.removeElement(n);
    devices.removeElement(n);
    {
        // The push list has its own lock. The loop does not stop at the first match, so repeated
        // entries of the node go as well.
        std::lock_guard<std::mutex> g(pushLock);
        for (int i = pushList.size() - 1; i >= 0; i--)
            if (pushList.elementAt(i) == n) pushList.removeElementAt(i);
    }
    // -1 means that no object holds the role.
    if (hostAudioIn == number) hostAudioIn = -1;
    if (hostAudioOut == number) hostAudioOut = -1;
    if (hostKPatchIn == number) hostKPatchIn = -1;
    if (audioInNumber == number) audioInNumber = -1;
    if (audioOutNumber == number) audioOutNumber = -1;
    if (summingObject == number) summingObject = -1;

    delete n;
    scheduleValid = false;
}

namespace {

// The texts one wire operation refuses with.
struct WireTexts {
    const char* backwards;
    const char* impossible;
    const char* noSource;
    const char* noTarget;
};
const WireTexts kNewWireTexts = {
    "Engine:: new wire: wire provided backwards...",
    "Engine:: new wire: wire can never exist according to the numbers.",
    "Engine:: new wire: 'from' object does not exist.",
    "Engine:: new wire: 'to' object does not exist.",
};
const WireTexts kDelWireTexts = {
    "Engine:: del wire: wire provided backwards...",
    "Engine:: del wire: wire can never exist.",
    "Engine:: del wire: 'from' object does not exist.",
    "Engine:: del wire: 'to' object does not exist.",
};

// A wire's kind and 0-based ports from its port codes; refuses impossible codes.
struct WireEnds {
    bool audio;
    int fromPort;
    int toPort;
};
WireEnds classifyWire(unsigned fromCode, unsigned toCode, const WireTexts& texts) {
    bool audio;
    // Accepts only an output code paired with an input code of the same kind. Ten ports per kind
    // pass here; whether the port exists on the object is checked by NewWire.
    if (fromCode >= 30 && fromCode <= 39 && toCode >= 10 && toCode <= 19) audio = true;
    else if (fromCode >= 40 && fromCode <= 49 && toCode >= 20 && toCode <= 29) audio = false;
    else if ((fromCode >= 10 && fromCode <= 19 && toCode >= 30 && toCode <= 39) ||
             (fromCode >= 20 && fromCode <= 29 && toCode >= 40 && toCode <= 49))
        throw texts.backwards;
    else throw texts.impossible;
    // Codes 32 and 11 give an audio wire from output 2 to input 1.
    return {audio, (int)fromCode - (audio ? 30 : 40), (int)toCode - (audio ? 10 : 20)};
}

// Wires into a nonzero input between two video objects are mirrored to
// the video bridge.
bool isVideoLink(const EngineObject* src, const EngineObject* dst, int toPort) {
    return src->kind == KIND_VIDEO && dst->kind == KIND_VIDEO && toPort != 0;
}

}  // namespace

EngineObject* TopEngine::wireEnd(unsigned number, const char* missing) const {
    // Compared while still unsigned, so a huge number is refused before the cast could make it
    // negative.
    EngineObject* n = number < (unsigned)MAX_OBJECTS ? node((int)number) : nullptr;
    if (!n) throw missing;
    return n;
}

void TopEngine::NewWire(unsigned from, unsigned fromCode, unsigned to, unsigned toCode) {
    // Impossible codes and missing objects are refused before the pause, so such a call does not
    // disturb the running threads.
    const WireEnds ends = classifyWire(fromCode, toCode, kNewWireTexts);
    const bool audio = ends.audio;
    const int fromPort = ends.fromPort, toPort = ends.toPort;
    EngineObject* src = wireEnd(from, kNewWireTexts.noSource);
    EngineObject* dst = wireEnd(to, kNewWireTexts.noTarget);

    EnginePause pause(*this);
    scheduleValid = false;
    if (audio) {
        if ((unsigned)fromPort >= src->module->aouts || (unsigned)toPort >= dst->module->ains)
            throw "Error while making a new wire: the number of audio inputs/outputs is not right.";
        if (src->outAudio.size() >= 14) throw "You can not have more than 14 outputs fromout one audio object.";
        for (int i = 0; i < objects->size(); i++)
            if (EngineObject* o = objects->elementAt(i)) o->arrivedMask = 0;
    } else {
        if ((unsigned)fromPort >= src->module->kouts || (unsigned)toPort >= dst->module->kins)
            throw "Error while making a new wire: the number of control inputs/outputs is not right.";
    }

    // Slots 0 to 9 belong to the audio outputs and slots from 10 on to the control outputs:
    // control output 2 uses slot 12.
    FanOut& fan = src->fanout[audio ? fromPort : 10 + fromPort];
    if (fan.count >= 5)
        throw "You can't have more than 5 lines out of one output (connections into objects in subpatches also count). Remove this wire (press CTRL+Z) and use an 'order' to use more.";
    VectorPersistent<EngineWire*>& outs = audio ? src->outAudio : src->outControl;
    // Several wires between the same two objects are allowed; only the same pair of ports twice is
    // refused. This is the last check, and no list or count has been changed up to here.
    for (int i = 0; i < outs.size(); i++) {
        EngineWire* w = outs.elementAt(i);
        if (w->toObject == (int)to && w->fromPort == fromPort && w->toPort == toPort) throw "That wire already exists!";
    }

    // One wire object is shared by the target's incoming list and the source's outgoing list. It
    // is freed once, by DelWire or together with its target.
    EngineWire* w = new EngineWire{(int)to, (int)from, fromPort, toPort};
    dst->incoming.addElement(w);
    outs.addElement(w);

    if (audio) {
        dst->audioFanIn++;
        src->audioFanOut++;
        // Processing has to start at an object without audio inputs, so the source joins
        // audioSources if it is not there yet. The target now has an audio input and leaves the
        // list.
        if (src->kind != KIND_DEVICE && src->audioFanIn == 0 && audioSources.indexOf(src) < 0)
            audioSources.addElement(src);
        if (dst->kind != KIND_DEVICE) audioSources.removeElement(dst);
    }

    // Entries into one target stay in descending port order; propagation
    // walks from the last entry, so lower inputs of one target come first.
    unsigned short carried = (unsigned short)toPort;
    for (unsigned i = 0; i < fan.count; i++) {
        FanEntry& e = fan.entries[i];
        // Carries the smaller port onward: with ports 2 and 0 already going to this target, a new
        // port 1 takes the place of 0, and 0 is appended, giving 2, 1, 0. Entries for other
        // targets are not moved.
        if (e.object == (unsigned short)to && e.port < carried) {
            unsigned short t = e.port;
            e.port = carried;
            carried = t;
        }
    }
    fan.entries[fan.count].object = (unsigned short)to;
    fan.entries[fan.count].port = carried;
    fan.count++;

    // The counterpart in DelWire sends 0 to the input that loses its table.
    if (src->kind == KIND_TABLE) pushObject(src);
    if (isVideoLink(src, dst, toPort)) formVideoLink(*this, src, dst, true);
    scheduleValid = false;
}

void TopEngine::DelWire(unsigned from, unsigned fromCode, unsigned to, unsigned toCode) {
    const WireEnds ends = classifyWire(fromCode, toCode, kDelWireTexts);
    const bool audio = ends.audio;
    const int fromPort = ends.fromPort, toPort = ends.toPort;
    EngineObject* src = wireEnd(from, kDelWireTexts.noSource);
    EngineObject* dst = wireEnd(to, kDelWireTexts.noTarget);

    EnginePause pause(*this);
    scheduleValid = false;
    VectorPersistent<EngineWire*>& outs = audio ? src->outAudio : src->outControl;
    EngineWire* found = nullptr;
    for (int i = 0; i < dst->incoming.size(); i++) {
        EngineWire* w = dst->incoming.elementAt(i);
        // The ports alone are not enough: an audio wire and a control wire between the same
        // objects can both run from 0 to 0. Membership in `outs` tells them apart.
        if (w->fromObject == (int)from && w->fromPort == fromPort && w->toPort == toPort && outs.indexOf(w) >= 0) {
            found = w;
            break;
        }
    }
    if (!found) throw "Engine::del wire:: wire does not exist.";
    // Both lists must drop the wire before it is deleted, because both hold the same pointer.
    dst->incoming.removeElement(found);
    outs.removeElement(found);
    delete found;

    // The fan-out entry that carries this wire; later entries move up.
    // Entries into one target are kept in descending port order, so the
    // entry to remove is the one whose port matches after that ordering:
    // removing any entry of the same target and port keeps the order.
    FanOut& fan = src->fanout[audio ? fromPort : 10 + fromPort];
    for (unsigned i = 0; i < fan.count; i++) {
        if (fan.entries[i].object == (unsigned short)to && fan.entries[i].port == (unsigned short)toPort) {
            for (unsigned j = i; j + 1 < fan.count; j++) fan.entries[j] = fan.entries[j + 1];
            fan.count--;
            break;
        }
    }

    if (src->kind == KIND_TABLE) {
        try {
            // The target is claimed for the command side while its kin runs. An error from the
            // module is put in the error list and does not stop the deletion, whose bookkeeping
            // still has to be finished below.
            BusyScope claim(*this, BUSY_COMMAND, (int)to);
            dst->module->kin(0.0f, (unsigned)toPort);  // the input has lost its table
        } catch (const char* text) {
            addError(text, (int)to);
        } catch (...) {
        }
    }

    if (isVideoLink(src, dst, toPort)) formVideoLink(*this, src, dst, false);

    if (audio) {
        // Drops the buffer entry for this input, now that the wire feeding it is gone.
        dst->inputBuffers[toPort] = 0;
        if (dst->audioFanIn) dst->audioFanIn--;
        if (src->audioFanOut) src->audioFanOut--;
        // A target that has lost its last audio input becomes a starting point again, but only if
        // it feeds other objects or makes sound by itself.
        if (dst->kind != KIND_DEVICE && dst->audioFanIn == 0 && audioSources.indexOf(dst) < 0 &&
            (dst->audioFanOut > 0 || dst->module->isA_Osc()))
            audioSources.addElement(dst);
        // A source with no audio wires left has nothing to compute for, unless its module is an
        // oscillator.
        if (src->kind != KIND_DEVICE && src->audioFanIn == 0 && src->audioFanOut == 0 && !src->module->isA_Osc())
            audioSources.removeElement(src);
    }
    scheduleValid = false;
}

// The caller owns the returned record. The result is null when no error is waiting and also when
// the object it belongs to has since been deleted.
EngineError* TopEngine::getError() {
    EngineError* e = new EngineError;
    char text[256];
    int id = errors.getItem(text);
    EngineObject* n = id >= 0 ? node(id) : nullptr;
    if (!n) {
        delete e;
        return nullptr;
    }
    e->object = n->module;
    size_t len = strnlen(text, sizeof e->text - 1);  // longer texts are cut to 127 characters
    memcpy(e->text, text, len);
    e->text[len] = 0;
    return e;
}

void TopEngine::helptext(char* out) {
    snprintf(out, 2048,
             "This is the engine. Objects are made by placing them in the editor and their inputs and outputs are "
             "joined with wires, dragged from an output to an input.\n"
             "When several wires join two objects, values go into the left inputs first and leave by the left "
             "outputs first.");
}

void TopEngine::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN) snprintf(out, 2048, "Parameter %i", port);
}

bool TopEngine::kin(float value, unsigned port) {
    // Only an embedded engine takes values from outside.
    if (!embedded) return false;
    // Port 99 is not a patch input: it sets the number of audio inputs and outputs together, with
    // negative values taken as 0.
    if (port == 99) {
        int n = orv::toInt(value);
        if (n < 0) n = 0;
        ains = aouts = (unsigned)n;
        return false;
    }
    EngineObject* host = node(hostKPatchIn);
    // Without a KPatchIn object in the patch there is nowhere to deliver the value.
    if (!host) return false;
    // Called from a host: nothing may escape into it.
    try {
        bool more;
        {
            // The claim ends with this block, before the value travels on through the patch.
            BusyScope claim(*this, BUSY_CONTROL, hostKPatchIn);
            more = host->module->kin(value, port);
        }
        // The value is propagated only if the module's kin returned true.
        if (more) TrecurseC((unsigned short)hostKPatchIn);
    } catch (const char* text) {
        addError(text, hostKPatchIn);
    } catch (...) {
    }
    // Reached after an exception too, so a failed propagation cannot leave the control side marked
    // as busy.
    releaseBusy(BUSY_CONTROL);
    return true;
}

// Empties the patch but keeps the engine. Audio is stopped and the threads are paused before the
// first object goes, and a stand-alone engine stays paused on return.
void TopEngine::exitCleanup() {
    stopAudio();
    urlcacher.reset();
    pauseThreads();
    scheduleValid = false;
    for (int i = objects->size() - 1; i >= 0; i--) {
        EngineObject* n = objects->elementAt(i);
        if (!n) continue;
        // Wires are freed directly and not through DelWire, since both ends disappear and no count
        // or fan-out has to stay correct.
        objects->removeElementAt(i);
        if (n->kind == KIND_TABLE) tableObjectDeleted(n->module);
        if (n->kind == KIND_PLUGIN && dynamicslist.delModel(n->module)) n->module = nullptr;
        // Every wire ends at exactly one node: freed once, with its target.
        for (int w = 0; w < n->incoming.size(); w++) delete n->incoming.elementAt(w);
        delete n;
    }
    // The nodes are gone, so each list that still points at them must be emptied before a thread
    // runs again.
    audioSources.removeAll();
    controlSources.removeAll();
    devices.removeAll();
    {
        std::lock_guard<std::mutex> g(pushLock);
        pushList.removeAll();
    }
    readyList.removeAll();
    clearSchedule();
    // Clears all remembered object numbers, so that the host's values and audio are not directed
    // at deleted objects.
    summingObject = hostAudioIn = hostAudioOut = hostKPatchIn = audioInNumber = audioOutNumber = -1;
    // An embedded engine goes on serving its host.
    if (embedded) resumeThreads();
}
