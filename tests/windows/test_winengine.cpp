// The Windows form of the engine: its factory additions, its answers to
// "_vstdir", "_Orvd " and "(exit)", its own audio thread and the priority
// rules.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "EngineForm.h"
#include "TopEngine.h"
#include "WinEngine.h"
#include "core/thread_rest.h"
#include "win_test_support.h"

namespace {

std::string ask(TopEngine& e, const std::string& command) {
    static char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

DWORD priorityClass() { return GetPriorityClass(GetCurrentProcess()); }

int exits = 0;
void recordExit(int) { exits++; }

class WinEngineThreads : public ::testing::Test {
protected:
    void SetUp() override { SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS); }
    void TearDown() override { SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS); }
};

TEST(WinFactory, TheWindowsFormTests164NamesAndBuildsTheApplication) {
    std::set<std::string> names;
    for (int i = 0; i < factoryRowCount; i++) names.insert(factoryRows[i].name);
    ASSERT_EQ(names.size(), 149u);
    int added = 0;
    for (int i = 0; i < formFactoryRowCount; i++)
        if (names.insert(formFactoryRows[i].name).second) added++;
    EXPECT_EQ(added, 15);
    EXPECT_EQ(names.size(), 164u);

    // A row that waits for its class leaves its name unknown.
    for (int i = 0; i < formFactoryRowCount; i++) {
        bool shared = false;
        for (int j = 0; j < factoryRowCount; j++)
            shared = shared || !strcmp(factoryRows[j].name, formFactoryRows[i].name);
        if (!formFactoryRows[i].make && !shared) {
            EXPECT_EQ(giveobject(formFactoryRows[i].name, nullptr), nullptr) << formFactoryRows[i].name;
        }
    }
    Baseclass* a = giveobject("application", nullptr);
    EXPECT_NE(a, nullptr);
    delete a;
    Baseclass* shared = giveobject("oscil", nullptr);
    EXPECT_NE(shared, nullptr);
    delete shared;
}

TEST_F(WinEngineThreads, AStandAloneEngineInRealTimeRunsInTheRealTimeClass) {
    TopEngine e(false, nullptr);
    EXPECT_EQ(priorityClass(), REALTIME_PRIORITY_CLASS);
    EXPECT_EQ(e.handshakePriority, THREAD_PRIORITY_TIME_CRITICAL);
    vstEditorWindows = 1;  // an open VST editor window keeps the normal class
    e.setPriorities();
    EXPECT_EQ(priorityClass(), NORMAL_PRIORITY_CLASS);
    vstEditorWindows = 0;
}

TEST_F(WinEngineThreads, AnEmbeddedEngineLeavesItsHostsClassAlone) {
    TopEngine e(true, nullptr);
    EXPECT_EQ(priorityClass(), NORMAL_PRIORITY_CLASS);
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    e.rateFactor = 0.1f;
    e.setPriorities();
    EXPECT_EQ(priorityClass(), REALTIME_PRIORITY_CLASS);
}

