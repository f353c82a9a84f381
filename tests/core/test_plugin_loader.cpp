// The plug-in loader over the example and fixture libraries of the program
// folder (the tests run there).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PluginLoader.h"
#include "core/plugin_files.h"

namespace {

// Loads shared libraries by name through giveobject_plugin and checks what that leaves behind:
// slots taken in dynamicslist, files still mapped into the process, and calls counted by
// fixtureDelPlugs. An object normally goes back through dynamicslist.delModel or the delalways
// callback, which frees its slot. The slot list and the folder text folderHieronder belong to the
// whole process, so a test that keeps an object or changes the folder would disturb the ones after
// it. This helper lends the loader a writable pointer into the string, so the string must outlive
// the call.
char* text(std::string& s) { return s.data(); }

// Takes the name by value, so the loader gets a writable copy that lives until the call returns.
// The folder passed is the loader's own stored one, which is why a test that changes it has to put
// it back.
Baseclass* load(std::string name) { return giveobject_plugin(text(name), folderHieronder); }

class PluginLoader : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so no test starts from a wrong folder or from
    // slots left in use.
    void SetUp() override {
        ASSERT_EQ(access("./Amplitude.som", R_OK), 0) << "the tests run in the program folder";
        ASSERT_EQ(dynamicslist.slotsInUse(), 0);
    }
    // Counts the slots once more, so an object not handed back is reported by the test that kept
    // it.
    void TearDown() override { EXPECT_EQ(dynamicslist.slotsInUse(), 0); }
};

struct Example {
    const char* name;
    unsigned ains, aouts, kins, kouts;
};

TEST_F(PluginLoader, ExamplesLoadFromTheCurrentFolderAndUnloadWhenHandedBack) {
    const Example examples[] = {{"Amplitude", 1, 1, 1, 0}, {"Orvplugin", 1, 1, 3, 0}, {"hissgen", 0, 1, 0, 0}};
    for (const Example& e : examples) {
        std::string file = std::string("bin/") + e.name + ".som";
        Baseclass* b = load(e.name);
        ASSERT_NE(b, nullptr) << e.name;
        EXPECT_EQ(b->ains, e.ains) << e.name;
        EXPECT_EQ(b->aouts, e.aouts) << e.name;
        EXPECT_EQ(b->kins, e.kins) << e.name;
        EXPECT_EQ(b->kouts, e.kouts) << e.name;
        // The count is 1 in each round, not 1, 2, 3, because the object of the round before has
        // already gone back.
        EXPECT_EQ(dynamicslist.slotsInUse(), 1);
        EXPECT_TRUE(libraryMapped(file)) << e.name;
        EXPECT_EQ(dynamicslist.delModel(b), 1);
        EXPECT_FALSE(libraryMapped(file)) << e.name;
    }
}

TEST_F(PluginLoader, LibraryOnlyInThePluginsFolderIsLoadedFromThereAndDeletedByItsDelPlug) {
    // The count is compared with a reading taken first, so calls made by earlier tests do not
    // matter.
    int before = fixtureDelPlugs();
    Baseclass* b = load("fixture_plain");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(libraryMapped("/plugins/fixture_plain.som"));
    EXPECT_EQ(dynamicslist.delModel(b), 1);
    EXPECT_EQ(fixtureDelPlugs(), before + 1);
    EXPECT_FALSE(libraryMapped("/plugins/fixture_plain.som"));
    EXPECT_EQ(dynamicslist.delModel(b), 0) << "handed back once only";
}

TEST_F(PluginLoader, LibrariesThatMakeNoObjectAreUnloadedAndLeaveEverySlotFree) {
    for (const char* name : {"fixture_nogetplug", "fixture_nullplug", "fixture_throwing", "noSuchLibrary"}) {
        EXPECT_EQ(load(name), nullptr) << name;
        EXPECT_EQ(dynamicslist.slotsInUse(), 0) << name;
        EXPECT_FALSE(libraryMapped(std::string("/") + name + ".som")) << name;
    }
}

TEST_F(PluginLoader, NamesThatWouldLeaveTheFolderAreRefused) {
    // Each of these names an existing library, or would search the
    // system's library path.
    const std::string refused[] = {"plugins/fixture_plain", "../bin/Amplitude", "./Amplitude", ".hidden", "",
                                   "/usr/lib/x86_64-linux-gnu/libm", "plugins\\fixture_plain",
                                   std::string(2000, 'a')};
    for (const std::string& name : refused) {
        EXPECT_EQ(load(name), nullptr) << name;
        // Two of the names lead to fixture_plain, one with a slash and one with a backslash. A
        // null result alone would not show that the library stayed out of the process.
        EXPECT_FALSE(libraryMapped("/fixture_plain.som"));
    }
    EXPECT_FALSE(pluginNameAllowed(nullptr));
    EXPECT_TRUE(pluginNameAllowed("fixture_plain"));
    EXPECT_EQ(dynamicslist.getModel(nullptr, givealways_voorHieronder, delalways), nullptr);
}

