// OrvWinEngine through its standard streams, as the editor drives it: one
// command line in, one reply line out; every wait bounded.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "WinEngine.h"
#include "io/SoundFixtures.h"
#include "win_engine_program.h"
#include "win_test_support.h"


namespace {

TEST(WinEngineProtocol, WithoutTheStartWordItRefusesAndReadsNothing) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"OrvEdiT"}, {"wrong", ENGINE_START_WORD}}) {
        WinEngineProgram p(args);
        // Standard input stays open: the program ends without waiting for it.
        EXPECT_EQ(p.waitExit(10000), 1);
        EXPECT_EQ(p.rest(true), "This program cannot run in DOS mode.\n");
        EXPECT_EQ(p.rest(false), "");
    }
}

TEST(WinEngineProtocol, ASessionOfCommandsAndExit) {
    RegistryFile registry("[HKEY_LOCAL_MACHINE\\Software\\VST]\nVSTPluginsPath=/opt/vst\n");
    WinEngineProgram p({ENGINE_START_WORD});
    EXPECT_EQ(p.send("_vstdir"), "/opt/vst");
    EXPECT_EQ(p.send("_newobj=application"), "ok:0");
    EXPECT_EQ(p.send("_newobb?>application"), "ok:>>?@ 1");  // one more output with "_UP"
    EXPECT_EQ(p.send("1,help").find("application: "), 0u);
    EXPECT_EQ(p.send("_inf 1,3,1"), "output from your application at port 1");
    EXPECT_EQ(p.send("_Orvd ./video"), "_Orvd ./video");
    EXPECT_EQ(p.send("_newobj=noSuchObject"), "_Can't add new object: object does not exist or plugin not found.");
    EXPECT_EQ(p.send("_newobj=nr"), "ok:-1");
    EXPECT_EQ(p.send("_open"), "ok");
    EXPECT_EQ(p.send("_open"), "ok");
    EXPECT_EQ(p.send("_close"), "ok");
    EXPECT_EQ(p.send(std::string(3000, 'x')), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(p.send("_geterror"), "");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

// One command per write without line feeds: the over-long one gets its one
// error line and the commands after it are served.
TEST(WinEngineProtocol, CommandsWrittenWithoutLineFeedsAfterAnOverLongOne) {
    WinEngineProgram p({ENGINE_START_WORD});
    EXPECT_EQ(p.sendRaw(std::string(3000, 'x')), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(p.sendRaw("_xdversion"), "145");
    EXPECT_EQ(p.sendRaw(std::string(3000, 'x')), "_Engine:: command longer than 2047 characters, discarded.");
    EXPECT_EQ(p.sendRaw("_geterror"), "");
    p.sendRaw("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);
}

TEST(WinEngineProtocol, AnApplicationsDataReachesAFader) {
    WinEngineProgram p({ENGINE_START_WORD});
    ASSERT_EQ(p.send("_newobj=application"), "ok:0");
    ASSERT_EQ(p.send("_newobj=fader"), "ok:1");
    p.send("1,conv=A");  // the fader shows what arrives
    ASSERT_EQ(p.send("_newwire=0,40,1,20"), "ok");
    p.send("0,conv=sh -c \"printf '<0 0.25\\n'; sleep 1\"");
    ASSERT_EQ(p.send("_kon=0,1065353216,0"), "ok");  // 1.0 on input 0: start
    // 0.25 as float bits.
    EXPECT_TRUE(eventually([&] { return p.send("_getkouts").find("1,1048576000,") != std::string::npos; }, 10000));
    EXPECT_EQ(p.send("_geterror"), "");
}

TEST(WinEngineProtocol, EndOfInputEndsTheEngineCleanly) {
    WinEngineProgram p({ENGINE_START_WORD});
    EXPECT_EQ(p.send("_newobj=aphasor"), "ok:0");
    p.closeInput();
    EXPECT_EQ(p.waitExit(10000), 0);
}

// A value as the editor sends it: the decimal value of its float bits.
std::string floatBits(float value) {
    int32_t b;
    memcpy(&b, &value, sizeof b);
    return std::to_string(b);
}

TEST(WinEngineProtocol, AudioToDiskRecordsNativeWavIntoTheParentFoldersNoname) {
    // A program folder of its own with Libsnd, so the default name lands here.
    sound::TempFolder top;
    const std::string folder = top / "program";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink((binDir() + "/Libsnd").c_str(), (folder + "/Libsnd").c_str()), 0);
    WinEngineProgram p({ENGINE_START_WORD}, folder);
    const std::string patch[][2] = {
        {"_newobj=upsamp", "ok:0"},
        {"_kon=0," + floatBits(0.0f) + ",1", "ok"},  // no slew
        {"_kon=0," + floatBits(0.5f) + ",0", "ok"},
        {"_newobj=audioToDisk", "ok:1"},
        {"_newwire=0,30,1,10", "ok"},
        {"_kon=1," + floatBits(1.0f) + ",0", "ok"},  // file 1, the default name, as native 16 bits
        {"_open", "ok"},  // the engine's own audio thread
    };
    for (auto& step : patch) ASSERT_EQ(p.send(step[0]), step[1]) << step[0];
    const std::string take = top / "noname.wav";
    EXPECT_TRUE(eventually(
        [&] {
            struct stat st;
            return stat(take.c_str(), &st) == 0 && st.st_size > 8192;
        },
        10000));
    EXPECT_EQ(p.send("_kon=1," + floatBits(0.0f) + ",0"), "ok");
    EXPECT_EQ(p.send("_close"), "ok");
    EXPECT_EQ(p.send("_geterror"), "");
    p.send("(exit)");
    EXPECT_EQ(p.waitExit(10000), 0);

    EXPECT_EQ(sound::sndfileInfo(take, "Format"), 0x010002);  // WAV, 16-bit PCM
    std::vector<int32_t> samples = sound::sndfileSamples32(take);
    ASSERT_GE(samples.size(), 4096u);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 16384 << 16), (long)samples.size());
}

}  // namespace
