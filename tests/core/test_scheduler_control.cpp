// The control scheduler: tick order, fan-out order, loop guard, failures,
// and propagation on the audio thread.
#include <vector>

#include "test_scheduler_objects.h"

using namespace probe;

namespace {

// Port codes for NewWire: the base picks the kind of port and the index is added to it, so KIN + 2
// is control input 2, which the log shows as "kin B ... 2".
enum { KOUT = 40, KIN = 20, AOUT = 30, AIN = 10 };
typedef std::vector<std::string> Lines;

const char* const kLoop = "Error: infinite loop detected in control flow.";
const char* const kAudioLoop = "Error: infinite loop detected in control flow while using AudioControl!!!";

// An embedded engine has no control thread: the test runs every tick.
struct Fixture {
    // Must stay ahead of the engine: members are built in order and destroyed in reverse, so the
    // factory hook is set before the engine exists and cleared after it is gone.
    Types types;
    TopEngine engine{true, "."};
    void push(int n) { engine.pushObject(engine.node(n)); }
    // Empties the whole log and keeps only the "kin" lines. The "kout" lines are lost with it, so
    // a test that wants both reads log().take() itself.
    Lines kins() {
        Lines out;
        for (auto& l : log().take())
            if (l.rfind("kin", 0) == 0) out.push_back(l);
        return out;
    }
};

}  // namespace

TEST(ControlScheduler, LowerInputsOfOneTargetReceiveFirst) {
    Fixture f;
    int a = add(f.engine, "t.k", "A"), b = add(f.engine, "t.k", "B");
    // B's kin returns false, so the value stops at B.
    get<Control>(f.engine, b).passOn = false;
    // Wired in the order 1, 0, 2, so the expected 0, 1, 2 can come neither from the order of
    // wiring nor from its reverse.
    for (int port : {1, 0, 2}) f.engine.NewWire(a, KOUT, b, KIN + port);
    get<Control>(f.engine, a).pending = 5;
    f.push(a);
    f.engine.loopk();
    EXPECT_EQ(f.kins(), (Lines{"kin B 5 0", "kin B 5 1", "kin B 5 2"}));
}

TEST(ControlScheduler, NewestTargetOfAnOutputReceivesFirst) {
    Fixture f;
    int a = add(f.engine, "t.k", "A"), b = add(f.engine, "t.k", "B"), c = add(f.engine, "t.k", "C");
    get<Control>(f.engine, b).passOn = false;
    get<Control>(f.engine, c).passOn = false;
    f.engine.NewWire(a, KOUT, b, KIN);
    // C is wired last and still receives first. The value is 0 because A's pending was never set.
    f.engine.NewWire(a, KOUT, c, KIN);
    f.push(a);
    f.engine.loopk();
    EXPECT_EQ(f.kins(), (Lines{"kin C 0 0", "kin B 0 0"}));
}

TEST(ControlScheduler, LoopEntersEachObjectTwiceAndQueuesItsErrorOnce) {
    Fixture f;
    int a = add(f.engine, "t.k", "A"), b = add(f.engine, "t.k", "B");
    f.engine.NewWire(a, KOUT, b, KIN);
    f.engine.NewWire(b, KOUT, a, KIN);
    f.push(a);
    // The pass runs A, B, A, B and is refused at the third entry of A, so both counters read 2 and
    // the error carries A's number.
    f.engine.loopk();
    EXPECT_EQ(get(f.engine, a).kouts_, 2);
    EXPECT_EQ(get(f.engine, b).kouts_, 2);
    // The depth has to return to zero after a refused entry, or the next push of A would start
    // part of the way to the limit.
    EXPECT_EQ(f.engine.node(a)->depth, 0);
    f.push(a);
    f.engine.loopk();  // the second message is dropped while the first is queued
    EXPECT_EQ(drainErrors(f.engine), Lines{std::to_string(a) + ":" + kLoop});
}

TEST(ControlScheduler, ObjectPushedThreeTimesIsPropagatedThreeTimesInOrder) {
    Fixture f;
    int a = add(f.engine, "t.k", "A"), b = add(f.engine, "t.k", "B");
    // Nothing is wired, so the log holds only the kout calls. A stands in the list twice because a
    // repeated push is not merged with the earlier one.
    f.push(a);
    f.push(b);
    f.push(a);
    f.engine.loopk();
    EXPECT_EQ(log().take(), (Lines{"kout A", "kout B", "kout A"}));
    EXPECT_EQ(f.engine.pushList.size(), 0);
}

TEST(ControlScheduler, ControlSourceIsPolledEveryTickEvenUnwired) {
    Fixture f;
    // `fires` stays 0, so each kout returns false; the call is counted all the same, and that
    // count is what shows the polling.
    int s = add(f.engine, "t.ksrc");
    for (int tick = 1; tick <= 3; tick++) {
        f.engine.loopk();
        EXPECT_EQ(get(f.engine, s).kouts_, tick);
    }
}

TEST(ControlScheduler, ValueFromAControlSourceTravelsAndSetsTheFlag) {
    Fixture f;
    int s = add(f.engine, "t.ksrc"), b = add(f.engine, "t.k", "B");
    f.engine.NewWire(s, KOUT, b, KIN + 1);
    get<ControlSource>(f.engine, s).fires = 1;
    // Cleared first, so that a true afterwards can only come from this tick. The source is never
    // pushed; polling alone brings its 7 to input 1 of B.
    f.engine.valuesTravelled = false;
    f.engine.loopk();
    EXPECT_TRUE(f.engine.valuesTravelled);
    EXPECT_EQ(f.kins(), Lines{"kin B 7 1"});
}

