// OrvWinEngine and its sound files: what it refuses (a FIFO at a sound-file
// name, a WAV file whose sample rate is 0 or negative).
#include <gtest/gtest.h>

#include <cstdlib>

#include "WinEngine.h"
#include "protocol/soundfile_refusals.h"
#include "win_engine_program.h"

using winengine::WinEngineProgram;

namespace {

TEST(WinEngineSoundFiles, FifosAndRatesOfZeroOrBelowAreRefusedWithTheLoadersText) {
    // The Ogg attempt comes first for every name.
    refusals::Files files({".wav", ".mp3", ".aiff", ".ogg"});
    // MP3 tags through our id3wrap library, which the engine finds on the library path.
    setenv("LD_LIBRARY_PATH", winengine::binDir().c_str(), 1);
    WinEngineProgram engine({ENGINE_START_WORD});
    // Without a device the engine's own audio thread runs the passes, ten times real time.
    refusals::expectRefused(engine, files,
                            {{"_newobj=audioFromDisk", "ok:2"}, {"_newobj=nr", "ok:-1"}, {"_open", "ok"}});
    engine.send("(exit)");
    EXPECT_EQ(engine.waitExit(10000), 0);
}

}  // namespace
