// OrvLibIndirect made by its type name inside the engine program, and
// loaded as a host loads it, driving the real OrvDistr and a scripted child
// that logs the command blocks it is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "Baseclass.h"
#include "link_test_support.h"
#include "protocol/engine_driver.h"

using namespace linktest;

namespace {

// Checks the link library from three sides: as an object inside an engine program run by
// EngineDriver, as a loaded library with the real OrvDistr, and over a scripted child whose log is
// compared. Objects and wires here are proxies: calls on them become commands to the child, and
// its answer comes back as a return value, a rewritten buffer or a thrown text. Wires are deleted
// before their objects and objects before the engine, except where another order is the point.
// noChildLeft() then shows that the engine took its process with it.
OrvGetPlugFn getPlugFn() {
    // Loaded on the first call and kept for all later ones; a failed load is kept too, as nullptr.
    static void* library = loadLibrary("OrvLibIndirect.som");
    return library ? (OrvGetPlugFn)dlsym(library, "getPlug") : nullptr;
}

OrvEngine* newEngine() { return static_cast<OrvEngine*>(getPlugFn()(nullptr, nullptr)); }

const char* const kGone = "OrvLibIndirect: the OrvDistr engine does not answer.";

using IndirectFake = FakeChildTest<OrvEngine, newEngine>;

}  // namespace

TEST(OrvLibIndirect, MadeByTypeNameInTheEngineItRunsOrvDistrUntilDeleted) {
    EngineDriver engine(EngineDriver::OWN_PIPES);
    ASSERT_TRUE(engine.started());
    ASSERT_EQ(engine.send("_newobj=OrvLibIndirect"), "ok:0");
    std::vector<pid_t> children = childrenNamed(engine.processId(), "OrvDistr");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(engine.send("_specs=0"), ">>>>");
    // Commands go on to the child engine; the object's conversate replies nothing.
    EXPECT_EQ(engine.send("0,conv=_newobj=fader"), "");
    EXPECT_EQ(engine.send("_setsamplerate 48000"), "");
    EXPECT_EQ(engine.send("_geterror"), "");
    EXPECT_EQ(engine.send("_delobj=0"), "ok");
    EXPECT_TRUE(processEnds(children[0]));

    // This time the object is not deleted: the engine program's own exit has to end the child.
    ASSERT_EQ(engine.send("_newobj=OrvLibIndirect"), "ok:0");
    children = childrenNamed(engine.processId(), "OrvDistr");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(engine.send("(exit)", 2000), "<no reply>");
    EXPECT_EQ(engine.waitExit(), 0);
    EXPECT_TRUE(processEnds(children[0]));
}

TEST(OrvLibIndirect, AValueSentToOneFaderReachesTheFaderWiredToItInTheChild) {
    ASSERT_NE(getPlugFn(), nullptr) << dlerror();
    InFolder here(binDir());
    OrvEngine* engine = newEngine();
    ASSERT_NE(engine, nullptr);
    Baseclass* source = engine->getObject((char*)"fader");
    Baseclass* target = engine->getObject((char*)"fader");
    // 40 is the first control output and 20 the first control input, so a value sent to source is
    // passed on to target inside the child.
    OrvConnection* wire = engine->getConnection(source, 40, target, 20);
    ASSERT_NE(wire, nullptr);
    EXPECT_FALSE(source->kin(0.5f, 0));
    // Polled, because the value may reach target only after kin has returned.
    EXPECT_EQ(pollFor("0.500000", [&] { return reply(target, "D"); }), "0.500000");
    char up[2048] = "_UP";
    EXPECT_TRUE(target->conversate(up));
    EXPECT_STREQ(up, "_UP");
    EXPECT_EQ(engine->getError(), nullptr);
    EXPECT_EQ(thrownBy([&] { engine->getObject((char*)"noSuchType"); }),
              "Can't add new object: object does not exist or plugin not found.");
    EXPECT_EQ(thrownBy([&] { engine->setbuffersize(100000); }),
              "setbuffersize():: the buffersize must be a number from 5 to 16384");
    // The engine's own conversate hands back the child's reply and reports false.
    char text[2048] = "_xdversion";
    EXPECT_FALSE(engine->conversate(text));
    EXPECT_STREQ(text, "145");

    delete wire;
    engine->delObject(source);
    delete source;  // already let go: sends nothing more
    EXPECT_EQ(reply(target, "R0.25"), "");
    EXPECT_EQ(reply(target, "D"), "0.250000");
    delete target;
    delete engine;
    EXPECT_TRUE(noChildLeft());
}

TEST_F(IndirectFake, SendsOneBlockPerRequestInTheOrderTheyAreMade) {
    ASSERT_TRUE(folder.ready);
    // The scripted child numbers objects from 12, so oscil is 12 and fader 13, and its error reply
    // names object 12.
    OrvEngine* engine = engineOverFake("12", "broken value,12");
    Baseclass* osc = engine->getObject((char*)"oscil");
    Baseclass* fader = engine->getObject((char*)"fader");
    OrvConnection* wire = engine->getConnection(osc, 30, fader, 10);
    EXPECT_FALSE(osc->kin(0.5f, 1));
    // The line feed goes out as a space, as the log below shows, and the reply overwrites the same
    // buffer.
    char text[2048] = "set\nfreq";
    EXPECT_TRUE(osc->conversate(text));
    EXPECT_STREQ(text, "ok");
    // The caller owns the error. The 12 after the comma is turned back into the proxy with that
    // number, osc.
    std::unique_ptr<EngineError> error(engine->getError());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->object, osc);
    EXPECT_STREQ(error->text, "broken value");
    engine->startAudio();
    engine->stopAudio();
    engine->setbuffersize(256);
    engine->setsamplerate(48000);
    delete wire;
    delete osc;
    delete fader;
    delete engine;
    EXPECT_TRUE(noChildLeft());

    // The whole log is compared, so an extra or missing command fails as well. 1056964608 is
    // 0x3F000000, the bit pattern of the float 0.5, so the value crosses without rounding.
    // Deleting the engine adds the last two entries, _close and (exit).
    const std::vector<std::string> sent = {
        "_newobj=oscil",   "_newobj=fader",  "_newwire=12,30,13,10", "_kon=12,1056964608,1",
        "12,conv=set freq", "_geterror",     "_open",                "_close",
        "_setbuffersize 256", "_setsamplerate 48000", "_delwire=12,30,13,10", "_delobj=12",
        "_delobj=13",      "_close",         "(exit)",
    };
    EXPECT_EQ(folder.commands(), sent);
}

