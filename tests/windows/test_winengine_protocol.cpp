// OrvWinEngine through its standard streams, as the editor drives it: one
// command line in, one reply line out; every wait bounded.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "WinEngine.h"
#include "win_engine_program.h"
#include "win_test_support.h"

using winengine::WinEngineProgram;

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

}  // namespace
