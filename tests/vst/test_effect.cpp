// The VST effect over a recording model, the file-name rules, the editor's
// open command from the registry and the checks before the editor starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "GuiLinkThread.h"
#include "TopEngine.h"
#include "VstEngineEffect.h"
#include "VstMain.h"
#include "VstTestSupport.h"
#include "WinProcess.h"

namespace {

// Stands in for the engine model and logs what the effect passes to it: control values with their
// ports, sample rates and suspends. Its audio output is a constant, so a test can work out every
// processed sample. With `throwing` set, kin and aprocess throw before they record or write
// anything.
struct Recorder : Baseclass {
    std::vector<std::pair<unsigned, float>> kins_;
    std::vector<unsigned> rates;
    int suspends = 0;
    float outValue = 0.5f;
    bool throwing = false;
    // The effect takes its channel counts from here, and Shell passes `kins` on as the number of
    // parameters.
    Recorder() {
        ains = 2;
        aouts = 2;
        kins = 8;
    }
    bool kin(float v, unsigned port) override {
        if (throwing) throw "Recorder:: refused";
        kins_.push_back({port, v});
        return false;
    }
    void aprocess(const float** in, float** out) override {
        if (throwing) throw "Recorder:: refused";
        for (unsigned c = 0; c < aouts; c++)
            for (unsigned f = 0; f < buffersize; f++) out[c][f] = outValue;
    }
    void setsamplerate(unsigned r) override { rates.push_back(r); }
    void suspend() override { suspends++; }
    void tooltips(char* out, int kind, int port) override {
        if (kind == PORT_KIN) snprintf(out, 2048, "Gain %i", port);
    }
    // Searches from the newest entry back. A port that never got a value gives NAN, which equals
    // nothing, so a comparison with it fails and its absence has to be tested with isnan.
    float last(unsigned port) const {
        for (auto it = kins_.rbegin(); it != kins_.rend(); ++it)
            if (it->first == port) return it->second;
        return NAN;
    }
};

int wantMidiCalls = 0;
// Answers the version request with 2400 and everything else with 0. The counter is shared by all
// tests in this program, so a test that reads it sets it to 0 first.
intptr_t host(AEffect*, int32_t request, int32_t, intptr_t value, void*, float) {
    if (request == audioMasterWantMidi && value == 1) wantMidiCalls++;
    return request == audioMasterVersion ? 2400 : 0;
}

// Builds an effect over a Recorder and talks to it through the AEffect functions, as a host does.
// Shell deletes none of these objects itself; its destructor only sends effClose. The model
// pointer is therefore not to be used after that.
struct Shell {
    Recorder* model = new Recorder;
    VstEngineEffect* effect;
    AEffect* e;
    explicit Shell(bool instrument = false) {
        effect = new VstEngineEffect(host, (int32_t)model->kins, model, new GuiLinkThread(model), instrument);
        e = effect->getAeffect();
    }
    ~Shell() { e->dispatcher(e, effClose, 0, 0, nullptr, 0); }
    intptr_t ask(int32_t request, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return e->dispatcher(e, request, index, value, ptr, opt);
    }
};

// Sample buffers in the form a host hands over, an array of channel pointers. The pointers refer
// to the vectors in `data`, which must not be resized afterwards, and a copy would still point
// into the original.
struct HostBlocks {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    HostBlocks(int channels, int frames, float value) : data(channels, std::vector<float>(frames, value)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
    float** p() { return ptrs.data(); }
};

}  // namespace

// A 4, 6 or 8 before the extension sets the channels, and a small "i" after it or in its place
// makes an instrument; other characters, "3" and a capital "I" among them, leave the 2 channels of
// an effect. A name made of the digit or the "i" alone does not count, and the dot in "/a.b/" is
// not taken for an extension.
TEST(FileNameRules, ChannelsAndRoleFromTheCharactersBeforeTheExtension) {
    struct Case {
        const char* name;
        int channels;
        bool instrument;
    } cases[] = {
        {"/x/Orv2VST.dll", 2, false},  {"/x/Orv2VST4.dll", 4, false},  {"/x/Orv2VST6.so", 6, false},
        {"/x/Orv2VST8.so", 8, false},  {"/x/Orv2VSTx.dll", 2, false},  {"/x/Orv2VST3.dll", 2, false},
        {"/x/Orv2VSTi.dll", 2, true},  {"/x/Orv2VST6i.dll", 6, true},  {"/x/Orv2VST8i.so", 8, true},
        {"/x/Orv2VSTI.dll", 2, false}, {"8.so", 2, false},              {"i.so", 2, false},
        {"", 2, false},                {"/a.b/Orv2VST4", 4, false},
    };
    for (const Case& c : cases) {
        FileNameRules r = readFileNameRules(c.name);
        EXPECT_EQ(r.channels, c.channels) << c.name;
        EXPECT_EQ(r.instrument, c.instrument) << c.name;
    }
}

TEST(FileNameRules, CompanionEndsInTheLetterC) {
    char out[256];
    ASSERT_TRUE(companionPath("/p/Orv2VST8.dll", out, sizeof out));
    EXPECT_STREQ(out, "/p/Orv2VST8.dlc");
    ASSERT_TRUE(companionPath("Orv2VST.so", out, sizeof out));
    // A name without a folder gets "./" in front, so the result always has one.
    EXPECT_STREQ(out, "./Orv2VST.sc");
    EXPECT_FALSE(companionPath("", out, sizeof out));
    // The result needs 15 characters and its terminating zero, so it is refused for a buffer of 8
    // and not cut short.
    EXPECT_FALSE(companionPath("/p/Orv2VST8.dll", out, 8));
}

// Only "%1" together with its quotes is replaced, by VST and a space. This is why the second case
// ends up with two spaces before -x. An unquoted %1, a missing argument and a result longer than
// the buffer are all refused.
TEST(OpenCommand, QuotedDocumentArgumentBecomesVST) {
    TempFolder dir;
    struct Case {
        std::string registered;
        bool ok;
        std::string gui;
    } cases[] = {
        {"/opt/ed \"%1\"", true, "/opt/ed VST "},
        {"\"/opt/ed\" \"%1\" -x y", true, "\"/opt/ed\" VST  -x y"},
        {"/opt/ed %1", false, ""},
        {"/opt/ed", false, ""},
        {"", false, ""},
        {"/opt/ed \"%1\" " + std::string(300, 'a'), false, ""},  // longer than the buffer
    };
    for (const Case& c : cases) {
        setOpenCommand(dir, c.registered);
        char buffer[256];
        EXPECT_EQ(getGuiCommand(buffer, sizeof buffer), c.ok) << c.registered;
        if (c.ok) {
            EXPECT_EQ(std::string(buffer), c.gui);
        }
    }
    // Besides testing the lookup without a registry file, this keeps the setting from later tests.
    unsetenv("ORV_WIN32_REGISTRY");
    char buffer[256];
    EXPECT_FALSE(getOpenCommand(buffer, sizeof buffer));
}

TEST(OpenCommand, EditorIsStartedOnlyFromAnAbsoluteExecutable) {
    TempFolder dir;
    writeFile(dir / "plain.txt", "x");
    const std::string editor = ORV_FAKE_EDITOR;
    const std::string refused[] = {
        "vst_fake_editor VST",                      // a bare name would be searched on the PATH
        "./vst_fake_editor VST",                    // relative
        dir / "missing VST",                        // no such file
        dir / "plain.txt VST",                      // not executable
        dir.path + " VST",                          // a folder
        editor + " VST\n/bin/sh",                   // control character
        editor + " VST \\\"x",                      // backslash
        "\"" + editor + " VST",                     // open quote
        "   ",
    };
    for (const std::string& line : refused) EXPECT_EQ(startEditor(line.c_str()), nullptr) << line;

    // An accepted line: its words reach the editor exactly.
    std::string script = dir / "script", transcript = dir / "transcript";
    // With an empty script the fake editor writes its word and goes straight on to "DONE".
    writeFile(script, "");
    // The program is quoted and two spaces follow VST. Neither may change the words: the quotes
    // must go and no empty argument may appear, or the script and transcript paths would move.
    std::unique_ptr<Process> p(startEditor(("\"" + editor + "\" VST  " + script + " " + transcript).c_str()));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(waitForText(transcript, "DONE").find("word:VST|"), std::string::npos);
}

// The input, output and parameter counts come from the Recorder, while the four programs and the
// identifier are the shell's own. The instrument setting may change nothing but the synth flag.
TEST(VstEffect, DescriptorTakesTheModelsPortsAndTheShellsFlags) {
    for (bool instrument : {false, true}) {
        Shell s(instrument);
        EXPECT_EQ(s.e->magic, kEffectMagic);
        EXPECT_EQ(s.e->numPrograms, 4);
        EXPECT_EQ(s.e->numParams, 8);
        EXPECT_EQ(s.e->numInputs, 2);
        EXPECT_EQ(s.e->numOutputs, 2);
        EXPECT_EQ(s.e->uniqueID, ('O' << 24) | ('r' << 16) | ('v' << 8) | '!');
        EXPECT_EQ(s.e->flags, effFlagsCanMono | effFlagsCanReplacing | (instrument ? effFlagsIsSynth : 0));
    }
}

TEST(VstEffect, ParametersReachTheModelAndStayWithTheProgram) {
    Shell s;
    // Program 0 is sent at construction: eight zeros.
    ASSERT_EQ(s.model->kins_.size(), 8u);
    s.e->setParameter(s.e, 3, 0.5f);
    EXPECT_EQ(s.model->last(3), 0.5f);
    EXPECT_EQ(s.e->getParameter(s.e, 3), 0.5f);

    s.ask(effSetProgram, 0, 2);
    s.e->setParameter(s.e, 0, 0.7f);
    s.ask(effSetProgram, 0, 1);
    // Choosing a program sends its stored values to the model again. Program 1 was never changed,
    // so input 0 goes back from 0.7 to 0, and program 2 later restores 0.7.
    EXPECT_EQ(s.model->last(0), 0.0f);
    EXPECT_EQ(s.ask(effGetProgram), 1);
    s.ask(effSetProgram, 0, 2);
    EXPECT_EQ(s.model->last(0), 0.7f);
    s.ask(effSetProgram, 0, 4);  // refused before the effect
    EXPECT_EQ(s.ask(effGetProgram), 2);

    // Out of range: nothing stored, nothing sent, nothing read past the program.
    size_t sent = s.model->kins_.size();
    // Valid indexes are 0 to 7, so 8 is the first beyond the end and -1 the last before the start.
    s.e->setParameter(s.e, 8, 1.0f);
    s.e->setParameter(s.e, -1, 1.0f);
    EXPECT_EQ(s.model->kins_.size(), sent);
    EXPECT_EQ(s.e->getParameter(s.e, 40), 0.0f);
}

TEST(VstEffect, ProgramNamesLabelsDisplaysAndParameterNames) {
    Shell s;
    char text[256];
    s.ask(effGetProgramName, 0, 0, text);
    EXPECT_STREQ(text, "Default");
    for (int p = 1; p < 4; p++) {
        s.ask(effSetProgram, 0, p);
        s.ask(effGetProgramName, 0, 0, text);
        EXPECT_STREQ(text, "") << p;
    }
    std::string longName(40, 'n');
    // The loop above left program 3 selected, so that one gets the name. It is cut to 23
    // characters, which leaves room for the terminating zero in a field of 24.
    s.ask(effSetProgramName, 0, 0, (void*)longName.c_str());
    s.ask(effGetProgramName, 0, 0, text);
    EXPECT_EQ(std::string(text), std::string(23, 'n'));

    s.ask(effGetParamLabel, 0, 0, text);
    EXPECT_STREQ(text, " ");
    s.e->setParameter(s.e, 1, 0.25f);
    s.ask(effGetParamDisplay, 1, 0, text);
    EXPECT_STREQ(text, "0.25000");
    s.ask(effGetParamName, 2, 0, text);
    EXPECT_STREQ(text, "Gain 2");
    EXPECT_EQ(s.ask(effGetVu), 0);
}

TEST(VstEffect, EmbeddedEngineNamesItsParametersWithinTheInterfacesLength) {
    TopEngine* engine = new TopEngine(true, nullptr);
    VstEngineEffect* effect = new VstEngineEffect(host, 8, engine, new GuiLinkThread(engine), false);
    // Shell always builds a Recorder, so a test with a real engine sets up the effect itself and
    // must send effClose at its end.
    AEffect* e = effect->getAeffect();
    char text[64];
    e->dispatcher(e, effGetParamName, 3, 0, text, 0);
    EXPECT_STREQ(text, "Paramete");  // "Parameter 3", cut to eight characters
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

TEST(VstEffect, ReplacingAndAccumulatingProcessing) {
    Shell s;
    HostBlocks in(2, 64, 0.1f), out(2, 64, 0.25f);
    s.e->processReplacing(s.e, in.p(), out.p(), 64);
    EXPECT_EQ(s.model->buffersize, 64u);
    EXPECT_EQ(out.data[1][63], 0.5f);

    // process adds to what the buffer holds, while processReplacing overwrites it. From 0.25, the
    // first call makes 0.75 in frames 0 to 31; the second adds 0.5 to all 128, giving 1.25 in
    // frame 0 and 0.75 in frame 127. These values are exact in binary, so they can be compared for
    // equality.
    HostBlocks acc(2, 128, 0.25f);
    s.e->process(s.e, in.p(), acc.p(), 32);
    EXPECT_EQ(s.effect->scratchFrames, 32);
    EXPECT_EQ(acc.data[0][31], 0.75f);
    EXPECT_EQ(acc.data[0][32], 0.25f);  // beyond the block: untouched
    s.e->process(s.e, in.p(), acc.p(), 128);
    EXPECT_EQ(s.effect->scratchFrames, 128);
    EXPECT_EQ(acc.data[1][0], 1.25f);
    EXPECT_EQ(acc.data[1][127], 0.75f);
    // The scratch buffers grow to the longest block seen and are then kept. The same address after
    // a block of 16 shows that nothing was allocated again.
    float* kept = s.effect->scratch[0];
    s.e->process(s.e, in.p(), acc.p(), 16);
    EXPECT_EQ(s.effect->scratch[0], kept);  // a shorter block reuses the buffers
    EXPECT_EQ(s.effect->scratchFrames, 128);
}

TEST(VstEffect, NothingThrownReachesTheHost) {
    Shell s;
    s.model->throwing = true;
    HostBlocks in(2, 16, 0.1f), out(2, 16, 0.25f);
    s.e->processReplacing(s.e, in.p(), out.p(), 16);
    EXPECT_EQ(out.data[0][0], 0.0f);  // a failed block is silence
    s.e->setParameter(s.e, 0, 0.3f);
    // The value is kept for the program even though the model refused it.
    EXPECT_EQ(s.e->getParameter(s.e, 0), 0.3f);
    // The lock was released each time.
    std::thread other([&] { s.e->setParameter(s.e, 1, 0.1f); });
    other.join();
}

TEST(VstEffect, EmbeddedEngineBlockTooShortForItIsSilenceNotAnOverrun) {
    TopEngine* engine = new TopEngine(true, nullptr);
    VstEngineEffect* effect = new VstEngineEffect(host, 8, engine, new GuiLinkThread(engine), false);
    AEffect* e = effect->getAeffect();
    // The engine keeps its 512 frames for a block of 4: no pass over the host's buffers.
    HostBlocks in(2, 4, 0.1f), out(2, 4, 0.25f);
    // The output starts at 0.25, so zeros afterwards prove that silence was written and the block
    // was not just skipped.
    e->processReplacing(e, in.p(), out.p(), 4);
    for (int c = 0; c < 2; c++)
        for (int f = 0; f < 4; f++) EXPECT_EQ(out.data[c][f], 0.0f);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

TEST(VstEffect, SampleRateSuspendAndResume) {
    Shell s(true);
    // The effect keeps the fraction, but the model takes whole numbers and gets 48000.
    s.ask(effSetSampleRate, 0, 0, nullptr, 48000.7f);
    EXPECT_EQ(s.effect->sampleRate, 48000.7f);
    // Converting NAN or a negative number such as -5 to unsigned is undefined in C++, so these
    // must be stopped before the conversion.
    s.ask(effSetSampleRate, 0, 0, nullptr, NAN);
    s.ask(effSetSampleRate, 0, 0, nullptr, -5.0f);
    ASSERT_EQ(s.model->rates.size(), 1u);  // no integer rate in the last two
    EXPECT_EQ(s.model->rates[0], 48000u);
    s.ask(effMainsChanged, 0, 0);
    EXPECT_EQ(s.model->suspends, 1);
    wantMidiCalls = 0;
    // A value of 1 resumes and 0 suspends. On resuming, only an instrument asks the host for MIDI;
    // the plain effect below leaves the count at 1.
    s.ask(effMainsChanged, 0, 1);
    EXPECT_EQ(wantMidiCalls, 1);
    Shell effect;
    effect.ask(effMainsChanged, 0, 1);
    EXPECT_EQ(wantMidiCalls, 1);
}

TEST(VstEffect, MidiEventsReachInputHundredOnlyForAnInstrument) {
    VstMidiEvent note = {};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = (char)0x90;
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    note.midiData[3] = 55;
    VstEvent other = {};
    other.type = 6;  // not MIDI: skipped
    // VstEvents ends in an array whose real length is given by numEvents, so this struct repeats
    // its layout with room for two events.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[2];
    } list = {2, 0, {(VstEvent*)&note, &other}};
    VstEvents* events = reinterpret_cast<VstEvents*>(&list);

    Shell fx;
    char canDo[] = "receiveVstMidiEvent";
    EXPECT_EQ(fx.ask(effCanDo, 0, 0, canDo), -1);
    EXPECT_EQ(fx.ask(effProcessEvents, 0, 0, events), 0);
    // The Recorder has heard nothing on input 100: a plain effect drops the events and answers 0.
    EXPECT_TRUE(std::isnan(fx.model->last(100)));

    Shell inst(true);
    char canDo2[] = "receiveVstEvents", unknown[] = "sendVstEvents";
    EXPECT_EQ(inst.ask(effCanDo, 0, 0, canDo), 1);
    EXPECT_EQ(inst.ask(effCanDo, 0, 0, canDo2), 1);
    EXPECT_EQ(inst.ask(effCanDo, 0, 0, unknown), -1);
    EXPECT_EQ(inst.ask(effProcessEvents, 0, 0, events), 1);
    size_t sent = inst.model->kins_.size();
    // The MIDI bytes travel inside the float's four bytes and not as a number, so they are
    // compared after a memcpy. Only three belong to the message; the 55 in the fourth place must
    // arrive as 0.
    float v = inst.model->last(100);
    unsigned char bytes[4];
    memcpy(bytes, &v, 4);
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[1], 60);
    EXPECT_EQ(bytes[2], 100);
    EXPECT_EQ(bytes[3], 0);
    list.numEvents = 0;
    // An empty list still counts as handled, but sends nothing to the model.
    EXPECT_EQ(inst.ask(effProcessEvents, 0, 0, events), 1);
    EXPECT_EQ(inst.model->kins_.size(), sent);
}

TEST(VstEffect, VendorAndProductOnlyWhileTheLinkThreadRuns) {
    Shell s;
    char text[128] = "unchanged";
    EXPECT_EQ(s.ask(effGetVendorString, 0, 0, text), 0);
    EXPECT_EQ(s.ask(effGetProductString, 0, 0, text), 0);
    EXPECT_STREQ(text, "unchanged");
    // Only the flag is set and no thread is started. It is cleared again at the end, so that
    // effClose in Shell's destructor does not find a thread marked as running that never ran.
    s.effect->linkThread->running = true;  // as a started thread says
    EXPECT_EQ(s.ask(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Tarnhollow");
    EXPECT_EQ(s.ask(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Orv");
    s.effect->linkThread->running = false;
}

TEST(VstEffect, EntryPointsKeepThrowsFromTheHost) {
    // Throws both a string and an int, so the entry points pass only if they catch every type and
    // not just std::exception.
    struct Throwing : AudioEffect {
        Throwing() : AudioEffect(host, 1, 1) {}
        float getParameter(int32_t) override { throw "no"; }
        void processReplacing(float**, float**, int32_t) override { throw 1; }
        int32_t canDo(char*) override { throw "no"; }
    };
    AEffect* e = (new Throwing)->getAeffect();
    char text[] = "x";
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    // The override throws before it looks at the buffers, so null pointers will do here.
    e->processReplacing(e, nullptr, nullptr, 8);
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, text, 0), 0);
    // Closing must still work after the throws, and it is also the only release of the effect made
    // above.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
}
