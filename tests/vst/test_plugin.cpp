// Orv2VST as a host loads it: copies of the library under the names that
// choose its layout, the editor started from the registered open command
// and a patch built through the link thread, a companion model beside it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <vector>

#include "TestHost.h"
#include "VstTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A copy of the plug-in under `name` in the folder, with an editor script;
// each copy loads as a library of its own.
struct Installed {
    TempFolder dir;
    std::string library, script, transcript;
    Vst2TestHost host;
    explicit Installed(const std::string& name, const std::vector<std::string>& commands = {}) {
        library = dir / name;
        fs::copy_file(ORV_VST_LIBRARY, library);
        script = dir / "script";
        transcript = dir / "transcript";
        std::string text;
        for (const std::string& c : commands) text += c + "\n";
        writeFile(script, text);
        setOpenCommand(dir, std::string("\"") + ORV_FAKE_EDITOR + "\" \"%1\" " + script + " " + transcript);
    }
    AEffect* open() {
        if (!host.load(library)) return nullptr;
        return host.instantiate();
    }
};

struct Blocks {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Blocks(int channels, int frames, float value) : data(channels, std::vector<float>(frames, value)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
};

}  // namespace

TEST(Orv2VST, ExportsBothEntriesAndRefusesAHostWithoutVersion) {
    Installed p("Orv2VST.so");
    p.host.version = 0;
    ASSERT_TRUE(p.host.load(p.library)) << p.host.loadError();
    EXPECT_EQ(p.host.instantiate(), nullptr);
    EXPECT_EQ(p.host.versionAsked, 1);
    EXPECT_FALSE(fs::exists(p.transcript));  // no editor
}

TEST(Orv2VST, NoRegisteredEditorAndNoCompanionGivesNoInstance) {
    Installed p("Orv2VST.so");
    setOpenCommand(p.dir, "");
    EXPECT_EQ(p.open(), nullptr);
    setOpenCommand(p.dir, "/bin/true %1");  // no quoted document argument
    EXPECT_EQ(p.host.instantiate(), nullptr);
    setOpenCommand(p.dir, "true \"%1\"");  // not an absolute program
    EXPECT_EQ(p.host.instantiate(), nullptr);
}

TEST(Orv2VST, FileNameChoosesLayoutForEveryInstance) {
    struct Case {
        const char* name;
        int channels;
        bool instrument;
    } cases[] = {{"Orv2VST.so", 2, false}, {"Orv2VST4.so", 4, false}, {"Orv2VST8i.so", 8, true}};
    for (const Case& c : cases) {
        Installed p(c.name);
        AEffect* a = p.open();
        ASSERT_NE(a, nullptr) << c.name;
        AEffect* b = p.host.instantiate();  // a second instance reads the same name
        ASSERT_NE(b, nullptr) << c.name;
        for (AEffect* e : {a, b}) {
            EXPECT_EQ(e->numInputs, c.channels) << c.name;
            EXPECT_EQ(e->numOutputs, c.channels) << c.name;
            EXPECT_EQ(e->numParams, 8) << c.name;
            EXPECT_EQ((e->flags & effFlagsIsSynth) != 0, c.instrument) << c.name;
            char canDo[] = "receiveVstMidiEvent";
            EXPECT_EQ(Vst2TestHost::dispatch(e, effCanDo, 0, 0, canDo), c.instrument ? 1 : -1);
        }
        Vst2TestHost::close(a);
        Vst2TestHost::close(b);
    }
}