TEST_F(PluginLoader, PluginMakingAPluginInItsGetPlugTakesASecondSlotAndGivesItBack) {
    Baseclass* outer = load("fixture_nested");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(dynamicslist.slotsInUse(), 2);
    EXPECT_NE(dynamicslist.objects[0], nullptr);
    EXPECT_NE(dynamicslist.objects[1], nullptr);
    EXPECT_TRUE(libraryMapped("bin/Amplitude.som"));
    // One call on the outer object empties both slots: the inner one is given back while the outer
    // one is deleted, and TearDown's count of 0 confirms it.
    EXPECT_EQ(dynamicslist.delModel(outer), 1);
    EXPECT_FALSE(libraryMapped("bin/Amplitude.som"));
    EXPECT_FALSE(libraryMapped("/plugins/fixture_nested.som"));
}

TEST_F(PluginLoader, LibraryWithoutDelPlugFreesItsSlotStaysLoadedAndItsObjectIsDeletedDirectly) {
    int before = fixtureDelPlugs();
    Baseclass* b = load("fixture_nodelplug");
    ASSERT_NE(b, nullptr);
    // The 0 tells the caller that the object was not deleted here. The slot is free, but the
    // caller still owns the object and has to delete it.
    EXPECT_EQ(dynamicslist.delModel(b), 0);
    EXPECT_EQ(dynamicslist.slotsInUse(), 0);
    EXPECT_TRUE(libraryMapped("/plugins/fixture_nodelplug.som")) << "its code runs the caller's delete";
    delalways(b);
    EXPECT_EQ(fixtureDelPlugs(), before);
}

struct Counted : Baseclass {
    static inline int deleted = 0;
    ~Counted() override { deleted++; }
};

TEST_F(PluginLoader, DestroyCallbackDeletesObjectsNoLibraryOwns) {
    // The counter is static and outlives the test, so a repeated run would otherwise start from 1.
    Counted::deleted = 0;
    delalways(new Counted);
    EXPECT_EQ(Counted::deleted, 1);
    delalways(nullptr);
    EXPECT_EQ(dynamicslist.delModel(nullptr), 0);
}

TEST_F(PluginLoader, CreateCallbackAsksTheFactoryFirstThenTheLibraries) {
    char sinus[] = "sinus", amplitude[] = "Amplitude", nothing[] = "noSuchType";
    Baseclass* builtIn = givealways_voorHieronder(sinus);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(dynamicslist.slotsInUse(), 0);
    delalways(builtIn);
    Baseclass* plug = givealways_voorHieronder(amplitude);
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(dynamicslist.slotsInUse(), 1);
    // The same callback serves both kinds of object: a built-in one is simply deleted, while this
    // one also has to free its slot, which TearDown checks.
    delalways(plug);
    EXPECT_EQ(givealways_voorHieronder(nothing), nullptr);
}

TEST_F(PluginLoader, ProgramFolderIsKeptForTheCreateCallbackWithinItsBound) {
    std::string folder = "/some/program folder";
    std::string name = "noSuchType";
    EXPECT_EQ(giveobject_plugin(text(name), text(folder)), nullptr);
    EXPECT_STREQ(folderHieronder, "/some/program folder");
    std::string longFolder(3000, 'f');
    giveobject_plugin(text(name), text(longFolder));
    // The 3000 characters are cut to the size of the buffer, with the last byte kept for the
    // terminator.
    EXPECT_EQ(strlen(folderHieronder), sizeof folderHieronder - 1);
    // Later loads search the stored folder, so it must name the program folder again.
    strcpy(folderHieronder, ".");
}

TEST_F(PluginLoader, The513thPluginObjectIsRefusedUntilASlotIsFree) {
    std::vector<Baseclass*> made;
    for (int i = 0; i < PluginFile::SLOTS; i++) {
        Baseclass* b = load("Amplitude");
        ASSERT_NE(b, nullptr) << i;
        made.push_back(b);
    }
    EXPECT_EQ(load("Amplitude"), nullptr);
    // The list is full for a library not yet loaded as well, and the refused attempt must not
    // leave that library mapped.
    EXPECT_EQ(load("fixture_plain"), nullptr);
    EXPECT_FALSE(libraryMapped("/plugins/fixture_plain.som"));
    // Frees a slot in the middle, so the next load has to find index 100 rather than append at the
    // end.
    EXPECT_EQ(dynamicslist.delModel(made[100]), 1);
    made[100] = load("Amplitude");
    ASSERT_NE(made[100], nullptr);
    EXPECT_EQ(dynamicslist.objects[100], made[100]) << "the first free slot";
    for (Baseclass* b : made) EXPECT_EQ(dynamicslist.delModel(b), 1);
    EXPECT_FALSE(libraryMapped("bin/Amplitude.som"));
}

TEST_F(PluginLoader, ProcessExitUnloadsEveryLibraryWithoutDelPlug) {
    int before = fixtureDelPlugs();
    Baseclass* a = load("fixture_plain");
    Baseclass* b = load("fixture_plain");
    ASSERT_TRUE(a && b);
    // Both slots are emptied without a DelPlug call or a destructor, so a and b still point at
    // allocated memory. Their virtual functions were in the unmapped library, so no method may be
    // called on them.
    dynamicslist.unloadAll();
    EXPECT_EQ(dynamicslist.slotsInUse(), 0);
    EXPECT_EQ(fixtureDelPlugs(), before);
    EXPECT_FALSE(libraryMapped("/plugins/fixture_plain.som"));
    // Their code is gone with the library: only the memory can be freed.
    ::operator delete(a);
    ::operator delete(b);
}

}  // namespace