TEST_F(WinEngineThreads, OpenWithoutADeviceStreamStartsTheOwnAudioThreadOnce) {
    TopEngine e(false, nullptr);
    e.exitProcess = recordExit;
    ASSERT_EQ(ask(e, "_newobj=aphasor"), "ok:0");  // an audio source
    ASSERT_EQ(ask(e, "_newobj=delay1"), "ok:1");
    ASSERT_EQ(ask(e, "_newwire=0,30,1,10"), "ok");
    EXPECT_EQ(ask(e, "_open"), "ok");
    ASSERT_TRUE(e.running);
    HANDLE first = e.thread;
    // An audio source and real time: the thread works at the handshake priority.
    EXPECT_EQ(GetThreadPriority(e.thread), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(priorityClass(), REALTIME_PRIORITY_CLASS);
    EXPECT_EQ(ask(e, "_open"), "ok");
    EXPECT_EQ(e.thread, first);
    // The thread runs the passes; graph changes pause it meanwhile.
    EXPECT_TRUE(eventually([&] { return e.scheduleValid.load(); }));
    // "_open" made the summing object 2.
    EXPECT_EQ(ask(e, "_newobj=aphasor"), "ok:3");
    EXPECT_EQ(ask(e, "_delobj=3"), "ok");
    EXPECT_TRUE(eventually([&] { return e.scheduleValid.load(); }));
    EXPECT_EQ(ask(e, "_close"), "ok");
    EXPECT_FALSE(e.running);
    EXPECT_EQ(e.thread, nullptr);
    EXPECT_EQ(ask(e, "_geterror"), "");
}

TEST_F(WinEngineThreads, AfterNrTheOwnThreadAndTheProcessStayNormal) {
    TopEngine e(false, nullptr);
    ASSERT_EQ(ask(e, "_newobj=aphasor"), "ok:0");
    EXPECT_EQ(ask(e, "_newobj=nr"), "ok:-1");
    EXPECT_EQ(ask(e, "_open"), "ok");
    ASSERT_TRUE(e.running);
    EXPECT_EQ(priorityClass(), NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(e.handshakePriority, THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(GetThreadPriority(e.thread), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(e.ownLoopSleepMs(), 1u);  // a tenth of 512 frames at 44100 Hz
    EXPECT_EQ(ask(e, "_close"), "ok");
}

TEST_F(WinEngineThreads, VstdirAnswersTheRegistryFolderOrAnUnderscore) {
    TopEngine e(false, nullptr);
    unsetenv("ORV_WIN32_REGISTRY");
    EXPECT_EQ(ask(e, "_vstdir"), "_");
    {
        RegistryFile registry("[HKEY_LOCAL_MACHINE\\Software\\VST]\nVSTPluginsPath=C:\\Program Files\\VST\n");
        EXPECT_EQ(ask(e, "_vstdir"), "C:\\Program Files\\VST");
    }
    {
        RegistryFile registry("[HKEY_LOCAL_MACHINE\\Software\\VST]\nOther=x\n");
        EXPECT_EQ(ask(e, "_vstdir"), "_");
    }
    {
        // More than the 1024 bytes the answer may take.
        RegistryFile registry("[HKEY_LOCAL_MACHINE\\Software\\VST]\nVSTPluginsPath=" + std::string(1100, 'v') +
                              "\n");
        EXPECT_EQ(ask(e, "_vstdir"), "_");
    }
}

TEST_F(WinEngineThreads, OrvdSetsTheVideoFolderAndExitEndsTheVideoBridge) {
    TopEngine e(false, nullptr);
    e.exitProcess = recordExit;
    EXPECT_STREQ(videoBridgeFolder, "./");
    EXPECT_EQ(ask(e, "_Orvd C:\\orv\\video"), "_Orvd C:\\orv\\video");
    EXPECT_STREQ(videoBridgeFolder, "C:\\orv\\video");
    static int bridgeEnded = 0;
    videoBridgeExit = [] { bridgeEnded++; };
    exits = 0;
    ASSERT_EQ(ask(e, "_newobj=oscil"), "ok:0");
    ask(e, "(exit)");
    EXPECT_EQ(bridgeEnded, 1);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(e.node(0), nullptr);
    videoBridgeExit = nullptr;
    snprintf(videoBridgeFolder, sizeof videoBridgeFolder, "./");
}

}  // namespace

// A pause reaches the own audio thread at once, not after its sleep of a
// block between passes (or 40 ms after a pass that did not run).
TEST_F(WinEngineThreads, PausesReachTheOwnAudioThreadWithoutWaitingOutItsSleep) {
    TopEngine e(false, nullptr);
    ASSERT_EQ(ask(e, "_newobj=aphasor"), "ok:0");
    ASSERT_EQ(ask(e, "_newobj=delay1"), "ok:1");
    ASSERT_EQ(ask(e, "_newwire=0,30,1,10"), "ok");
    ASSERT_EQ(ask(e, "_open"), "ok");
    ASSERT_TRUE(e.running);
    ASSERT_TRUE(eventually([&] { return e.scheduleValid.load(); }));
    EXPECT_LT(thread_rest::medianPauseMs(e, 30, 3000), 2.0);
    EXPECT_EQ(ask(e, "_close"), "ok");
}
