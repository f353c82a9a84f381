/*
 * Checks the factory that turns a type name into an object. The row table is compared with a fixed
 * list of names, then each row is built through giveobject, and a row without a maker must answer
 * null. The last tests cover the helpers that send a new object its first text or values; they own
 * the object until they return it, so a throwing setting must also delete it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Factory.h"
#include "TableObjects.h"

namespace {

// The order counts: entry i is compared with row i of the factory, so a new row needs its name at
// the same place here.
const char* const kNames[] = {
    "audioIn", "audioOut", "audioOutExtra", "audioToDisk", "clipClap", "midiIn", "midiOut", "midiMessage",
    "voiceAllocator", "mailOrv", "scoreToDisk", "autoStart", "float", "keyboard", "order", "switch", "gate",
    "timer", "localtime", "getinterqual", "getbuffersize", "s_rate", "k_rate", "itime", "upsamp",
    "controlAudio", "samphold", "kline", "aline", "kexpon", "aexpon", "kphasor", "aphasor", "pluck", "buzz",
    "tline", "table", "sinus", "ifft", "tableToDisk", "tableread", "tablewrite", "tabledit", "oscil", "loscil",
    "doscil", "koscil", "port", "lopass", "hipass", "bandpass", "bandstop", "biquad", "filterQ", "allpass",
    "allpassrev", "comb", "comblpf", "fir", "firt", "firtFast", "iir", "iirt", "filt", "delay", "delay1",
    "delayEvent", "fracdelay", "sblockOut", "delayOK", "irand", "krand", "arand", "ilinrand", "klinrand",
    "alinrand", "iexprand", "kexprand", "aexprand", "kpoissonrand", "apoissonrand", "igaussrand", "kgaussrand",
    "agaussrand", "gain", "balance", "compressor", "gettune", "settune", "cpsmidi", "cpsoct", "cpspch",
    "midicps", "midioct", "midipch", "octpch", "octcps", "octmidi", "pchcps", "pchmidi", "pchoct", "+", "-",
    "*", "/", "%", "<", "<=", ">", ">=", "==", "!=", "&", "^", "|", "&&", "||", "<<", ">>", "!", "->", "abs",
    "acos", "asin", "atan", "atan2", "ampdb", "ceil", "cos", "dbamp", "exp", "floor", "frac", "int", "log",
    "log10", "max", "min", "pow", "rand", "sgn", "sqrt", "sin", "tan", "E", "PI", "OSCparam", "HTTParam",
    "Apollo"};

// giveobject passes this on as the sample folder, which the table test reads back through
// sample_folder().
char folder[] = "/tmp";

TEST(Factory, HoldsTheNamesInTheirTestOrder) {
    ASSERT_EQ(factoryRowCount, 149);
    // Both counts are asserted before the loop, so it can't read past the end of kNames.
    ASSERT_EQ(sizeof kNames / sizeof kNames[0], 149u);
    std::set<std::string> seen;
    for (int i = 0; i < factoryRowCount; i++) {
        EXPECT_STREQ(factoryRows[i].name, kNames[i]) << i;
        // insert answers false in second for a name already seen, so a duplicate row fails here.
        EXPECT_TRUE(seen.insert(factoryRows[i].name).second) << factoryRows[i].name;
    }
}

TEST(Factory, EveryNameBuildsItsClassOrWaitsForIt) {
    for (int i = 0; i < factoryRowCount; i++) {
        const char* name = factoryRows[i].name;
        Baseclass* b = nullptr;
        try {
            b = giveobject(name, folder);
        } catch (const char* text) {
            // The device rule may refuse an audio object on a machine without one.
            EXPECT_TRUE(!strcmp(name, "audioIn") || !strcmp(name, "audioOut")) << name << ": " << text;
            // The maker threw, so there is no object to check or delete.
            continue;
        }
        // A row without a maker gives null, so the plug-in loader is asked next.
        EXPECT_EQ(b != nullptr, factoryRows[i].make != nullptr) << name;
        // Deleting null does nothing, so rows without a maker need no branch of their own.
        delete b;
    }
}

TEST(Factory, MatchesNamesExactly) {
    // Wrong case, stray blanks and cut names must all miss: "tabled" lies between the real names
    // "table" and "tabledit".
    for (const char* name : {"Oscil", "oscil ", "", " table", "tablE", "tabled", "Table"})
        EXPECT_EQ(giveobject(name, folder), nullptr) << "'" << name << "'";
    EXPECT_EQ(giveobject(nullptr, folder), nullptr);
}

TEST(Factory, BuildsTheTableObjects) {
    Baseclass* b = giveobject("table", folder);
    // The cast gives null for any other class, so this checks what was built and not only that
    // something was.
    table* t = dynamic_cast<table*>(b);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->record.size, 16);
    EXPECT_STREQ(sample_folder(), "/tmp");
    delete b;
    b = giveobject("tabledit", folder);
    EXPECT_NE(dynamic_cast<tabledit*>(b), nullptr);
    delete b;
}

// Records what the first settings did to it.
struct Recorder : Baseclass {
    // Static because it is read after the object is gone; while null, deletions are not recorded.
    static bool* deleted;
    std::string text;
    std::vector<std::pair<float, unsigned>> values;
    ~Recorder() override {
        if (deleted) *deleted = true;
    }
    bool conversate(char* t) override {
        // The text is copied first, since the reply below overwrites the same buffer.
        text = t;
        if (text == "bad") throw "Recorder: bad text";
        // The bound is 2048, so the caller has to pass a writable buffer of that size; a string
        // literal would not do.
        snprintf(t, 2048, "a reply written into the text");
        return true;
    }
    bool kin(float v, unsigned port) override {
        if (port == 7) throw "Recorder: bad port";
        values.push_back({v, port});
        return false;
    }
};
bool* Recorder::deleted = nullptr;

TEST(FactoryFirstSettings, TextGoesThroughAWritableBuffer) {
    // withFirstText returns the object it was given, which makes the cast back to Recorder valid.
    Recorder* r = static_cast<Recorder*>(withFirstText(new Recorder, "0 1 2 3 4 5 6 7"));
    EXPECT_EQ(r->text, "0 1 2 3 4 5 6 7");
    delete r;
}

TEST(FactoryFirstSettings, ValuesArriveInOrder) {
    Recorder* r = static_cast<Recorder*>(withFirstValues(new Recorder, {{0.33f, 0}, {0.2f, 1}, {0.15f, 2}}));
    ASSERT_EQ(r->values.size(), 3u);
    EXPECT_EQ(r->values[0], std::make_pair(0.33f, 0u));
    EXPECT_EQ(r->values[2], std::make_pair(0.15f, 2u));
    delete r;
}

TEST(FactoryFirstSettings, AThrowingSettingReleasesTheObjectAndPassesTheText) {
    bool deleted = false;
    Recorder::deleted = &deleted;
    EXPECT_THROW(withFirstText(new Recorder, "bad"), const char*);
    EXPECT_TRUE(deleted);
    deleted = false;
    try {
        // Port 0 is accepted and port 7 throws, so the object must be released even when some
        // settings already went through.
        withFirstValues(new Recorder, {{1.0f, 0}, {1.0f, 7}});
        // Reached only when nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Recorder: bad port");
    }
    EXPECT_TRUE(deleted);
    // The flag is a local variable; left set, the pointer would dangle and a later Recorder's
    // destructor would write through it.
    Recorder::deleted = nullptr;
}

}  // namespace
