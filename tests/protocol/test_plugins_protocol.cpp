// Plug-in libraries through the engine program: made by their type names
// from the program folder or its "plugins/", wired, handed back and
// unloaded; names that are no plug-in refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/plugin_files.h"
#include "protocol/engine_driver.h"

namespace {

// One text answers a missing library, a library that yields no object, a name with path characters
// and a full plug-in table, so the tests look at the mapped libraries and the object numbers to
// see what a refusal left behind.
const char* const kRefused = "_Can't add new object: object does not exist or plugin not found.";

// Control values travel as the decimal text of their 32-bit pattern, so 0.5f is sent as 1056964608
// and even NAN arrives unrounded. memcpy reads the pattern without breaking the aliasing rules.
std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

struct Example {
    const char* name;
    const char* file;     // tail of its mapped path
    const char* tooltip;  // "_inf <n> 2 0" for a control input, else of the audio output
    const char* helpStart;
};

TEST(PluginsProtocol, ExamplesAreMadeByTypeNameWiredAndUnloadedWhenDeleted) {
    const Example examples[] = {
        {"Amplitude", "bin/Amplitude.som", "amplitude", "Amplitude changes the amplitude of audio.\f\f"},
        {"Orvplugin", "bin/Orvplugin.som", "frequency (0...22050)", "'filter' is a state variable filter.\f"},
        {"hissgen", "bin/hissgen.som", "", ""},
    };
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=sinus"), "ok:0");
    ASSERT_EQ(engine.send("_newobj=fixture_plain"), "ok:1");  // what every example feeds
    // Each pass expects number 2 again, so it depends on the deletion at the end of the pass
    // before it.
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(engine.send(std::string("_newobj=") + e.name), "ok:2");
        EXPECT_TRUE(libraryMapped(e.file, engine.processId()));
        if (strcmp(e.name, "hissgen") != 0) {
            EXPECT_EQ(engine.send("_newwire=0,30,2,10"), "ok");
        }
        EXPECT_EQ(engine.send("_newwire=2,30,1,10"), "ok");
        EXPECT_EQ(engine.send("_inf 2 2 0"), e.tooltip);
        // rfind from position 0 can only match at the start, so this compares the beginning of the
        // help text.
        EXPECT_EQ(engine.send("2,help").rfind(e.helpStart, 0), 0u);
        EXPECT_EQ(engine.send("_delobj=2"), "ok");
        // There is no polling here: the library must already be unmapped when the engine answers
        // the deletion.
        EXPECT_FALSE(libraryMapped(e.file, engine.processId()));
    }
    // These two objects are not deleted, so the exit below also covers plug-ins that are still in
    // use.
    ASSERT_EQ(engine.send("_newobj=Amplitude"), "ok:2");
    EXPECT_EQ(engine.send("_kon=2," + bits(0.5f) + ",0"), "ok");
    EXPECT_EQ(engine.send("_kon=2," + bits(2.0f) + ",0"),
              "_Amplitude:: 1st input: error: your amplitude is bigger than one (or lower than -1).");
    EXPECT_EQ(engine.send("_newobj=Orvplugin"), "ok:3");
    // Every ordered comparison with NaN is false, so a range check written as "too small or too
    // big" would let it through.
    EXPECT_EQ(engine.send("_kon=3," + bits(NAN) + ",1"), "_filter: the resonance must be a number.");
    EXPECT_EQ(engine.send("(exit)", 2000), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

TEST(PluginsProtocol, LibraryOnlyInThePluginsFolderIsFoundThere) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    EXPECT_EQ(engine.send("_newobj=fixture_plain"), "ok:0");
    // The folder is part of the tail, so a copy mapped from the program folder would not satisfy
    // this check.
    EXPECT_TRUE(libraryMapped("/plugins/fixture_plain.som", engine.processId()));
    EXPECT_EQ(engine.send("_delobj=0"), "ok");
    EXPECT_FALSE(libraryMapped("/plugins/fixture_plain.som", engine.processId()));
}

TEST(PluginsProtocol, NamesThatAreNoLoadablePluginAreRefusedAndLeaveNothingLoaded) {
    // Each would reach an existing library if the name became a path.
    const char* const names[] = {"fixture_nogetplug", "fixture_nullplug", "plugins/fixture_plain",
                                 "../bin/Amplitude",  "./Amplitude",      ".Amplitude"};
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    for (const char* name : names) EXPECT_EQ(engine.send(std::string("_newobj=") + name), kRefused) << name;
    // Looked up after all the names were tried, so a library that was opened and then refused must
    // have been closed again.
    for (const char* file : {"/fixture_nogetplug.som", "/fixture_nullplug.som", "/fixture_plain.som", "/Amplitude.som"})
        EXPECT_FALSE(libraryMapped(file, engine.processId())) << file;
    EXPECT_EQ(engine.send("_newobj=Amplitude"), "ok:0") << "the failures took no slot";
}

TEST(PluginsProtocol, The513thPluginObjectIsRefusedUntilOneIsDeleted) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    for (int i = 0; i < 512; i++) ASSERT_EQ(engine.send("_newobj=Amplitude"), "ok:" + std::to_string(i));
    // The limit counts objects over all plug-in types: a 513th Amplitude and a first hissgen are
    // both refused, and the latter's library does not stay mapped.
    EXPECT_EQ(engine.send("_newobj=Amplitude"), kRefused);
    EXPECT_EQ(engine.send("_newobj=hissgen"), kRefused);
    EXPECT_FALSE(libraryMapped("bin/hissgen.som", engine.processId()));
    EXPECT_EQ(engine.send("_newobj=sinus"), "ok:512") << "built-in objects take no slot";
    // Deleting object 200 frees a plug-in slot and its object number together, so the next plug-in
    // becomes 200 and not 513.
    EXPECT_EQ(engine.send("_delobj=200"), "ok");
    EXPECT_EQ(engine.send("_newobj=hissgen"), "ok:200");
    // Exit hands all 512 back and unloads their libraries.
    EXPECT_EQ(engine.send("(exit)", 2000), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
}

}  // namespace