TEST(ControlScheduler, ThrownTextsAreQueuedAndLeaveNoFalseLoopError) {
    // A's kout throws on its first output only once; B's kin throws and so
    // stops the propagation from B. Depth counters come back to zero.
    Fixture f;
    int a = add(f.engine, "t.k", "A"), b = add(f.engine, "t.k", "B"), c = add(f.engine, "t.k", "C");
    f.engine.NewWire(a, KOUT, b, KIN);
    f.engine.NewWire(b, KOUT, c, KIN);
    get<Control>(f.engine, a).throwInKout = true;
    f.push(a);
    f.engine.loopk();
    get<Control>(f.engine, a).throwInKout = false;
    get<Control>(f.engine, b).throwInKin = true;
    // Three rounds are more than the two entries the loop guard allows, so a depth counter left
    // raised by a throw would show up as a loop error. B throws in every round, yet its text is
    // expected once, as an equal message is dropped while the first is still queued.
    for (int i = 0; i < 3; i++) {
        f.push(a);
        f.engine.loopk();
    }
    EXPECT_EQ(get(f.engine, c).kouts_, 0);
    EXPECT_EQ(f.engine.node(a)->depth + f.engine.node(b)->depth, 0);
    EXPECT_EQ(drainErrors(f.engine),
              (Lines{std::to_string(a) + ":t.k: kout failed", std::to_string(b) + ":t.k: kin failed"}));
    log().take();
    // With the failures switched off, the same push must reach C exactly once and queue nothing.
    get<Control>(f.engine, b).throwInKin = false;
    f.push(a);
    f.engine.loopk();
    EXPECT_EQ(get(f.engine, c).kouts_, 1);
    EXPECT_TRUE(drainErrors(f.engine).empty());
}

TEST(ControlScheduler, AudioRateStartKeepsTheFiringObjectClaimed) {
    Fixture f;
    int src = add(f.engine, "t.src4"), fire = add(f.engine, "t.fire"), b = add(f.engine, "t.k", "B");
    Fire& fp = get<Fire>(f.engine, fire);
    // Both fields have to be set before loopa, because Fire::aprocess only counts the call while
    // either is missing. The 4 in the expected line is the constant of "t.src4".
    fp.engine = &f.engine;
    fp.own = fire;
    get<Control>(f.engine, b).passOn = false;
    f.engine.NewWire(src, AOUT, fire, AIN);
    f.engine.NewWire(fire, KOUT, b, KIN + 2);
    f.engine.loopa();
    EXPECT_EQ(f.kins(), Lines{"kin B 4 2"});
    EXPECT_EQ(fp.ownerDuringFire, BUSY_AUDIO);       // the outer claim survives the nested ones
    EXPECT_EQ(f.engine.node(fire)->owner.load(), -1);  // released after the pass
    EXPECT_EQ(f.engine.busy[BUSY_AUDIO].load(), FREE_AUDIO);
}

TEST(ControlScheduler, LoopOnTheAudioThreadEndsTheCallAndIsQueuedForTheFirstTarget) {
    Fixture f;
    int src = add(f.engine, "t.src1"), fire = add(f.engine, "t.fire");
    int a = add(f.engine, "t.k", "A"), b = add(f.engine, "t.k", "B");
    get<Fire>(f.engine, fire).engine = &f.engine;
    get<Fire>(f.engine, fire).own = fire;
    f.engine.NewWire(src, AOUT, fire, AIN);
    f.engine.NewWire(fire, KOUT, a, KIN);
    f.engine.NewWire(a, KOUT, b, KIN);
    f.engine.NewWire(b, KOUT, a, KIN);
    // Fire starts the A, B, A, B round from inside each audio pass. Both passes hit the loop, but
    // one error is queued, under A, the first target. `processed` at 2 shows that the error did
    // not keep Fire out of the second pass.
    f.engine.loopa();
    f.engine.loopa();
    EXPECT_EQ(drainErrors(f.engine), Lines{std::to_string(a) + ":" + kAudioLoop});
    EXPECT_EQ(f.engine.node(a)->audioDepth + f.engine.node(b)->audioDepth, 0);
    EXPECT_EQ(get(f.engine, fire).processed, 2);
}

TEST(ControlScheduler, AudioControlSendsEverySampleOfTheBlockInOrder) {
    Fixture f;
    // The block size is also the number of messages expected: each of the 8 samples is sent as its
    // own value, 2 from the source plus 10 from the effect, giving "kin B 12 0" eight times.
    f.engine.setbuffersize(8);
    int src = add(f.engine, "t.src2"), fx = add(f.engine, "t.fx");
    int ac = add(f.engine, "audioControl"), b = add(f.engine, "t.k", "B");
    get<Control>(f.engine, b).passOn = false;
    f.engine.NewWire(src, AOUT, fx, AIN);
    f.engine.NewWire(fx, AOUT, ac, AIN);
    f.engine.NewWire(ac, KOUT, b, KIN);
    f.engine.loopa();
    EXPECT_EQ(f.kins(), Lines(8, "kin B 12 0"));

    char text[2048] = {0};
    Baseclass* m = f.engine.module(ac);
    EXPECT_EQ(m->ains, 1u);
    EXPECT_EQ(m->kouts, 1u);
    m->tooltips(text, PORT_AIN, 0);
    EXPECT_STREQ(text, "audio in");
    m->tooltips(text, PORT_KOUT, 0);
    EXPECT_STREQ(text, "samples output");
}
