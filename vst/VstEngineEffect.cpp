/*
 * Passes a host's parameters, audio and MIDI events to one model. A parameter goes to the model
 * and into the current program, and the host's reads are answered from that program, not from the
 * model. Both audio calls go through runModel: processReplacing leaves the result in the host's
 * buffers, while process uses scratch to add it to what they held. The channel count is read from
 * the model each time, so the model must outlive every use of scratch.
 */
#include "VstEngineEffect.h"

#include <cstring>
#include <new>

#include "ObjectHelpers.h"
#include "PluginLoader.h"

namespace {

// Runs one call into the model; a throw ends it and is dropped, as the
// host has no way to hear of it.
template <class Call>
bool guarded(Call call) {
    try {
        call();
        return true;
    } catch (...) {
        // Only runModel uses this result, to have its caller silence the block; the other callers
        // ignore it.
        return false;
    }
}

}  // namespace

VstEngineEffect::VstEngineEffect(audioMasterCallback host, int32_t parameterCount, Baseclass* m, GuiLinkThread* link,
                                 bool isInstrument)
    : AudioEffect(host, PROGRAMS, parameterCount), model(m), linkThread(link), instrument(isInstrument) {
    unsigned outs = outputCount();
    // The entries start as null, so process and the destructor can delete them before any buffer
    // was allocated.
    scratch = new float*[outs > 0 ? outs : 1]();
    programs = new VstProgram[PROGRAMS];
    // The programs must exist by now, because setProgram reads their values, which all start at 0.
    dispatcher(effSetProgram, 0, 0, nullptr, 0);
    vstStrncpy(programs[curProgram].name, "Default", kVstMaxProgNameLen - 1);

    setNumInputs((int32_t)model->ains);
    setNumOutputs((int32_t)model->aouts);
    canMono();
    canProcessReplacing();
    hasVu(false);
    isSynth(instrument);
    setUniqueID(UNIQUE_ID);
}

VstEngineEffect::~VstEngineEffect() {
    unsigned outs = outputCount();
    // This loop needs the count from the model, so it runs before the model is deleted.
    for (unsigned c = 0; c < outs; c++) delete[] scratch[c];
    delete[] scratch;
    delete linkThread;  // ends the editor and the thread first
    // An exception leaving a destructor would end the host's process, so a throw is dropped here
    // too.
    guarded([&] { delalways(model); });
    delete[] programs;
}

unsigned VstEngineEffect::outputCount() const { return model->aouts; }

void VstEngineEffect::setParameter(int32_t index, float value) {
    if (index < 0 || index >= numParams) return;
    {
        ModelLock held(linkThread);
        guarded([&] { model->kin(value, (unsigned)index); });
    }
    // The value is kept even if the model threw. An index of 9 or more reaches the model but is
    // not stored, and getParameter gives 0 for it.
    if (index < VstProgram::VALUES) programs[curProgram].values[index] = value;
}

float VstEngineEffect::getParameter(int32_t index) {
    if (index < 0 || index >= VstProgram::VALUES) return 0;
    return programs[curProgram].values[index];
}

void VstEngineEffect::silence(float** outputs, int32_t frames) {
    if (!outputs) return;
    for (unsigned c = 0; c < outputCount(); c++)
        if (outputs[c]) memset(outputs[c], 0, sizeof(float) * (size_t)frames);
}

bool VstEngineEffect::runModel(float** inputs, float** outputs, int32_t frames) {
    // One hold covers both calls, so no editor command can change the block size between them.
    ModelLock held(linkThread);
    bool ok = guarded([&] { model->setbuffersize((unsigned)frames); });
    // A model that kept another block size would read and write past the
    // host's buffers.
    if (!ok || model->buffersize != (unsigned)frames) return false;
    return guarded([&] { model->aprocess(const_cast<const float**>(inputs), outputs); });
}

void VstEngineEffect::processReplacing(float** inputs, float** outputs, int32_t frames) {
    if (frames <= 0) return;
    if (!runModel(inputs, outputs, frames)) silence(outputs, frames);
}

