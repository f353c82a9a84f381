// OrvLinkMac loaded as its users load it, driving the real OrvDistr and a
// scripted child that logs what it is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "OrvLinkMac.h"
#include "link_test_support.h"

using namespace linktest;

namespace {

// Reaches OrvLinkMac through its one entry point, getEngine, which hands the engine out through a
// pointer argument. The real OrvDistr shows that values, texts and errors cross the link; the
// scripted child shows the exact lines sent and how odd replies, a dead child and a silent one are
// met. Commands go out as lines, and replies read through an object's conversate keep their line
// feed. Deleting an object deletes its wires first, so a wire is deleted by hand only while its
// objects still live.
OrvGetEngineFn getEngineFn() {
    static void* library = loadLibrary("OrvLinkMac.so");
    return library ? (OrvGetEngineFn)dlsym(library, "getEngine") : nullptr;
}

OrvEngine* newEngine() {
    OrvEngine* engine = nullptr;
    getEngineFn()(&engine);
    return engine;
}

using LinkMacFake = FakeChildTest<OrvEngine, newEngine>;

}  // namespace

TEST(OrvLinkMac, ExportsGetEngineAlone) {
    void* library = loadLibrary("OrvLinkMac.so");
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "getEngine"), nullptr);
    // Inner names stay hidden, so they can't clash with the same names in the program that loads
    // the library.
    EXPECT_EQ(dlsym(library, "_ZN6OrvEng10conversateEPc"), nullptr);
    EXPECT_EQ(dlsym(library, "nextToken"), nullptr);
}

TEST(OrvLinkMac, AValueSentToOneFaderReachesTheFaderWiredToItInTheChild) {
    ASSERT_NE(getEngineFn(), nullptr);
    InFolder here(binDir());
    ASSERT_TRUE(here.entered);
    OrvEngine* engine = newEngine();
    ASSERT_NE(engine, nullptr);
    OrvObject* source = engine->getObject((char*)"fader");
    OrvObject* target = engine->getObject((char*)"fader");
    OrvConnection* wire = engine->getConnection(source, 40, target, 20);
    ASSERT_NE(wire, nullptr);
    source->kin(0.5f, 0);
    // The reply line keeps its line feed.
    EXPECT_EQ(pollFor("0.500000\n", [&] { return reply(target, "D"); }), "0.500000\n");

    char up[2048] = "_UP";
    EXPECT_TRUE(target->conversate(up));
    EXPECT_STREQ(up, "_UP");
    EXPECT_EQ(engine->getError(), nullptr);
    EXPECT_EQ(thrownBy([&] { engine->getObject((char*)"noSuchType"); }),
              "Can't add new object: object does not exist or plugin not found.");
    EXPECT_EQ(thrownBy([&] { engine->setBuffersize(100000); }),
              "setbuffersize():: the buffersize must be a number from 5 to 16384");
    engine->setSamplerate(48000);
    EXPECT_EQ(thrownBy([&] { engine->getConnection(source, 40, target, 20); }),
              "OrvEngine:: this wire already exists!");

    // Deleting an object takes its wire with it; the wire is gone in the child too.
    delete source;
    EXPECT_EQ(reply(target, "R0.25"), "\n");
    EXPECT_EQ(reply(target, "D"), "0.250000\n");
    delete target;
    delete engine;
    EXPECT_TRUE(noChildLeft());
}

TEST_F(LinkMacFake, SendsOneLinePerRequestInTheOrderTheyAreMade) {
    ASSERT_TRUE(folder.ready);
    OrvEngine* engine = engineOverFake("7", "broken value,7");
    OrvObject* osc = engine->getObject((char*)"oscil");
    OrvObject* fader = engine->getObject((char*)"fader");
    // The returned wires are not kept: deleting osc below takes them along.
    engine->getConnection(osc, 30, fader, 10);
    engine->getConnection(osc, 40, fader, 20);
    // Refused on this side: the log below holds two _newwire lines, not three.
    EXPECT_EQ(thrownBy([&] { engine->getConnection(osc, 30, fader, 10); }), "OrvEngine:: this wire already exists!");
    osc->kin(0.5f, 1);
    char text[2048] = "set\nfreq";
    EXPECT_TRUE(osc->conversate(text));
    EXPECT_STREQ(text, "ok\n");
    std::unique_ptr<EngineError> error(engine->getError());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->object, osc);
    EXPECT_STREQ(error->text, "broken value");
    engine->startAudio();
    engine->stopAudio();
    engine->setBuffersize(256);
    engine->setSamplerate(48000);
    // Sends both _delwire lines, then _delobj=7; fader has no wires left when its own turn comes.
    delete osc;
    delete fader;
    delete engine;
    EXPECT_TRUE(noChildLeft());

    const std::vector<std::string> sent = {
        "_newobj=oscil",
        "_newobj=fader",
        "_newwire=7,30,8,10",
        "_newwire=7,40,8,20",
        "_kon=7,1056964608,1",
        "7,conv=set freq",
        "_geterror",
        "_open",
        "_close",
        "_setbuffersize 256",
        "_setsamplerate 48000",
        "_delwire=7,40,8,20",  // the newer wire first
        "_delwire=7,30,8,10",
        "_delobj=7",
        "_delobj=8",
        "_close",
        "(exit)",
    };
    EXPECT_EQ(folder.commands(), sent);
}

