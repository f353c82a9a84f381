// Hosted effects under the threads that call into them at once: the engine's
// audio, control and command threads, the editor thread and the effect's
// own threads. The test effects log a call that comes while another thread
// is inside them ("overlap"), one that comes from inside their own call
// ("reentered") and a block processed while processing is off.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "PluginLoader.h"
#include "TopEngine.h"
#include "VstEditorThread.h"
#include "VstPlugin.h"
#include "WinEngine.h"
#include "vst_test_support.h"
#include "win_test_support.h"

namespace {

std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

void expectNoCrossing(const std::string& name) {
    std::string log = effectLog(name);
    EXPECT_EQ(log.find("overlap"), std::string::npos) << log;
    EXPECT_EQ(log.find("reentered"), std::string::npos) << log;
    EXPECT_EQ(log.find("process-off"), std::string::npos) << log;
}

}  // namespace

// The effect asks for the rate inside its set-rate handler, for the block
// size inside its set-size handler and for an idle round inside its editor
// idle, and its own thread keeps asking all three: none of it enters the
// effect from its own call or from that thread; the next kout carries out
// what is still needed.
TEST(VstPluginThreads, RequestsOfTheEffectWaitForTheNextKout) {
    std::unique_ptr<VstPlugin> p(VstPlugin::make(effectPath("te_reenter").c_str()));
    ASSERT_NE(p, nullptr);
    void* keep = dlopen(effectPath("te_reenter").c_str(), RTLD_NOW | RTLD_NOLOAD);  // for its log
    float v;
    for (int i = 0; i < 200; i++) p->kout(v, 0);
    p->setsamplerate(48000);
    p->setbuffersize(256);
    // The effect's own thread asks for idle rounds too.
    EXPECT_TRUE(eventually([&] {
        p->kout(v, 0);
        return effectLog("te_reenter").find("editIdle") != std::string::npos;
    }));
    for (int i = 0; i < 200; i++) p->kout(v, 0);
    p.reset();  // joins the effect's thread at close
    std::string log = effectLog("te_reenter");
    expectNoCrossing("te_reenter");
    EXPECT_EQ(count(log, "sampleRate 44100"), 1) << "asked again, but never sent again unchanged";
    EXPECT_EQ(count(log, "sampleRate 48000"), 1);
    EXPECT_EQ(count(log, "blockSize 256"), 1);
    dlclose(keep);
    vstSampleRate = 44100;
    vstBlockSize = 512;
}

// A patch plays through an effect with an editor while the command thread
// sets its parameters and asks for its texts, the control thread idles it
// and its editor window is opened and closed again and again.
TEST(VstPluginThreads, EveryThreadsCallsIntoOneEffectAreSerialised) {
    VirtualDisplay x;
    SKIP_WITHOUT_DISPLAY(x);
    void* keep = nullptr;  // the library stays mapped for its log
    {
        TopEngine e(false, nullptr);
        char buffer[2048];
        auto ask = [&](const std::string& command) {
            snprintf(buffer, sizeof buffer, "%s", command.c_str());
            e.conversate(buffer);
            return std::string(buffer);
        };
        ASSERT_EQ(ask("_newobj=aphasor"), "ok:0");
        ASSERT_EQ(ask("_newobj=te_editor"), "ok:1");
        keep = dlopen(effectPath("te_editor").c_str(), RTLD_NOW | RTLD_NOLOAD);
        clearEffectLog("te_editor");
        ASSERT_EQ(ask("_newwire=0,30,1,10"), "ok");
        ASSERT_EQ(ask("_newobj=nr"), "ok:-1");  // passes ten times faster than real time
        ASSERT_EQ(ask("_open"), "ok");
        auto* p = dynamic_cast<VstPlugin*>(e.module(1));
        ASSERT_NE(p, nullptr);
        std::string title = p->displayName;
        // Values and texts keep coming while the window opens, shows and closes.
        auto busy = [&](int n) {
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(ask("_kon=1," + bits((float)(i % 10) / 10.0f) + "," + std::to_string(i % 3)), "ok");
                ask("1,conv=get 1");
                if (i % 10 == 0) ask("1,help");
            }
        };
        for (int round = 0; round < 6; round++) {
            ask("1,conv=_effEditOpen");
            busy(40);
            Window w = x.waitForWindow(title);
            ASSERT_NE(w, 0u) << round;
            busy(20);
            x.closeBox(w);
            busy(40);
            ASSERT_TRUE(x.waitUntilGone(title));
            ASSERT_TRUE(eventually([&] { return vstEditorWindows.load() == 0; }));
        }
        ask("1,conv=_effEditOpen");
        ASSERT_NE(x.waitForWindow(title), 0u);
        EXPECT_EQ(ask("_close"), "ok");
        EXPECT_EQ(ask("_geterror"), "");
    }  // the engine goes with the editor still open
    EXPECT_EQ(vstEditorWindows.load(), 0);
    std::string log = effectLog("te_editor");
    EXPECT_NE(log.find("process 512"), std::string::npos);
    EXPECT_EQ(count(log, "editOpen"), 7);
    EXPECT_EQ(count(log, "editClose"), 7);
    expectNoCrossing("te_editor");
    if (keep) dlclose(keep);
}