void VstEngineEffect::process(float** inputs, float** outputs, int32_t frames) {
    if (frames <= 0 || !outputs) return;
    unsigned outs = outputCount();
    // The buffers only grow: after a block of 512 frames, one of 256 reuses them.
    if (frames > scratchFrames) {
        for (unsigned c = 0; c < outs; c++) {
            delete[] scratch[c];
            scratch[c] = new (std::nothrow) float[(size_t)frames];
        }
        scratchFrames = frames;
        // One failed allocation resets the size to 0, so the next call tries all channels again.
        for (unsigned c = 0; c < outs; c++)
            if (!scratch[c]) scratchFrames = 0;
        if (scratchFrames == 0) return;  // no room to keep the host's samples: they stay as they were
    }
    for (unsigned c = 0; c < outs; c++) memcpy(scratch[c], outputs[c], sizeof(float) * (size_t)frames);
    if (!runModel(inputs, outputs, frames)) silence(outputs, frames);
    // A host sample of 0.5 and a model sample of 0.25 give 0.75. After a failure the silenced
    // output is 0, so the host gets its 0.5 back.
    for (unsigned c = 0; c < outs; c++)
        for (int32_t f = 0; f < frames; f++) outputs[c][f] += scratch[c][f];
}

void VstEngineEffect::setProgram(int32_t program) {
    if (program < 0 || program >= PROGRAMS) return;
    // The switch comes before the loop, as setParameter stores into the current program and would
    // otherwise overwrite the old one's values.
    curProgram = program;
    int32_t n = numParams < VstProgram::VALUES ? numParams : VstProgram::VALUES;
    for (int32_t i = 0; i < n; i++) setParameter(i, programs[curProgram].values[i]);
}

void VstEngineEffect::setProgramName(char* name) {
    vstStrncpy(programs[curProgram].name, name, kVstMaxProgNameLen - 1);
}

void VstEngineEffect::getProgramName(char* name) { strcpy(name, programs[curProgram].name); }

void VstEngineEffect::getParameterLabel(int32_t index, char* label) { strcpy(label, " "); }

void VstEngineEffect::getParameterDisplay(int32_t index, char* text) {
    float v = index >= 0 && index < VstProgram::VALUES ? programs[curProgram].values[index] : 0.0f;
    float2string(v, text, kVstMaxParamStrLen);
}

void VstEngineEffect::getParameterName(int32_t index, char* text) {
    // The engine's texts may take the whole protocol buffer.
    char name[2048] = {0};
    {
        ModelLock held(linkThread);
        guarded([&] { model->tooltips(name, PORT_KIN, index); });
    }
    // Ends the text even if the model filled the whole buffer.
    name[sizeof name - 1] = 0;
    vstStrncpy(text, name, kVstMaxParamStrLen);
}

void VstEngineEffect::setSampleRate(float rate) {
    // The host's rate is recorded even when the model is not given it.
    sampleRate = rate;
    int r = orv::toInt(rate);
    if (r <= 0) return;  // no rate the model could take
    ModelLock held(linkThread);
    guarded([&] { model->setsamplerate((unsigned)r); });
}

void VstEngineEffect::suspend() {
    ModelLock held(linkThread);
    guarded([&] { model->suspend(); });
}

void VstEngineEffect::resume() {
    if (instrument) wantEvents(1);
}

int32_t VstEngineEffect::processEvents(VstEvents* events) {
    if (!instrument) return 0;
    for (int32_t i = 0; i < events->numEvents; i++) {
        VstEvent* e = events->events[i];
        if (!e || e->type != kVstMidiType) continue;
        // The cast is valid only after the type check above, since other event types have another
        // layout.
        const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
        unsigned char bytes[4] = {(unsigned char)m->midiData[0], (unsigned char)m->midiData[1],
                                  (unsigned char)m->midiData[2], 0};
        // The bytes are copied, not converted: 0x90, 0x3C, 0x64 lie in the float's memory as they
        // are, so the model must read its bits, not its number.
        memcpy(&midiValue, bytes, sizeof bytes);
        ModelLock held(linkThread);
        guarded([&] { model->kin(midiValue, 100); });
    }
    return 1;
}

bool VstEngineEffect::getVendorString(char* text) {
    // Without a running link thread the host gets false and its text stays untouched.
    if (!linkThread || !linkThread->running) return false;
    vstStrncpy(text, "Tarnhollow", kVstMaxVendorStrLen - 1);
    return true;
}

bool VstEngineEffect::getProductString(char* text) {
    if (!linkThread || !linkThread->running) return false;
    vstStrncpy(text, "Orv", kVstMaxProductStrLen - 1);
    return true;
}

int32_t VstEngineEffect::canDo(char* text) {
    if (strcmp(text, "receiveVstEvents") == 0 || strcmp(text, "receiveVstMidiEvent") == 0)
        return instrument ? 1 : -1;
    // An unknown question gets the same firm no as an effect's question about MIDI.
    return -1;
}
