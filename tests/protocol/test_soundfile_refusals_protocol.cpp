// OrvMacEngine refuses what is no readable sound file: a FIFO at a
// sound-file name never blocks it, and a WAV file whose sample rate is 0 or
// negative never plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "protocol/engine_driver.h"
#include "protocol/recording_home.h"
#include "protocol/soundfile_refusals.h"

TEST(SoundFileRefusalsProtocol, FifosAndRatesOfZeroOrBelowAreRefusedWithTheLoadersText) {
    refusals::Files files({".wav", ".mp3", ".aiff"});
    // The null device: the second player's passes run unpaced.
    RecordingHome home(44100, 2);
    ASSERT_TRUE(home.ready());
    std::ofstream(home.folder + "/.asoundrc") << "pcm.!default { type null }\n";
    // MP3 tags through our id3wrap library, which the engine finds on the library path.
    setenv("LD_LIBRARY_PATH", EngineDriver::binDir().c_str(), 1);
    EngineDriver engine(EngineDriver::OWN_PIPES, {EngineDriver::binDir()});
    ASSERT_TRUE(engine.started());
    refusals::expectRefused(engine, files,
                            {{"_newobj=audioFromDisk", "ok:2"},
                             {"_newobj=audioOut", "ok:3"},
                             {"_newwire=2,30,3,10", "ok"},
                             {"_open", "ok"}});
    EXPECT_EQ(engine.send("(exit)", 0), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}
