// OrvWinEngine and its sound files: what it refuses (a FIFO at a sound-file
// name, a WAV file whose sample rate is 0 or negative) and the Ogg comment
// tags it answers, from a file that oggenc tags.
#include <gtest/gtest.h>

#include <cstdlib>

#include "WinEngine.h"
#include "protocol/soundfile_refusals.h"
#include "win_engine_program.h"


namespace {

TEST(WinEngineSoundFiles, FifosAndRatesOfZeroOrBelowAreRefusedWithTheLoadersText) {
    // The Ogg attempt comes first for every name.
    refusals::Files files({".wav", ".mp3", ".aiff", ".ogg"});
    // MP3 tags through our id3wrap library, which the engine finds on the library path.
    setenv("LD_LIBRARY_PATH", binDir().c_str(), 1);
    WinEngineProgram engine({ENGINE_START_WORD});
    // Without a device the engine's own audio thread runs the passes, ten times real time.
    refusals::expectRefused(engine, files,
                            {{"_newobj=audioFromDisk", "ok:2"}, {"_newobj=nr", "ok:-1"}, {"_open", "ok"}});
    engine.send("(exit)");
    EXPECT_EQ(engine.waitExit(10000), 0);
}

TEST(WinEngineSoundFiles, OggTagsMatchTheWholeCommentNameInAnyCase) {
    sound::TempFolder dir;
    sound::Wav w;
    w.sine(4410);
    const std::string wav = dir / "tagged.wav", ogg = dir / "tagged.ogg";
    ASSERT_TRUE(w.write(wav));
    const std::string comments = "-c 'ARTIST=Some Artist' -c 'DATE=2004' -c 'album=Lower Case'";
    ASSERT_EQ(sound::TempFolder::run("oggenc -Q " + comments + " -o '" + ogg + "' '" + wav + "'"), 0);
    WinEngineProgram engine({ENGINE_START_WORD});
    ASSERT_EQ(engine.send("_newobj=audioFromDisk"), "ok:0");
    const std::pair<const char*, const char*> cases[] = {
        {"ARTIST", "Some Artist"}, {"artist", "Some Artist"}, {"Artist", "Some Artist"}, {"DATE", "2004"},
        {"year", "2004"},          {"ALBUM", "Lower Case"},   {"ART", ""},                {"DAT", ""},
        {"A", ""},                 {"ARTISTS", ""},           {"ARTIST=Some", ""},        {"TITLE", ""},
    };
    for (const auto& [tag, answer] : cases)
        EXPECT_EQ(engine.send(std::string("0,conv=_getTag ") + tag + " " + ogg), answer) << tag;
    engine.send("(exit)");
    EXPECT_EQ(engine.waitExit(10000), 0);
}

}  // namespace
