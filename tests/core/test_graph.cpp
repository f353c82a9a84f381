/*
 * Drives the engine's object graph through creation, wiring and deletion, and checks the records
 * kept at both ends of a wire, the source lists and the error queue. The fixture gives each test a
 * fresh engine with probe types. A wire code is a kind plus a port: 10 audio input, 20 control
 * input, 30 audio output, 40 control output. Each object has one fan-out per output, audio outputs
 * from index 0 and control outputs from index 10. Refusals arrive as thrown text, which the tests
 * compare word for word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/probe_objects.h"

namespace {

class Graph : public ::testing::Test {
protected:
    // Declared before the engine, so it is constructed first and destroyed last: the probe types
    // stay available for the engine's whole life.
    ProbeFactory probes;
    TopEngine engine{false, "."};

    // These pointers refer to locals of a test body, which are gone by now, while the engine is
    // destroyed only after this. A probe destroyed with it would otherwise write through them.
    void TearDown() override {
        Probe::deletions = nullptr;
        Probe::watched = nullptr;
        Probe::pauseAtDeletion = nullptr;
    }

    // Gives the thrown text, or "accepted" when the call returns, so that a table of cases can
    // compare both outcomes as strings. With add false the same wire is removed instead.
    std::string refusal(unsigned from, unsigned fromCode, unsigned to, unsigned toCode, bool add = true) {
        try {
            if (add) engine.NewWire(from, fromCode, to, toCode);
            else engine.DelWire(from, fromCode, to, toCode);
        } catch (const char* text) {
            return text;
        }
        return "accepted";
    }
    // Entries hold the bare port without its kind, so a wire to code 21 shows up as 1.
    std::vector<unsigned short> deliveryOrder(int object, int fanIndex) {
        // Propagation walks a fan-out from its last entry to its first.
        std::vector<unsigned short> ports;
        const FanOut& f = engine.node(object)->fanout[fanIndex];
        for (int i = f.count - 1; i >= 0; i--) ports.push_back(f.entries[i].port);
        return ports;
    }
    bool isAudioSource(int number) { return engine.audioSources.indexOf(engine.node(number)) >= 0; }
};

// A number freed by a deletion is used again before the count grows: with 0 and 1 in use, removing
// 0 makes the next object 0 and the one after it 2.
TEST_F(Graph, NewObjectTakesTheLowestFreeNumber) {
    EXPECT_EQ(engine.NewObject((char*)"plain"), 0);
    EXPECT_EQ(engine.NewObject((char*)"plain"), 1);
    engine.DelObject(0);
    EXPECT_EQ(engine.NewObject((char*)"plain"), 0);
    EXPECT_EQ(engine.NewObject((char*)"plain"), 2);
}

// A failed creation must use up no number, so object 1 is still free at the end, and must not
// leave the control thread paused. The refusing type's own text reaches the caller unchanged.
TEST_F(Graph, FailedCreationLeavesNoNodeAndTheThreadsRunning) {
    engine.NewObject((char*)"plain");
    struct { const char* name; const char* text; } cases[] = {
        {"no such type", "Can't add new object: object does not exist or plugin not found."},
        {"refusing", "probe: can't be made here"},
        {"crashing", "Can't add new object: the object failed while it was built."},
    };
    for (auto& c : cases) {
        try {
            engine.NewObject((char*)c.name);
            ADD_FAILURE() << c.name;
        } catch (const char* text) {
            EXPECT_STREQ(text, c.text);
        }
        EXPECT_EQ(engine.node(1), nullptr) << c.name;
        EXPECT_EQ(engine.pauseDepth, 0) << c.name;
        EXPECT_FALSE(engine.controlThread->paused.load()) << c.name;
    }
    EXPECT_EQ(engine.NewObject((char*)"plain"), 1);
}

// The engine's block size of 512 replaces the 2 that a Baseclass starts with. Too many ports do
// not make the creation fail: the counts are cut to 9 and the message waits in the error queue
// under the object's number.
TEST_F(Graph, NewObjectGivesTheEngineBlockSizeAndCapsPortCountsWithAQueuedText) {
    int n = engine.NewObject((char*)"wide");
    Baseclass* m = engine.module(n);
    EXPECT_EQ(m->buffersize, 512u);
    EXPECT_EQ(m->ains, 9u);
    EXPECT_EQ(m->kins, 9u);
    EXPECT_EQ(m->kouts, 9u);
    EXPECT_EQ(m->aouts, 1u);
    char text[256];
    EXPECT_EQ(engine.errors.getItem(text), n);
    EXPECT_STREQ(text, "Plugin error: number of kouts greater than 9!!");
}

TEST_F(Graph, SourcesAreListedFromTheirFlags) {
    int osc = engine.NewObject((char*)"osc");
    int kosc = engine.NewObject((char*)"kosc");
    int plain = engine.NewObject((char*)"plain");
    EXPECT_TRUE(isAudioSource(osc));
    EXPECT_GE(engine.controlSources.indexOf(engine.node(kosc)), 0);
    EXPECT_FALSE(isAudioSource(plain));
    EXPECT_LT(engine.controlSources.indexOf(engine.node(plain)), 0);
}

TEST_F(Graph, WireRefusalsNameTheirReason) {
    int src = engine.NewObject((char*)"src");
    int sink = engine.NewObject((char*)"sink");
    int plain = engine.NewObject((char*)"plain");
    // The cases rely on src being 0, sink 1 and plain 2, asserted below. "Backwards" means an
    // input code given first; 31 to 25 can't exist because it joins audio to control. Object 7 was
    // not made, and 70000, too large for 16 bits, must be reported as missing too. The plain
    // object has one port of each kind, so its codes 31, 11, 41 and 21 lie just past the end.
    struct { unsigned from, fromCode, to, toCode; bool add; const char* text; } cases[] = {
        {0, 12, 1, 31, true, "Engine:: new wire: wire provided backwards..."},
        {0, 22, 1, 41, true, "Engine:: new wire: wire provided backwards..."},
        {0, 31, 1, 25, true, "Engine:: new wire: wire can never exist according to the numbers."},
        {0, 50, 1, 20, true, "Engine:: new wire: wire can never exist according to the numbers."},
        {7, 30, 1, 10, true, "Engine:: new wire: 'from' object does not exist."},
        {0, 30, 7, 10, true, "Engine:: new wire: 'to' object does not exist."},
        {70000, 30, 1, 10, true, "Engine:: new wire: 'from' object does not exist."},
        {2, 31, 1, 10, true, "Error while making a new wire: the number of audio inputs/outputs is not right."},
        {0, 30, 2, 11, true, "Error while making a new wire: the number of audio inputs/outputs is not right."},
        {2, 41, 1, 20, true, "Error while making a new wire: the number of control inputs/outputs is not right."},
        {0, 40, 2, 21, true, "Error while making a new wire: the number of control inputs/outputs is not right."},
        {0, 12, 1, 31, false, "Engine:: del wire: wire provided backwards..."},
        {0, 31, 1, 25, false, "Engine:: del wire: wire can never exist."},
        {7, 30, 1, 10, false, "Engine:: del wire: 'from' object does not exist."},
        {0, 30, 7, 10, false, "Engine:: del wire: 'to' object does not exist."},
        {0, 30, 1, 10, false, "Engine::del wire:: wire does not exist."},
    };
    ASSERT_EQ(src, 0);
    ASSERT_EQ(sink, 1);
    ASSERT_EQ(plain, 2);
    for (auto& c : cases) {
        EXPECT_EQ(refusal(c.from, c.fromCode, c.to, c.toCode, c.add), c.text)
            << c.from << "," << c.fromCode << "," << c.to << "," << c.toCode;
        // A refused wire must also release any pause, or the threads would stay stopped after the
        // error.
        EXPECT_EQ(engine.pauseDepth, 0);
    }
    EXPECT_EQ(refusal(0, 30, 1, 10), "accepted");
    EXPECT_EQ(refusal(0, 30, 1, 10), "That wire already exists!");
    // The same ports as a control wire is another wire.
    EXPECT_EQ(refusal(0, 40, 1, 20), "accepted");
    EXPECT_EQ(refusal(0, 40, 1, 20, false), "accepted");
    EXPECT_EQ(refusal(0, 40, 1, 20, false), "Engine::del wire:: wire does not exist.");
    // The control wire was added and removed again, so only the audio wire is left at the target.
    EXPECT_EQ(engine.node(1)->incoming.size(), 1);
}

TEST_F(Graph, AnOutputFeedsAtMostFiveInputs) {
    engine.NewObject((char*)"src");
    engine.NewObject((char*)"sink");
    for (unsigned port = 0; port < 5; port++) EXPECT_EQ(refusal(0, 40, 1, 20 + port), "accepted");
    EXPECT_EQ(refusal(0, 40, 1, 25),
              "You can't have more than 5 lines out of one output (connections into objects in subpatches also "
              "count). Remove this wire (press CTRL+Z) and use an 'order' to use more.");
    EXPECT_EQ(refusal(0, 41, 1, 25), "accepted");  // another output has its own five
}

TEST_F(Graph, AnAudioObjectSendsAtMostFourteenWires) {
    engine.NewObject((char*)"src");
    engine.NewObject((char*)"sink");
    engine.NewObject((char*)"sink");
    int made = 0;
    for (unsigned out = 0; out < 3; out++)
        for (unsigned k = 0; k < 5 && made < 14; k++, made++) {
            // Nine wires fill the inputs of object 1 and the other five go to ports 0 to 4 of
            // object 2. Outputs 0 and 1 carry five each and output 2 four, so no output exceeds
            // its own limit. The wire tried afterwards uses a fresh output and a free input, which
            // leaves the total of 14 as the reason for its refusal.
            unsigned target = 1 + made / 9, port = made % 9;
            ASSERT_EQ(refusal(0, 30 + out, target, 10 + port), "accepted") << made;
        }
    EXPECT_EQ(refusal(0, 33, 2, 18), "You can not have more than 14 outputs fromout one audio object.");
}

TEST_F(Graph, LowerInputsOfOneTargetReceiveFirstWhateverTheWiringOrder) {
    engine.NewObject((char*)"src");
    engine.NewObject((char*)"sink");
    engine.NewObject((char*)"sink");
    for (unsigned port : {1u, 0u, 2u}) engine.NewWire(0, 40, 1, 20 + port);
    EXPECT_EQ(deliveryOrder(0, 10), (std::vector<unsigned short>{0, 1, 2}));

    // Another target in between keeps its own place; removing a wire keeps the order.
    engine.NewWire(0, 40, 2, 24);
    // Port 3 of object 1 must be delivered after its ports 0, 1 and 2, without moving the wire to
    // object 2. The entries then hold ports 3, 2, 1, 4, 0, which read backwards gives the order
    // expected below.
    engine.NewWire(0, 40, 1, 23);
    EXPECT_EQ(deliveryOrder(0, 10), (std::vector<unsigned short>{0, 4, 1, 2, 3}));
    engine.DelWire(0, 40, 1, 21);
    EXPECT_EQ(deliveryOrder(0, 10), (std::vector<unsigned short>{0, 4, 2, 3}));
    const FanOut& f = engine.node(0)->fanout[10];
    // With port 1 gone the entries are 3, 2, 4, 0, so index 2 is the wire to the other target.
    EXPECT_EQ(f.entries[2].object, 2);
}

// An object counts as an audio source while it sends audio and receives none, or when its own flag
// says so and nothing feeds it. Each added or removed audio wire can therefore change the standing
// of the object at either end.
TEST_F(Graph, AudioWiringMovesObjectsInAndOutOfTheSources) {
    int plain = engine.NewObject((char*)"plain");
    int sink = engine.NewObject((char*)"sink");
    int osc = engine.NewObject((char*)"osc");
    int mid = engine.NewObject((char*)"mid");

    engine.NewWire(plain, 30, sink, 10);  // a source with no audio input joins
    EXPECT_TRUE(isAudioSource(plain));
    EXPECT_FALSE(isAudioSource(sink));
    engine.NewWire(plain, 30, mid, 10);
    engine.NewWire(mid, 30, sink, 11);
    EXPECT_FALSE(isAudioSource(mid));
    // One wire comes from plain and one from mid; the two wires leaving plain are counted the same
    // way on the sending side.
    EXPECT_EQ(engine.node(sink)->audioFanIn, 2);
    EXPECT_EQ(engine.node(plain)->audioFanOut, 2);

    engine.DelWire(plain, 30, mid, 10);  // mid still feeds sink: it becomes a source
    EXPECT_TRUE(isAudioSource(mid));
    engine.DelWire(plain, 30, sink, 10);  // plain has no audio wire left
    EXPECT_FALSE(isAudioSource(plain));

    // An audio source by its own flag stays one when its last wire goes.
    engine.NewWire(plain, 30, osc, 10);
    engine.NewWire(osc, 30, sink, 12);
    engine.DelWire(osc, 30, sink, 12);
    EXPECT_FALSE(isAudioSource(osc));  // still fed by plain
    engine.DelWire(plain, 30, osc, 10);
    EXPECT_TRUE(isAudioSource(osc));
    // An input that lost its last wire goes back to buffer 0.
    EXPECT_EQ(engine.node(osc)->inputBuffers[0], 0);
}

TEST_F(Graph, DeletingAnObjectRemovesItsWiresFromTheOthers) {
    std::vector<std::string> deleted;
    std::vector<int> pauses;
    Probe::deletions = &deleted;
    Probe::watched = &engine;
    Probe::pauseAtDeletion = &pauses;
    int a = engine.NewObject((char*)"mid");
    int b = engine.NewObject((char*)"mid");
    int c = engine.NewObject((char*)"sink");
    engine.NewWire(a, 40, b, 20);
    engine.NewWire(b, 40, c, 21);
    engine.NewWire(a, 30, b, 10);
    engine.NewWire(b, 30, c, 10);
    // The only wire that does not touch b. It must survive the deletion, which is why a keeps one
    // entry at fan-out 11 and c one incoming wire.
    engine.NewWire(a, 41, c, 22);

    engine.DelObject(b);
    EXPECT_EQ(deleted, std::vector<std::string>{"mid"});
    // The inner wire removals did not resume the threads under the deletion.
    EXPECT_EQ(pauses, std::vector<int>{1});
    EXPECT_EQ(engine.pauseDepth, 0);
    EXPECT_EQ(engine.node(b), nullptr);
    EXPECT_EQ(engine.node(a)->fanout[10].count, 0);
    EXPECT_EQ(engine.node(a)->fanout[0].count, 0);
    EXPECT_EQ(engine.node(a)->fanout[11].count, 1);
    EXPECT_EQ(engine.node(a)->outAudio.size(), 0);
    EXPECT_EQ(engine.node(c)->incoming.size(), 1);
    EXPECT_EQ(engine.node(c)->audioFanIn, 0);

    try {
        engine.DelObject(b);
        ADD_FAILURE();
    } catch (const char* text) {
        EXPECT_STREQ(text, "Engine:: deleting object: object not found.");
    }
}

// The audio source is pushed twice, with the control source in between. Deleting it must clear its
// entries from the push list and leave the other object's, since a pointer left behind would refer
// to a deleted node.
TEST_F(Graph, DeletedObjectLeavesEveryEngineList) {
    int osc = engine.NewObject((char*)"osc");
    int kosc = engine.NewObject((char*)"kosc");
    EnginePause hold(engine);  // no control tick drains the push list meanwhile
    EngineObject* n = engine.node(osc);
    engine.pushObject(n);
    engine.pushObject(engine.node(kosc));
    engine.pushObject(n);
    engine.DelObject(osc);
    EXPECT_LT(engine.audioSources.indexOf(n), 0);
    EXPECT_EQ(engine.pushList.size(), 1);
    engine.DelObject(kosc);
    EXPECT_EQ(engine.controlSources.size(), 0);
    EXPECT_EQ(engine.pushList.size(), 0);
}

// The first call meets the error of the deleted object, drops it and returns null, so null does
// not mean that the queue is empty; the second call reaches the next error. Its 200 characters are
// cut to 127. The caller owns the returned record and deletes it.
TEST_F(Graph, GetErrorHandsOutTheOldestErrorOfAnExistingObject) {
    int a = engine.NewObject((char*)"plain");
    int b = engine.NewObject((char*)"plain");
    engine.addError("gone\nsoon", b);
    engine.addError(std::string(200, 'e').c_str(), a);
    engine.DelObject(b);
    EXPECT_EQ(engine.getError(), nullptr);  // its object is gone: the error goes too
    EngineError* e = engine.getError();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->object, engine.module(a));
    EXPECT_EQ(std::string(e->text), std::string(127, 'e'));
    delete e;
    EXPECT_EQ(engine.getError(), nullptr);
}

// Kind 2 stands for control inputs. For the other kinds the caller's buffer must stay as it was,
// hence the marker text written before each call.
TEST_F(Graph, EngineNamesOnlyItsControlInputs) {
    char out[2048];
    for (int kind : {0, 1, 3}) {
        strcpy(out, "untouched");
        engine.tooltips(out, kind, 4);
        EXPECT_STREQ(out, "untouched");
    }
    engine.tooltips(out, 2, 4);
    EXPECT_STREQ(out, "Parameter 4");
}

TEST(EngineRecord, EmbeddedEngineTakesItsChannelCountsOnPort99) {
    // The literal is split because f is a hex digit and would otherwise be read as part of the
    // escape. The byte b1 in the folder name comes out as a space.
    TopEngine embedded(true, "a\xb1" "folder");
    EXPECT_STREQ(embedded.folder, "a folder");
    EXPECT_EQ(embedded.ains, 2u);
    EXPECT_EQ(embedded.kins, 8u);
    EXPECT_EQ(embedded.buffersize, 512u);
    // The value is cut to a whole number, 6.7 to 6, and sets inputs and outputs alike; a negative
    // value ends at 0.
    EXPECT_FALSE(embedded.kin(6.7f, 99));
    EXPECT_EQ(embedded.ains, 6u);
    EXPECT_EQ(embedded.aouts, 6u);
    EXPECT_FALSE(embedded.kin(-3.0f, 99));
    EXPECT_EQ(embedded.ains, 0u);
    EXPECT_FALSE(embedded.kin(1.0f, 3));  // no host control port
    TopEngine standalone(false, nullptr);
    EXPECT_STREQ(standalone.folder, ".");
    // A standalone engine ignores port 99, so its input count stays 0.
    EXPECT_FALSE(standalone.kin(4.0f, 99));
    EXPECT_EQ(standalone.ains, 0u);
}

// The block size stays at 2 until setbuffersize is called, so an object built outside an engine
// has to be given its real size.
TEST(EngineRecord, FreshBaseclassHasBlockSizeTwoAndNoPorts) {
    Baseclass b;
    EXPECT_EQ(b.buffersize, 2u);
    EXPECT_EQ(b.ains + b.aouts + b.kins + b.kouts, 0u);
    b.setbuffersize(512);
    EXPECT_EQ(b.buffersize, 512u);
}

}  // namespace