TEST_F(IndirectFake, AnErrorReplyNamesAProxyOrGivesNothing) {
    // The object is number 0, so "_x,0" does carry a valid number; the leading underscore is what
    // makes it no object error. In "nobody,5" the number fits no proxy.
    const char* const replies[] = {"no comma", "_x,0", "", "nobody,5"};
    for (const char* r : replies) {
        OrvEngine* engine = engineOverFake("0", r);
        Baseclass* object = engine->getObject((char*)"fader");
        EXPECT_EQ(engine->getError(), nullptr) << r;
        delete object;
        delete engine;
    }
}

TEST_F(IndirectFake, SlotsThatCannotWorkThroughTheLinkThrowTheirTexts) {
    OrvEngine* engine = engineOverFake();
    Baseclass* object = engine->getObject((char*)"fader");
    float value = 0;
    const struct {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { engine->kin(1.0f, 0); }, "OrvIndirectly:: kin(): this function is not in use."},
        {[&] { engine->kout(value, 0); }, "OrvIndirectly:: kout(): this function is not in use."},
        {[&] { engine->aprocess(nullptr, nullptr); },
         "OrvIndirectly:: aprocess(): this function is not in use, use 'OrvLibDirect' to access audio directly."},
        {[&] { object->aprocess(nullptr, nullptr); },
         "aprocess():: you can't run this function, you are using the OrvLibINdirect library, use the OrvLibDirect "
         "instead."},
        {[&] { object->setbuffersize(64); },
         "setbuffersize():: you can't change the buffersize for this object alone (that's nonsense), change it in "
         "the engine it contains."},
        {[&] { object->setsamplerate(48000); },
         "setsamplerate():: you can't change the samplerate for this object alone (that's nonsense), change it in "
         "the engine it contains."},
    };
    for (const auto& c : cases) EXPECT_EQ(thrownBy(c.call), c.text);
    // Unlike the engine's kout, the one of an object does not throw; it just returns false.
    EXPECT_FALSE(object->kout(value, 0));
    delete object;
    delete engine;
}

TEST(OrvLibIndirect, WithoutOrvDistrGetPlugThrowsTheStartText) {
    FakeFolder empty(false);
    InFolder here(empty.path);
    EXPECT_EQ(thrownBy([] { newEngine(); }), "OrvLibIndirect: (at startup) can't locate the OrvDistr library.");
    EXPECT_TRUE(noChildLeft());
}

TEST_F(IndirectFake, AChildThatEndsGivesAClearErrorFromThenOn) {
    OrvEngine* engine = engineOverFake();
    Baseclass* fader = engine->getObject((char*)"fader");
    EXPECT_EQ(thrownBy([&] { engine->getObject((char*)"die"); }), kGone);
    EXPECT_EQ(thrownBy([&] { engine->startAudio(); }), kGone);
    EXPECT_EQ(thrownBy([&] { fader->kin(1.0f, 0); }), kGone);
    // The engine's conversate gives the text as a reply, behind an underscore, where the calls
    // above throw it.
    EXPECT_EQ(reply(engine, "_geterror"), std::string("_") + kGone);
    // The destructors run with no child to talk to; a throw from one would by default end the test
    // program.
    delete fader;
    delete engine;
    EXPECT_TRUE(noChildLeft());
}

TEST_F(IndirectFake, AChildThatNeverAnswersIsGivenUpAndEnded) {
    OrvEngine* engine = engineOverFake();
    EXPECT_EQ(thrownBy([&] { engine->getObject((char*)"hang"); }), kGone);
    // Whether at the timeout or here, the stuck child must be ended by the time this delete
    // returns.
    delete engine;
    EXPECT_TRUE(noChildLeft());
}

TEST_F(IndirectFake, ProxiesOutlivingTheirEngineSendNothing) {
    OrvEngine* engine = engineOverFake();
    Baseclass* a = engine->getObject((char*)"fader");
    Baseclass* b = engine->getObject((char*)"fader");
    OrvConnection* wire = engine->getConnection(a, 40, b, 20);
    OrvEngine* other = engineOverFake();
    // Both proxies are live, but they belong to the first engine, and their numbers mean nothing
    // in the child of other.
    EXPECT_EQ(thrownBy([&] { other->getConnection(a, 40, b, 20); }),
              "OrvIndirectly:: getConnection(): the object does not belong to this engine.");
    delete other;
    delete engine;
    // The call throws because it can't be carried out, while the deletes below stay silent: the
    // last logged command is still (exit).
    EXPECT_EQ(thrownBy([&] { a->kin(1.0f, 0); }), "OrvIndirectly:: the engine of this object is gone.");
    delete wire;
    delete a;
    delete b;
    EXPECT_EQ(folder.commands().back(), "(exit)");
}