TEST(Orv2VST, EditorBuildsAPatchThroughTheLinkThread) {
    Installed p("Orv2VST.so", {"_newobj=audioIn", "_newobj=audioOut", "_newwire=0,30,1,11", "_newwire=0,31,1,10",
                               "_open", "_geterror", "0,help"});
    AEffect* e = p.open();
    ASSERT_NE(e, nullptr);
    std::string t = waitForText(p.transcript, "DONE");
    std::vector<std::string> lines;
    std::stringstream s(t);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 9u) << t;
    EXPECT_EQ(lines[0], "word:VST|");  // the quoted "%1" became "VST "
    EXPECT_EQ(lines[1], "ok:0\\n");
    EXPECT_EQ(lines[2], "ok:1\\n");
    EXPECT_EQ(lines[3], "ok\\n");
    EXPECT_EQ(lines[4], "ok\\n");
    EXPECT_EQ(lines[5], "ok\\n");
    EXPECT_EQ(lines[6], "\\n");  // no error queued: an empty reply and its line feed
    ASSERT_GT(lines[7].size(), 2u);
    EXPECT_EQ(lines[7].substr(lines[7].size() - 2), "\\n");
    EXPECT_EQ(lines[7].find("\\n\\n"), std::string::npos);  // one line feed at the end, never two

    char text[128] = {};
    EXPECT_EQ(Vst2TestHost::dispatch(e, effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Tarnhollow");
    EXPECT_EQ(Vst2TestHost::dispatch(e, effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Orv");

    // The host's left input leaves by the right output and the right by the left.
    Blocks in(2, 256, 0.0f), out(2, 256, 9.0f);
    for (int f = 0; f < 256; f++) {
        in.data[0][f] = 0.25f;
        in.data[1][f] = -0.5f;
    }
    e->processReplacing(e, in.ptrs.data(), out.ptrs.data(), 256);
    EXPECT_EQ(out.data[1][0], 0.25f);
    EXPECT_EQ(out.data[1][255], 0.25f);
    EXPECT_EQ(out.data[0][255], -0.5f);
    Blocks acc(2, 256, 1.0f);
    e->process(e, in.ptrs.data(), acc.ptrs.data(), 256);
    EXPECT_EQ(acc.data[1][10], 1.25f);
    EXPECT_EQ(acc.data[0][10], 0.5f);

    // Closing ends the editor and the thread before the engine goes.
    Vst2TestHost::close(e);
}

TEST(Orv2VST, CompanionLibraryIsTheModelAndNoEditorStarts) {
    Installed p("Orv2VST.so", {"_open"});
    fs::copy_file(ORV_AMPLITUDE, p.dir / "Orv2VST.sc");
    AEffect* e = p.open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numInputs, 1);
    EXPECT_EQ(e->numOutputs, 1);
    EXPECT_EQ(e->numParams, 1);
    char text[128] = "unchanged";
    EXPECT_EQ(Vst2TestHost::dispatch(e, effGetVendorString, 0, 0, text), 0);
    EXPECT_EQ(Vst2TestHost::dispatch(e, effGetProductString, 0, 0, text), 0);
    EXPECT_STREQ(text, "unchanged");
    Vst2TestHost::dispatch(e, effGetParamName, 0, 0, text);
    EXPECT_STREQ(text, "amplitud");

    // Program 0 sent 0.0; the host's value scales the signal.
    e->setParameter(e, 0, 0.5f);
    Blocks in(1, 64, 0.8f), out(1, 64, 0.0f);
    e->processReplacing(e, in.ptrs.data(), out.ptrs.data(), 64);
    EXPECT_FLOAT_EQ(out.data[0][63], 0.4f);
    e->setParameter(e, 0, 3.0f);  // the object throws: kept from the host, stored all the same
    EXPECT_EQ(e->getParameter(e, 0), 3.0f);
    e->processReplacing(e, in.ptrs.data(), out.ptrs.data(), 64);
    EXPECT_FLOAT_EQ(out.data[0][0], 0.4f);
    Vst2TestHost::close(e);
    EXPECT_FALSE(fs::exists(p.transcript));
}

// A VST 2 effect beside the shell is hosted as its model: its two inputs
// (select, value) become the host's parameters.
TEST(Orv2VST, AHostedVstEffectAsTheCompanionModel) {
    Installed p("Orv2VST.so", {"_open"});
    fs::copy_file(ORV_TEST_EFFECT, p.dir / "Orv2VST.sc");
    AEffect* e = p.open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, 2);
    char text[128];
    Vst2TestHost::dispatch(e, effGetParamName, 1, 0, text);
    EXPECT_STREQ(text, "paramete");
    // Program 0 selected parameter 0 and set it to 0.0; the host's value
    // sets it again: gain 2 * 0.25.
    e->setParameter(e, 1, 0.25f);
    Blocks in(2, 64, 0.8f), out(2, 64, 0.0f);
    for (int block = 0; block < 3; block++) e->processReplacing(e, in.ptrs.data(), out.ptrs.data(), 64);
    EXPECT_FLOAT_EQ(out.data[0][63], 0.5f * (0.8f + 0.4f));
    // The block size the shell hands with every block is sent once, and
    // processing is switched on once.
    void* model = dlopen((p.dir / "Orv2VST.sc").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(model, nullptr);
    std::string log(1 << 16, '\0');
    log.resize(((int (*)(char*, int))dlsym(model, "te_log"))(&log[0], (int)log.size()));
    dlclose(model);
    EXPECT_NE(log.find("blockSize 64\nmains 1\nprocess 64\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("mains 0"), std::string::npos) << log;
    Vst2TestHost::close(e);
    EXPECT_FALSE(fs::exists(p.transcript));
}

TEST(Orv2VST, ACompanionThatMakesNoObjectFallsBackToTheEngine) {
    Installed p("Orv2VST4.so", {"_open"});
    writeFile(p.dir / "Orv2VST4.sc", "not a library");
    AEffect* e = p.open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numOutputs, 4);
    EXPECT_NE(waitForText(p.transcript, "DONE").find("ok\\n"), std::string::npos);
    Vst2TestHost::close(e);
}

// A file name longer than the record is not used at all, rather than cut
// into the name of some other file.
TEST(Orv2VST, FileNameTooLongForTheRecordIsNotUsed) {
    TempFolder dir;
    std::string deep = dir.path;
    while (deep.size() < 260) deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    std::string library = deep + "/Orv2VST4.so";
    fs::copy_file(ORV_VST_LIBRARY, library);
    fs::copy_file(ORV_AMPLITUDE, deep + "/Orv2VST4.sc");
    std::string script = dir / "script", transcript = dir / "transcript";
    writeFile(script, "_open\n");
    setOpenCommand(dir, std::string("\"") + ORV_FAKE_EDITOR + "\" \"%1\" " + script + " " + transcript);
    Vst2TestHost host;
    ASSERT_TRUE(host.load(library));
    AEffect* e = host.instantiate();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->numOutputs, 2);  // the engine, with the default layout
    EXPECT_NE(waitForText(transcript, "DONE").find("ok\\n"), std::string::npos);
    Vst2TestHost::close(e);
}
