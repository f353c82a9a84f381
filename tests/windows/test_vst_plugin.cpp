// Hosted VST 2 effects as objects: the project's test effects (built with
// their own parameter counts, channels, flags and identify answers, and
// logging every call) made by the Windows form's loader and driven as the
// engine drives an object.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EngineForm.h"
#include "PluginLoader.h"
#include "TopEngine.h"
#include "VstPlugin.h"
#include "win_test_support.h"
#include "vst_test_support.h"

namespace {

// Goes straight to VstPlugin::make with a path, without the loader. EXPECT can't end the calling
// test, so each caller asserts the pointer again before using it.
std::unique_ptr<VstPlugin> load(const std::string& name) {
    std::unique_ptr<VstPlugin> p(VstPlugin::make(effectPath(name).c_str()));
    EXPECT_NE(p, nullptr) << name;
    return p;
}

// Blocks of one size for an object's inputs and outputs.
struct Blocks {
    // ptrs holds the addresses of the inner vectors' storage, so data must not be resized once the
    // constructor has run.
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Blocks(size_t channels, size_t frames, float value = 0) : data(channels, std::vector<float>(frames, value)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
    // C++ does not convert float** to const float** implicitly; the cast only adds const. With
    // zero channels the array is empty and must not be read.
    const float** in() { return const_cast<const float**>(ptrs.data()); }
};

// The command is cut to 2047 characters and the reply is written over it in the same buffer. The
// buffer is static, so each call overwrites the last one; the returned string is a copy.
std::string talk(Baseclass& b, const std::string& command) {
    static char text[2048 + 14336];
    snprintf(text, 2048, "%s", command.c_str());
    return b.conversate(text) ? text : "<no reply>";
}

// The log from its first line that begins with `from`.
std::string logFrom(const std::string& name, const std::string& from) {
    // A missing line gives a marker text instead of an exception from substr, so the comparison
    // fails and shows what was not found.
    std::string log = effectLog(name);
    size_t at = log.find(from);
    return at == std::string::npos ? "<no " + from + ">" : log.substr(at);
}

}  // namespace

TEST(VstPlugin, PortsFollowTheEffect) {
    struct Case {
        const char* name;
        unsigned ains, aouts, kins;
        bool select;
        int midi;
    } cases[] = {
        {"te_gain3", 2, 2, 3, false, -1},    // one input per parameter
        {"te_gain12", 2, 2, 2, true, -1},    // select, value
        {"te_synth12", 0, 2, 3, true, 2},    // select, value, midiMessage
        {"te_none", 1, 1, 0, false, -1},     // no parameters, no inputs
        {"te_wide12", 12, 12, 1, false, -1}, // the engine cuts to 9 later
    };
    // One and three parameters get an input each; twelve get the select and value pair. A MIDI
    // input comes after those, hence index 2 for the synth, and -1 means there is none. The
    // control output exists for every effect because the engine's polling of it drives the
    // effect's idle call.
    for (const Case& c : cases) {
        auto p = load(c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ains, c.ains) << c.name;
        EXPECT_EQ(p->aouts, c.aouts) << c.name;
        EXPECT_EQ(p->kins, c.kins) << c.name;
        EXPECT_EQ(p->kouts, 1u) << c.name;
        EXPECT_EQ(p->selectMode, c.select) << c.name;
        EXPECT_EQ(p->midiInput, c.midi) << c.name;
        EXPECT_FALSE(p->isA_Osc());
        EXPECT_TRUE(p->isK_Osc());
        float v = 0;
        EXPECT_FALSE(p->kout(v, 0)) << "the control output never sends";
    }
}

TEST(VstPlugin, StartUpCallsComeInTheirOrderAndTheNameIsCut) {
    // The log is compared as a whole, so it has to be empty before the effect is loaded. The rate
    // and block size in it are the shared defaults, which a test that changes them must put back.
    clearEffectLog("te_gain3");
    auto p = load("te_gain3");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(effectLog("te_gain3"),
              "entry\nidentify\nsetProgram 0\nopen\nsampleRate 44100\nblockSize 512\nproduct\nvendor\n");
    EXPECT_STREQ(p->fileName, "te_gain3.so");
    // "<vendor> - <product>", cut to the 63 characters the record holds.
    EXPECT_EQ(std::string(p->displayName),
              std::string("Orv tests, a vendor whose name runs on well past the sixty-four characters of the interface - "
                          "Test effect")
                  .substr(0, 63));
    EXPECT_EQ(p->scratchFrames(), 512u);
}

TEST(VstPlugin, AnEffectThatDoesNotIdentifyIsClosedBeforeItsLibraryGoes) {
    // The log is read through the library, so this extra reference keeps it mapped after make()
    // has released its own. Without it the closing call could not be seen.
    void* keep = dlopen(effectPath("te_badid").c_str(), RTLD_NOW);  // for its log
    ASSERT_NE(keep, nullptr);
    clearEffectLog("te_badid");
    EXPECT_EQ(VstPlugin::make(effectPath("te_badid").c_str()), nullptr);
    EXPECT_EQ(effectLog("te_badid"), "entry\nidentify\nclose\n");
    dlclose(keep);
    // With the test's reference gone, a library that is still loaded would mean that make() had
    // kept one.
    EXPECT_FALSE(libraryLoaded(effectPath("te_badid")));
}

TEST(VstPlugin, LibrariesThatAreNoEffectGiveNoObjectAndAreUnloaded) {
    for (const char* name : {"te_badid", "te_noentry", "te_null", "te_absent"}) {
        EXPECT_EQ(VstPlugin::make(effectPath(name).c_str()), nullptr) << name;
        EXPECT_FALSE(libraryLoaded(effectPath(name))) << name;
        // Through the loader: no object, no slot.
        char type[64];
        snprintf(type, sizeof type, "%s", name);
        EXPECT_EQ(giveobject_plugin(type, (char*)"."), nullptr) << name;
        EXPECT_FALSE(libraryLoaded(effectPath(name))) << name;
        EXPECT_EQ(dynamicslist.slotsInUse(), 0) << name;
    }
}

TEST(VstPlugin, TheLoaderFindsBothEntriesAndKeepsNoSlot) {
    for (const char* name : {"te_gain3", "te_vpm"}) {  // "main"; "VSTPluginMain" only
        char type[64];
        snprintf(type, sizeof type, "%s", name);
        Baseclass* b = giveobject_plugin(type, (char*)".");
        ASSERT_NE(b, nullptr) << name;
        EXPECT_NE(dynamic_cast<VstPlugin*>(b), nullptr);
        // The slot count is zero even while the object lives: the object holds its library itself,
        // and deleting it is what unloads the library.
        EXPECT_EQ(dynamicslist.slotsInUse(), 0);
        EXPECT_EQ(formPluginKind(b), KIND_ORDINARY);
        delalways(b);
        EXPECT_FALSE(libraryLoaded(effectPath(name))) << name;
    }
    char editor[] = "te_editor";
    Baseclass* e = giveobject_plugin(editor, (char*)".");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(formPluginKind(e), KIND_VSTEDITOR);
    delalways(e);
    // Type names never become paths.
    for (const char* name : {"plugins/te_gain3", "../bin/plugins/te_gain3", ".te_gain3"}) {
        // A slash anywhere or a dot in front is enough for a refusal, even where the path would
        // lead to an effect that exists.
        char type[64];
        snprintf(type, sizeof type, "%s", name);
        EXPECT_EQ(giveobject_plugin(type, (char*)"."), nullptr) << name;
    }
}

TEST(VstPlugin, ParameterInputsInDirectAndSelectMode) {
    auto direct = load("te_gain3");
    ASSERT_NE(direct, nullptr);
    EXPECT_FALSE(direct->kin(0.25f, 1));
    // Read from the effect itself, so the check does not depend on what the object remembers.
    EXPECT_EQ(direct->effect->getParameter(direct->effect, 1), 0.25f);
    EXPECT_EQ(thrown([&] { direct->kin(1.5f, 2); }), "te_gain3.so:: input 2: all parameters are in the range 0...1");
    EXPECT_EQ(thrown([&] { direct->kin(-0.1f, 0); }), "te_gain3.so:: input 0: all parameters are in the range 0...1");
    // Every comparison with NaN is false, so the range check has to be written so that NaN fails
    // it.
    EXPECT_EQ(thrown([&] { direct->kin(NAN, 0); }), "te_gain3.so:: input 0: all parameters are in the range 0...1");
    EXPECT_EQ(direct->effect->getParameter(direct->effect, 2), 0.5f) << "a refused value sets nothing";
    EXPECT_EQ(direct->effect->getParameter(direct->effect, 0), 0.5f);
    EXPECT_FALSE(direct->kin(0.75f, 7)) << "no such input";

    auto select = load("te_gain12");
    ASSERT_NE(select, nullptr);
    // The number is cut, not rounded: 7.9 selects parameter 7. The selection stays until a valid
    // one replaces it, so the refused 12 and -1 below leave it at 7.
    EXPECT_FALSE(select->kin(7.9f, 0));
    EXPECT_EQ(select->selected, 7);
    EXPECT_FALSE(select->kin(0.75f, 1));
    EXPECT_EQ(select->effect->getParameter(select->effect, 7), 0.75f);
    EXPECT_EQ(thrown([&] { select->kin(12, 0); }),
              "te_gain12.so:: 1st input: parameter nr. 12 does not exist. Select this object and press F1 to see a full "
              "list of parameters");
    EXPECT_EQ(thrown([&] { select->kin(-1, 0); }),
              "te_gain12.so:: 1st input: parameter nr. -1 does not exist. Select this object and press F1 to see a full "
              "list of parameters");
    EXPECT_EQ(select->selected, 7);
    // In select mode the message counts inputs from one, so index 1 is "input 2". In direct mode
    // it gives the index itself, which is also the parameter's number.
    EXPECT_EQ(thrown([&] { select->kin(1.5f, 1); }), "te_gain12.so:: input 2: all parameters are in the range 0...1");
    EXPECT_EQ(select->effect->getParameter(select->effect, 7), 0.75f);
}

TEST(VstPlugin, SetGetAndD) {
    auto p = load("te_gain3");
    ASSERT_NE(p, nullptr);
    // The words go to the parameters in order from number 0. "D" answers in the same form, so its
    // reply can be sent back as a command to restore the values.
    EXPECT_EQ(talk(*p, "set 0 0.5 1"), "<no reply>");
    EXPECT_EQ(talk(*p, "D"), "set 0 0.5 1");
    EXPECT_EQ(talk(*p, "get 1"), " 0.5");
    EXPECT_EQ(talk(*p, "get 2"), " 1");
    EXPECT_EQ(thrown([&] { talk(*p, "get 3"); }),
              "te_gain3.so:: get: parameter nr. 3 does not exist. Select this object and press F1 to see a full list of "
              "parameters");
    // Without a number the message shows "?" in its place.
    EXPECT_EQ(thrown([&] { talk(*p, "get"); }).find("te_gain3.so:: get: parameter nr. ?"), 0u);
    // Words beyond the parameters are left; no range check.
    talk(*p, "set 0.25 2 0.125 0.9 0.9");
    EXPECT_EQ(talk(*p, "D"), "set 0.25 2 0.125");
    // Words are applied one by one, without undoing: 0.5 reaches parameter 0, then "x" stops the
    // command, and parameters 1 and 2 keep 2 and 0.125.
    EXPECT_EQ(thrown([&] { talk(*p, "set 0.5 x 0.5"); }),
              "te_gain3.so:: set: word 2 is not a number; the parameters before it are set.");
    EXPECT_EQ(talk(*p, "D"), "set 0.5 2 0.125");
    EXPECT_EQ(talk(*p, "_UP"), "<no reply>");

    auto none = load("te_none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(talk(*none, "set 0.5"), "<no reply>");
    EXPECT_EQ(talk(*none, "D"), "set");
}

TEST(VstPlugin, RepliesAndHelpStayWithinTheReplyBuffer) {
    auto p = load("te_many");  // 600 parameters
    ASSERT_NE(p, nullptr);
    // In full the reply would take 3 + 600 * 4 = 2403 characters. The lower bound shows that the
    // space is used nearly to its end, the upper one that the text stops before 2047.
    std::string d = talk(*p, "D");
    EXPECT_EQ(d.find("set 0.5 0.5"), 0u);
    EXPECT_GT(d.size(), 2035u);
    EXPECT_LT(d.size(), 2047u);
    char help[2048 + 14336];
    memset(help, 0, sizeof help);
    p->helptext(help);
    std::string h = help;
    EXPECT_LT(h.size(), 2047u);
    EXPECT_EQ(h.find("This object is a VST plugin.\nProduct: Test effect\nVendor: "), 0u);
    EXPECT_NE(h.find("\n0: paramete label0\n1: paramete label1\n"), std::string::npos);
    // Help that runs out of space ends with a line that counts the parameters left out.
    EXPECT_NE(h.find(" more, up to nr. 599.\n"), std::string::npos);
}

// Effects write names and labels longer than the interface allows; they
// are shown cut to 8 and 6 characters (the address sanitizer run shows that
// nothing is written past the buffers).
TEST(VstPlugin, NamesAndLabelsAreCutForHelpAndTooltips) {
    auto direct = load("te_gain3");
    ASSERT_NE(direct, nullptr);
    char text[2048];
    direct->tooltips(text, PORT_KIN, 1);
    // "paramete" is the name cut to 8 characters and "label1" the label cut to 6.
    EXPECT_STREQ(text, "paramete label1");
    direct->tooltips(text, PORT_KOUT, 0);
    EXPECT_STREQ(text, "");
    char help[2048 + 14336];
    direct->helptext(help);
    EXPECT_NE(std::string(help).find("Control input x sets parameter x (list below). The value range is 0.0...1.0.\n\n"
                                     "Parameters:\n0: paramete label0\n1: paramete label1\n2: paramete label2\n"),
              std::string::npos)
        << help;

    auto synth = load("te_synth12");
    ASSERT_NE(synth, nullptr);
    // In select mode the inputs don't belong to single parameters, so they have fixed texts
    // instead of the effect's names.
    const char* expected[] = {"select parameter", "parameter value", "midiMessage input"};
    for (int port = 0; port < 3; port++) {
        synth->tooltips(text, PORT_KIN, port);
        EXPECT_STREQ(text, expected[port]);
    }
    synth->helptext(help);
    EXPECT_EQ(std::string(help).find("This object is a VST Instrument."), 0u);
    EXPECT_NE(std::string(help).find("Control input 2 takes midiMessages"), std::string::npos);
}

TEST(VstPlugin, ReplacingProcessingAndAnOutputThatIsAnInput) {
    auto p = load("te_gain3");  // out o = in o + 0.5 in o+1 at parameter 0 = 0.5
    ASSERT_NE(p, nullptr);
    Blocks in(2, 512), out(2, 512);
    for (int f = 0; f < 512; f++) {
        in.data[0][f] = 0.25f;
        in.data[1][f] = -0.5f;
    }
    p->aprocess(in.in(), out.ptrs.data());
    // Output 0 is 0.25 + 0.5 * -0.5 = 0. For output 1 the next input wraps round to input 0: -0.5
    // + 0.5 * 0.25 = -0.375.
    EXPECT_FLOAT_EQ(out.data[0][100], 0.25f - 0.25f);
    EXPECT_FLOAT_EQ(out.data[1][100], -0.5f + 0.125f);

    // The engine computes in place: output 0 is input 0's block. The effect
    // still reads input 0 as it was when it computes output 1.
    float* shared = in.ptrs[0];
    // If the effect wrote straight into the shared block, input 0 would already be 0 when output 1
    // is computed, and the result would be -0.5 instead of -0.375.
    float* outputs[2] = {shared, out.ptrs[1]};
    p->aprocess(in.in(), outputs);
    EXPECT_FLOAT_EQ(shared[7], 0.0f);
    EXPECT_FLOAT_EQ(out.data[1][7], -0.5f + 0.125f);
}

TEST(VstPlugin, AccumulatingEffectsWriteOnlyTheirOwnSound) {
    auto withInputs = load("te_accum");
    ASSERT_NE(withInputs, nullptr);
    // The outputs start at 7 to show leftovers: an accumulating effect adds to what it finds, so
    // without zeroed blocks the result would be 7.375 instead of 0.375.
    Blocks in(2, 512, 0.25f), out(2, 512, 7.0f);
    withInputs->aprocess(in.in(), out.ptrs.data());
    EXPECT_FLOAT_EQ(out.data[0][3], 0.25f + 0.125f);
    EXPECT_FLOAT_EQ(out.data[1][511], 0.25f + 0.125f);
    // In place as well.
    float* outputs[2] = {in.ptrs[0], in.ptrs[1]};
    withInputs->aprocess(in.in(), outputs);
    EXPECT_FLOAT_EQ(in.data[0][3], 0.375f);
    EXPECT_NE(logFrom("te_accum", "mains 1").find("mains 1\naccumulate 512\n"), std::string::npos);

    auto source = load("te_source");  // no inputs: adds 0.25 to zeroed outputs
    ASSERT_NE(source, nullptr);
    Blocks none(0, 512), one(1, 512, 7.0f);
    source->aprocess(none.in(), one.ptrs.data());
    EXPECT_FLOAT_EQ(one.data[0][0], 0.25f);
    EXPECT_FLOAT_EQ(one.data[0][511], 0.25f);
}

// The engine hands at most nine blocks each way; an effect with twelve gets
// arrays of twelve, the extra inputs silent and the extra outputs its own.
TEST(VstPlugin, MoreThanNineChannelsGetArraysOfTheirFullCount) {
    auto p = load("te_wide12");
    ASSERT_NE(p, nullptr);
    // Only the object's counts are lowered; the effect itself still reads and writes twelve
    // channels.
    p->ains = 9;  // as the engine cuts them
    p->aouts = 9;
    Blocks in(9, 512), out(9, 512);
    for (int c = 0; c < 9; c++)
        for (int f = 0; f < 512; f++) in.data[c][f] = 0.01f * (float)(c + 1);
    // ptrs was filled by push_back and may have spare room behind its nine entries. These copies
    // are made at their exact size, so that a memory checker can notice a read of a tenth pointer.
    std::vector<const float*> inputs(in.ptrs.begin(), in.ptrs.end());  // exactly nine
    std::vector<float*> outputs(out.ptrs.begin(), out.ptrs.end());
    p->aprocess(inputs.data(), outputs.data());
    for (int c = 0; c < 8; c++) EXPECT_FLOAT_EQ(out.data[c][9], 0.01f * (c + 1) + 0.005f * (c + 2)) << c;
    // Channel 8 adds half of the next input, which is past the nine supplied: 0.09 + 0.5 * 0 =
    // 0.09.
    EXPECT_FLOAT_EQ(out.data[8][9], 0.09f) << "input 9 is silence";
}

TEST(VstPlugin, SuspendSwitchesProcessingOffAndTheNextBlockOn) {
    auto p = load("te_gain3");
    ASSERT_NE(p, nullptr);
    clearEffectLog("te_gain3");
    Blocks in(2, 512), out(2, 512);
    p->aprocess(in.in(), out.ptrs.data());
    p->aprocess(in.in(), out.ptrs.data());
    p->suspend();
    EXPECT_FALSE(p->processing);
    p->aprocess(in.in(), out.ptrs.data());
    // The first two blocks share one "process" line because the log leaves out a repeat. "mains 1"
    // comes only with the first block and the one after suspend(), not with every block.
    EXPECT_EQ(effectLog("te_gain3"), "mains 1\nprocess 512\nmains 0\nmains 1\nprocess 512\n");
}

// Rate and block size never reach an effect that processes: it is switched
// off first and on again by the next block. The scratch blocks follow the
// block size.
TEST(VstPlugin, RateAndBlockSizeReachTheEffectWithProcessingOff) {
    auto p = load("te_accum");
    ASSERT_NE(p, nullptr);
    clearEffectLog("te_accum");
    Blocks in(2, 512, 0.25f), out(2, 512);
    p->aprocess(in.in(), out.ptrs.data());
    p->setsamplerate(48000);
    EXPECT_EQ(vstSampleRate.load(), 48000.0f);
    // Processing is already off after the rate change, so no second "mains 0" is logged. The later
    // change to 1024 follows a block and does switch it off.
    p->setbuffersize(64);
    EXPECT_EQ(vstBlockSize.load(), 64);
    EXPECT_EQ(p->scratchFrames(), 64u);
    Blocks small(2, 64, 0.25f), smallOut(2, 64, 3.0f);
    p->aprocess(small.in(), smallOut.ptrs.data());
    EXPECT_FLOAT_EQ(smallOut.data[1][63], 0.375f);
    p->setbuffersize(1024);
    EXPECT_EQ(p->scratchFrames(), 1024u);
    EXPECT_EQ(effectLog("te_accum"),
              "mains 1\naccumulate 512\nmains 0\nsampleRate 48000\nblockSize 64\nmains 1\naccumulate 64\nmains 0\n"
              "blockSize 1024\n");
    // Rate and block size are kept in globals that outlive this object, and other tests expect
    // 44100 and 512.
    p->setsamplerate(44100);
    p->setbuffersize(512);
}

TEST(VstPlugin, AMidiMessageReachesTheInstrumentBeforeItsBlock) {
    auto p = load("te_synth12");
    ASSERT_NE(p, nullptr);
    clearEffectLog("te_synth12");
    Blocks none(0, 512), out(2, 512);
    // kin() only queues the message; aprocess() hands it over just before the effect computes. 69
    // is 0x45 and 127 is 0x7f, as in the event's bytes "90 45 7f 00".
    EXPECT_FALSE(p->kin(midiValue(0x90, 69, 127), 2));
    EXPECT_EQ(effectLog("te_synth12"), "") << "nothing before the audio block";
    p->aprocess(none.in(), out.ptrs.data());
    EXPECT_EQ(effectLog("te_synth12"), "mains 1\nevent type=1 size=24 delta=0 90 45 7f 00\nprocess 512\n");
    float peak = 0;
    for (float v : out.data[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    p->kin(midiValue(0x80, 69, 0), 2);
    p->aprocess(none.in(), out.ptrs.data());
    // After the note-off the output must be exactly zero, not merely quiet.
    for (float v : out.data[1]) ASSERT_EQ(v, 0.0f);
    // Messages that wait for a block go together, in order.
    clearEffectLog("te_synth12");
    p->kin(midiValue(0xB0, 7, 100), 2);
    p->kin(midiValue(0xC0, 5, 0), 2);
    p->aprocess(none.in(), out.ptrs.data());
    EXPECT_EQ(effectLog("te_synth12"),
              "event type=1 size=24 delta=0 b0 07 64 00\nevent type=1 size=24 delta=0 c0 05 00 00\n");
    // A queue that no block empties refuses more.
    for (int i = 0; i < VstPlugin::MIDI_QUEUE; i++) p->kin(midiValue(0x90, 60, 1), 2);
    EXPECT_EQ(thrown([&] { p->kin(midiValue(0x90, 60, 1), 2); }),
              "te_synth12.so:: MIDI input: 256 messages are waiting for the next audio block already; this one is "
              "dropped.");
}

TEST(VstPlugin, TheControlOutputIdlesTheEffectEvery32ndCall) {
    auto p = load("te_gain3");
    ASSERT_NE(p, nullptr);
    clearEffectLog("te_gain3");
    float v;
    // Calls are counted, not timed: 31 leave the log empty and the next one brings the idle call.
    for (int i = 0; i < 31; i++) p->kout(v, 0);
    EXPECT_EQ(effectLog("te_gain3"), "");
    p->kout(v, 0);
    EXPECT_EQ(effectLog("te_gain3"), "idle\n");
    for (int i = 0; i < 32; i++) p->kout(v, 0);
    EXPECT_EQ(effectLog("te_gain3"), "idle\n") << "a repeated line is logged once";
}

TEST(VstPlugin, HostCallbackAnswers) {
    // The effect pointer is null because an effect may call its host from its entry function,
    // before its own record exists. Rate and block size answer 0 here; the effect is given both by
    // calls at start-up.
    EXPECT_EQ(VstPlugin::hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0), 2);
    for (int32_t op : {(int32_t)audioMasterIdle, (int32_t)audioMasterGetSampleRate, (int32_t)audioMasterGetBlockSize, 7, 99})
        EXPECT_EQ(VstPlugin::hostCallback(nullptr, op, 0, 0, nullptr, 0), 0) << op;
}

TEST(VstPlugin, DeletingClosesTheEffectAndUnloadsItsLibrary) {
    auto p = load("te_gain3");
    ASSERT_NE(p, nullptr);
    Blocks in(2, 512), out(2, 512);
    // A processed block leaves processing on, so that the deletion has something to switch off
    // before it closes the effect.
    p->aprocess(in.in(), out.ptrs.data());
    clearEffectLog("te_gain3");
    // The library stays mapped for this check only while the log is read.
    void* keep = dlopen(effectPath("te_gain3").c_str(), RTLD_NOW | RTLD_NOLOAD);
    p.reset();
    EXPECT_EQ(effectLog("te_gain3"), "mains 0\nclose\n");
    dlclose(keep);
    // This holds only after dlclose(keep), since the test's own reference would otherwise keep the
    // library loaded.
    EXPECT_FALSE(libraryLoaded(effectPath("te_gain3")));
}

// Through the engine: a hosted effect with an editor answers "_newobb" in
// its "ov:" form; a refused library gives the engine's text.
TEST(VstPluginEngine, NodeKindsAndRefusal) {
    TopEngine e(false, ".");
    char buffer[2048];
    // Command and reply share one buffer, so the reply is copied out before the next command
    // overwrites it.
    auto ask = [&](const char* command) {
        snprintf(buffer, sizeof buffer, "%s", command);
        e.conversate(buffer);
        return std::string(buffer);
    };
    EXPECT_EQ(ask("_newobb>>te_editor"), "ov:@@A? 0");
    EXPECT_EQ(ask("_newobb>>te_gain3"), "ok:@@A? 1");
    EXPECT_EQ(ask("_newobj=te_badid"), "_Can't add new object: object does not exist or plugin not found.");
    // The refused effect used up no number, so this object is 2. It is made in spite of its twelve
    // outputs; the complaint comes separately through "_geterror", with the object's number at the
    // end.
    EXPECT_EQ(ask("_newobj=te_wide12"), "ok:2");
    EXPECT_EQ(ask("_geterror"), "Plugin error: number of aouts greater than 9!!,2");
    EXPECT_EQ(ask("_delobj=0"), "ok");
    EXPECT_EQ(ask("_delobj=1"), "ok");
    EXPECT_FALSE(libraryLoaded(effectPath("te_gain3")));
}