TEST_F(LinkMacFake, AnErrorReplyNamesAProxyOrGivesNothing) {
    // The text runs up to the last comma, so "a, b and c,0" keeps its inner comma and names object
    // 0. A reply gives no error when it has no comma, when what follows the comma is no number or
    // a negative one, or when no proxy has that number.
    struct Case {
        const char* reply;
        bool forProxy;
        const char* text;
    } cases[] = {
        {"value out of range,0", true, "value out of range"},
        {"a, b and c,0", true, "a, b and c"},
        {"no comma", false, ""},
        {"_OrvEngine:: command not found.", false, ""},
        {"", false, ""},
        {"nobody,5", false, ""},
        {"not a number,x", false, ""},
        {"negative,-1", false, ""},
    };
    for (const Case& c : cases) {
        // Made anew for each case: the error reply is fixed when the engine is created, and the
        // object must get number 0.
        OrvEngine* engine = engineOverFake("0", c.reply);
        OrvObject* object = engine->getObject((char*)"fader");
        std::unique_ptr<EngineError> error(engine->getError());
        EXPECT_EQ(error != nullptr, c.forProxy) << c.reply;
        if (error) {
            EXPECT_EQ(error->object, object);
            EXPECT_STREQ(error->text, c.text);
        }
        delete object;
        delete engine;
    }
}

TEST_F(LinkMacFake, AnErrorTextIsCutTo127Characters) {
    std::string text(300, 'e');
    // The ",0" stands behind 300 characters, so the number has to be taken from the full reply,
    // not from the text cut to 127.
    OrvEngine* engine = engineOverFake("0", (text + ",0").c_str());
    OrvObject* object = engine->getObject((char*)"fader");
    std::unique_ptr<EngineError> error(engine->getError());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error->text), text.substr(0, 127));
    delete object;
    delete engine;
}

TEST(OrvLinkMac, WithoutOrvDistrGetEngineThrowsTheStartText) {
    FakeFolder empty(false);
    ASSERT_TRUE(empty.ready);
    InFolder here(empty.path);
    // A non-null start value that is never followed, so the check below proves that getEngine
    // itself set the pointer to null before throwing.
    OrvEngine* engine = reinterpret_cast<OrvEngine*>(1);
    EXPECT_EQ(thrownBy([&] { getEngineFn()(&engine); }), "OrvEngine: (at startup) can't locate the OrvDistr library.");
    EXPECT_EQ(engine, nullptr);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(LinkMacFake, AChildThatEndsGivesAClearErrorFromThenOn) {
    OrvEngine* engine = engineOverFake();
    OrvObject* fader = engine->getObject((char*)"fader");
    const std::string gone = "OrvEngine: the OrvDistr engine does not answer.";
    EXPECT_EQ(thrownBy([&] { engine->getObject((char*)"die"); }), gone);
    EXPECT_EQ(thrownBy([&] { engine->startAudio(); }), gone);
    EXPECT_EQ(thrownBy([&] { fader->kin(1.0f, 0); }), gone);
    EXPECT_EQ(thrownBy([&] { reply(fader, "D"); }), gone);
    delete fader;
    delete engine;
    EXPECT_TRUE(noChildLeft());
}

TEST_F(LinkMacFake, AChildThatNeverAnswersIsGivenUpAndEnded) {
    OrvEngine* engine = engineOverFake();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(thrownBy([&] { engine->getObject((char*)"hang"); }), "OrvEngine: the OrvDistr engine does not answer.");
    // Giving up must take less than 15 seconds, measured over the one call that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    delete engine;
    EXPECT_TRUE(noChildLeft());
}

TEST_F(LinkMacFake, ProxiesOutlivingTheirEngineSendNothing) {
    OrvEngine* engine = engineOverFake();
    OrvObject* a = engine->getObject((char*)"fader");
    OrvObject* b = engine->getObject((char*)"fader");
    OrvConnection* wire = engine->getConnection(a, 40, b, 20);
    // The engine goes first here, so wire, a and b outlive it. Their destructors must not reach
    // for the deleted engine, and they add nothing after (exit).
    delete engine;
    EXPECT_EQ(thrownBy([&] { a->kin(1.0f, 0); }), "OrvObject:: the engine of this object is gone.");
    delete wire;
    delete a;
    delete b;
    EXPECT_EQ(folder.commands().back(), "(exit)");
}

TEST_F(LinkMacFake, RefusesForeignObjectsAndTooManyWires) {
    OrvEngine* engine = engineOverFake();
    OrvEngine* other = engineOverFake();
    OrvObject* a = engine->getObject((char*)"fader");
    OrvObject* b = engine->getObject((char*)"fader");
    OrvObject* stranger = other->getObject((char*)"fader");
    OrvObject plain;
    const std::string foreign = "OrvEngine:: getConnection(): the object does not belong to this engine.";
    EXPECT_EQ(thrownBy([&] { engine->getConnection(a, 40, stranger, 20); }), foreign);
    EXPECT_EQ(thrownBy([&] { engine->getConnection(&plain, 40, b, 20); }), foreign);
    // A null object is refused with the same text instead of being followed.
    EXPECT_EQ(thrownBy([&] { engine->getConnection(nullptr, 40, b, 20); }), foreign);
    // Makes 50 different wires: outputs 40 to 49, each to inputs 20 to 24; i = 23 gives 43 to 22.
    // No pair comes twice, or the duplicate check would throw first.
    for (unsigned i = 0; i < 50; i++) engine->getConnection(a, 40 + i % 10, b, 20 + i / 10);
    // 49 to 29 is a new pair, so it is the limit that refuses it, not the duplicate check.
    EXPECT_EQ(thrownBy([&] { engine->getConnection(a, 49, b, 29); }),
              "OrvEngine:: getConnection(): an object can't have more than 50 wires.");
    delete a;  // its 50 wires first
    delete b;
    delete stranger;
    delete other;
    delete engine;
    size_t delwires = 0;
    // rfind with position 0 matches only at the start of a command, so this counts the _delwire
    // lines.
    for (const std::string& c : folder.commands()) delwires += c.rfind("_delwire=", 0) == 0;
    EXPECT_EQ(delwires, 50u);
}
