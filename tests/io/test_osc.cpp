// The OSC writer and reader: the bytes the engine sends, the writer's
// refusals, how the reader types arguments, and hostile packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "OSC.h"
#include "io/test_osc_bytes.h"

namespace {

using namespace oscbytes;

// Checks the OSC writer and reader against packets spelled out byte by byte. A Writer fills its
// own storage through the OSC_ calls, and packet() hands back the bytes written so far. Parsed
// runs NiceParser over a private copy of a packet and keeps either the parsed tree or the thrown
// text, so a test can compare both in plain expectations. Writer tests compare bytes, return codes
// and the global OSC_errorMessage; reader tests build packets from word, fword, param and untyped.
// The last test feeds cut and random bytes to the same Parsed.
struct Writer {
    char storage[10000];
    OSCbuf_struct b;
    explicit Writer(int size = 10000) { OSC_initBuffer(&b, size, storage); }
    // The length comes from OSC_packetSize because a packet holds zero bytes, at which a plain C
    // string would end.
    std::string packet() { return std::string(OSC_getPacket(&b), (size_t)OSC_packetSize(&b)); }
};

// Parses from a heap block of exactly the packet's size, so a read past it
// shows under the address sanitizer.
struct Parsed {
    // Declared before data, so the packet bytes outlive the parse result that was read from them.
    std::vector<char> bytes;
    NiceData data;
    std::string error;
    // The text stays empty when nothing is thrown, so an empty error means the packet was
    // accepted. Only a thrown C string is caught; any other exception leaves the constructor and
    // fails the test.
    explicit Parsed(const std::string& packet) : bytes(packet.begin(), packet.end()) {
        try {
            NiceParser(bytes.data(), (int)bytes.size(), &data);
        } catch (const char* t) {
            error = t;
        }
    }
};

// Each element body is 12 address bytes, 4 for the integer and 4 for the float, 20 in all. With
// the 4-byte size in front and the 16-byte head, the two elements make a packet of 16 + 2 * 24 =
// 64 bytes. A type tag string would change the size fields as well as the bytes.
TEST(OscWriter, ParamBundleHoldsOneTwentyByteElementPerValueAndNoTypeTags) {
    Writer w;
    ASSERT_EQ(OSC_openBundle(&w.b, OSCTT_Immediately()), 0);
    for (auto kv : {std::make_pair(0, 0.25f), std::make_pair(2, -3.5f)}) {
        ASSERT_EQ(OSC_writeAddress(&w.b, "/orv/param"), 0);
        ASSERT_EQ(OSC_writeIntArg(&w.b, kv.first), 0);
        ASSERT_EQ(OSC_writeFloatArg(&w.b, kv.second), 0);
    }
    ASSERT_EQ(OSC_closeAllBundles(&w.b), 0);
    EXPECT_EQ(w.packet(), BUNDLE_HEAD + param(0, 0.25f) + param(2, -3.5f));
}

TEST(OscWriter, NestedBundleSizeFieldsCountWhatFollowsThem) {
    Writer w;
    // The expected packet starts with BUNDLE_HEAD for this outer bundle too, so OSCTT_CurrentTime
    // has to give the same time tag bytes as OSCTT_Immediately.
    OSC_openBundle(&w.b, OSCTT_CurrentTime());
    OSC_openBundle(&w.b, OSCTT_Immediately());
    OSC_writeAddress(&w.b, "/a");
    OSC_writeIntArg(&w.b, 7);
    // Closing the inner bundle returns the writer to the outer one, which makes "/bc" a sibling of
    // the inner bundle and not its second message.
    OSC_closeBundle(&w.b);
    OSC_writeAddress(&w.b, "/bc");
    ASSERT_EQ(OSC_closeBundle(&w.b), 0);
    // A size field leaves out its own 4 bytes: "/a" padded to 4 plus one integer gives 8. The
    // inner bundle is then 16 + 4 + 8 = 28 bytes, the count the outer bundle puts in front of it.
    std::string inner = BUNDLE_HEAD + word(8) + std::string("/a\0\0", 4) + word(7);
    EXPECT_EQ(w.packet(), BUNDLE_HEAD + word((uint32_t)inner.size()) + inner + word(4) + std::string("/bc\0", 4));

    Parsed p(w.packet());
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.data.argCount, 2);
    const NiceData& nested = *p.data.argValues[0].element;
    ASSERT_EQ(nested.argCount, 1);
    EXPECT_STREQ(nested.argValues[0].element->address, "/a");
    EXPECT_EQ(nested.argValues[0].element->argValues[0].i, 7);
    EXPECT_STREQ(p.data.argValues[1].element->address, "/bc");
}

// Each case brings the buffer into a state with setup and then makes the one call that must be
// refused. The lambdas capture nothing, which lets them convert to the plain function pointers in
// Case.
TEST(OscWriter, RefusalsGiveTheirCodesAndTexts) {
    struct Case {
        const char* name;
        void (*setup)(OSCbuf_struct*);
        int (*step)(OSCbuf_struct*);
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"address after the outermost bundle closed",
         [](OSCbuf_struct* b) { OSC_openBundle(b, OSCTT_Immediately()); OSC_closeBundle(b); },
         [](OSCbuf_struct* b) { return OSC_writeAddress(b, "/x"); }, 8,
         "This packet is finished; can't write another address"},
        {"bundle in a one-message packet", [](OSCbuf_struct* b) { OSC_writeAddress(b, "/x"); },
         [](OSCbuf_struct* b) { return OSC_openBundle(b, OSCTT_Immediately()); }, 3,
         "Can't open a bundle in a one-message packet"},
        {"bundle in a finished packet",
         [](OSCbuf_struct* b) { OSC_openBundle(b, OSCTT_Immediately()); OSC_closeBundle(b); },
         [](OSCbuf_struct* b) { return OSC_openBundle(b, OSCTT_Immediately()); }, 4,
         "This packet is finished; can't open a new bundle"},
        {"close without bundle", [](OSCbuf_struct*) {}, [](OSCbuf_struct* b) { return OSC_closeBundle(b); }, 5,
         "Can't close bundle; no bundle is open!"},
        {"close all without bundle", [](OSCbuf_struct*) {}, [](OSCbuf_struct* b) { return OSC_closeAllBundles(b); },
         6, "Can't close all bundles; no bundle is open!"},
        {"second address in a one-message packet", [](OSCbuf_struct* b) { OSC_writeAddress(b, "/x"); },
         [](OSCbuf_struct* b) { return OSC_writeAddress(b, "/y"); }, 7,
         "This packet is not a bundle, so you can't write another address"},
        {"32nd nested bundle",
         [](OSCbuf_struct* b) { for (int i = 0; i < 31; i++) OSC_openBundle(b, OSCTT_Immediately()); },
         [](OSCbuf_struct* b) { return OSC_openBundle(b, OSCTT_Immediately()); }, 2,
         "Bundles nested too deeply; change MAX_BUNDLE_NESTING in OpenSoundControl"},
    };
    for (const Case& c : cases) {
        Writer w;
        c.setup(&w.b);
        // The message is a global shared by all buffers. Clearing it keeps a text left by the case
        // before from satisfying the comparison.
        OSC_errorMessage = nullptr;
        EXPECT_EQ(c.step(&w.b), c.code) << c.name;
        EXPECT_STREQ(OSC_errorMessage, c.text) << c.name;
    }
}

TEST(OscWriter, RefusedDeepBundleLeavesTheOpenBundlesClosable) {
    Writer w;
    // Thirty-one nested bundles take 31 heads of 16 bytes and 30 size fields of 4, 616 bytes in
    // all. That fits easily into 10000, so the next refusal comes from the depth and not from the
    // space.
    for (int i = 0; i < 31; i++) ASSERT_EQ(OSC_openBundle(&w.b, OSCTT_Immediately()), 0);
    ASSERT_EQ(OSC_openBundle(&w.b, OSCTT_Immediately()), 2);
    // The refused bundle must not be counted; otherwise closing all bundles would work on a level
    // that was never opened.
    EXPECT_EQ(w.b.openBundles, 31);
    EXPECT_EQ(OSC_closeAllBundles(&w.b), 0);
    EXPECT_EQ(w.b.state, 4);
    EXPECT_EQ(Parsed(w.packet()).error, "");
}

TEST(OscWriter, FullStorageRefusesEveryWriteWithBufferOverflow) {
    // A bundle head needs 16 bytes, so 15 is one too few. The limit is the size given to
    // OSC_initBuffer, not the real length of storage.
    Writer top(15);
    EXPECT_EQ(OSC_openBundle(&top.b, OSCTT_Immediately()), 1);
    EXPECT_STREQ(OSC_errorMessage, "buffer overflow");
    // Room for exactly the head, one element size, the padded address and one integer: 36 bytes.
    // Each later write needs at least 4 more.
    Writer w(16 + 4 + 12 + 4);
    ASSERT_EQ(OSC_openBundle(&w.b, OSCTT_Immediately()), 0);
    ASSERT_EQ(OSC_writeAddress(&w.b, "/orv/param"), 0);
    ASSERT_EQ(OSC_writeIntArg(&w.b, 1), 0);
    EXPECT_EQ(OSC_writeFloatArg(&w.b, 1.0f), 1);
    EXPECT_EQ(OSC_writeAddress(&w.b, "/a"), 1);
    EXPECT_EQ(OSC_openBundle(&w.b, OSCTT_Immediately()), 1);
    // Refused writes leave the length as it was, so the packet still ends after the integer.
    EXPECT_EQ(OSC_packetSize(&w.b), 36);
}

TEST(OscWriter, TypeTagCursorChecksEachArgument) {
    Writer w;
    OSC_writeAddress(&w.b, "/x");
    // The cursor is set by hand, without a tag string in the packet, so the test sees the checks
    // alone: an integer is due first, then a float.
    w.b.typeCursor = "if";
    EXPECT_EQ(OSC_writeFloatArg(&w.b, 1.0f), 9);
    EXPECT_STREQ(OSC_errorMessage, "According to the type tag I expected an argument of a different type.");
    // A type of 0 asks whether the tags are used up. It is refused here because both are still
    // due; the refused float did not move the cursor, which is why the integer is accepted next.
    EXPECT_EQ(CheckTypeTag(&w.b, 0), 9);
    EXPECT_STREQ(OSC_errorMessage, "According to the type tag I expected more arguments.");
    EXPECT_EQ(OSC_writeIntArg(&w.b, 1), 0);
    EXPECT_EQ(OSC_writeFloatArg(&w.b, 1.0f), 0);
    EXPECT_EQ(OSC_writeIntArg(&w.b, 1), 9);
    EXPECT_STREQ(OSC_errorMessage, "According to the type tag I didn't expect any more arguments.");
    EXPECT_EQ(CheckTypeTag(&w.b, 0), 0);
    EXPECT_EQ(CheckTypeTag(&w.b, 0), 0) << "the cursor stays on the tag string's end";
}

TEST(OscWriter, EffectiveStringLengthCountsTheZeroAndPads) {
    // The length is the letters plus one zero, rounded up to a multiple of 4. "abcd" needs 5 bytes
    // and so takes 8, and the 10 letters of "/orv/param" need 11 and take 12.
    const std::pair<const char*, int> cases[] = {{"", 4}, {"abc", 4}, {"abcd", 8}, {"/orv/param", 12}};
    for (auto c : cases) EXPECT_EQ(OSC_effectiveStringLength(c.first), c.second) << c.first;
}

// An untyped message "/m" with the given words.
std::string untyped(const std::vector<std::string>& words) {
    // The explicit length keeps the padding zeros. Nothing checks the words added after it, so
    // callers can also pass a type tag string or broken bytes.
    std::string m("/m\0\0", 4);
    for (const std::string& w : words) m += w;
    return m;
}

TEST(OscReader, UntypedWordsAreTypedByValue) {
    struct Case {
        std::string w;
        int type;
    };
    // Without tags the reader has only the bits to go by. Those of 0.5f, 0x3F000000, would be the
    // integer 1056964608, yet they must read as a float, while 1000000 is still an integer. Zero
    // has the same bits in both types and counts as an integer. 2e6f and 1e-7f pass as neither.
    const Case cases[] = {
        {fword(0.0f), OSC_ARG_INT},     {fword(0.5f), OSC_ARG_FLOAT},     {fword(-0.5f), OSC_ARG_FLOAT},
        {word(1000000), OSC_ARG_INT},   {word((uint32_t)-1000), OSC_ARG_INT}, {fword(2e6f), OSC_ARG_UNKNOWN},
        {fword(1e-7f), OSC_ARG_UNKNOWN}, {std::string("ab\0\0", 4), OSC_ARG_STRING},
    };
    for (const Case& c : cases) {
        Parsed p(untyped({c.w}));
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.data.argCount, 1);
        EXPECT_EQ(p.data.argTypes[0], c.type) << p.data.argValues[0].raw;
    }
    Parsed half(untyped({fword(0.5f)}));
    EXPECT_EQ(half.data.argValues[0].f, 0.5f);
    // The text takes two words with its padding, so the integer is found only if the reader steps
    // over 8 bytes and not 4.
    Parsed text(untyped({std::string("hello\0\0\0", 8), word(3)}));
    ASSERT_EQ(text.data.argCount, 2);
    EXPECT_STREQ(text.data.argValues[0].s, "hello");
    EXPECT_EQ(text.data.argValues[1].i, 3);
}

TEST(OscReader, DoubleCommaIsATextWhoseFirstCommaIsDropped) {
    // One leading comma would announce type tags; the second marks the bytes as text that itself
    // starts with a comma.
    Parsed p(untyped({std::string(",,ab\0\0\0\0", 8)}));
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.data.argCount, 1);
    EXPECT_EQ(p.data.argTypes[0], OSC_ARG_STRING);
    EXPECT_STREQ(p.data.argValues[0].s, ",ab");
}

TEST(OscReader, TypeTagsDecideTheArguments) {
    std::string args = std::string(",ifhsTFNI\0\0\0", 12) + word((uint32_t)-5) + fword(2.5f) + word(1) + word(2) +
                       std::string("str\0", 4);
    Parsed p(untyped({args}));
    ASSERT_EQ(p.error, "");
    const int want[] = {OSC_ARG_INT, OSC_ARG_FLOAT, OSC_ARG_INT64, OSC_ARG_STRING, OSC_ARG_TRUE,
                        OSC_ARG_FALSE, OSC_ARG_NIL, OSC_ARG_INFINITUM};
    ASSERT_EQ(p.data.argCount, 8);
    for (int k = 0; k < 8; k++) EXPECT_EQ(p.data.argTypes[k], want[k]) << k;
    EXPECT_EQ(p.data.argValues[0].i, -5);
    EXPECT_EQ(p.data.argValues[1].f, 2.5f);
    EXPECT_STREQ(p.data.argValues[3].s, "str");

    // The x still counts as an argument, with type unknown and raw value 0. Since its width is not
    // known, the i after it is not read.
    Parsed unknown(untyped({std::string(",ixi\0\0\0\0", 8) + word(1) + word(2)}));
    ASSERT_EQ(unknown.data.argCount, 2) << "an unknown letter ends the reading";
    EXPECT_EQ(unknown.data.argTypes[1], OSC_ARG_UNKNOWN);
    EXPECT_EQ(unknown.data.argValues[1].raw, 0u);

    Parsed none(untyped({std::string(",\0\0\0", 4)}));
    EXPECT_EQ(none.error, "");
    EXPECT_EQ(none.data.argCount, 0);
}

TEST(OscReader, BundlesWithoutAndWithElements) {
    Parsed empty(BUNDLE_HEAD);
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.data.argCount, 0);
    // The two words of the time tag, 0 and 1, are read as one 64-bit number with the high word
    // first.
    EXPECT_EQ(empty.data.timeTag, 1);
    Parsed two(BUNDLE_HEAD + param(3, 0.75f) + param(1, 0.0f));
    ASSERT_EQ(two.data.argCount, 2);
    const NiceData& e = *two.data.argValues[0].element;
    EXPECT_STREQ(e.address, "/orv/param");
    EXPECT_EQ(e.argTypes[0], OSC_ARG_INT);
    EXPECT_EQ(e.argValues[0].i, 3);
    EXPECT_EQ(e.argTypes[1], OSC_ARG_FLOAT);
    EXPECT_EQ(e.argValues[1].f, 0.75f);
    EXPECT_EQ(two.data.argValues[1].element->argTypes[1], OSC_ARG_INT) << "0.0 reads as the integer 0";
}

TEST(OscReader, MalformedPacketsThrowTheirTexts) {
    std::string longElement = BUNDLE_HEAD + word(24) + std::string("/a\0\0", 4);
    // Each packet is meant to break one rule. The size 6 has 8 bytes behind it, so only its
    // alignment is wrong; -4 is a multiple of 4, so the range check has to catch it, which needs a
    // signed comparison. The tag d wants 8 bytes where 4 are left.
    const std::pair<std::string, const char*> cases[] = {
        {std::string("/ab\0\0\0", 6), "SynthControl packet size (6) not a multiple of 4 bytes: dropping"},
        {std::string("#bundle\0", 8) + word(0), "Bundle message too small (12 bytes) for time tag"},
        {BUNDLE_HEAD + word(6) + word(0) + word(0), "Bad size count 6 in bundle (not a multiple of 4)"},
        {longElement, "Bad size count 24 in bundle (only 4 bytes left in entire bundle)"},
        {BUNDLE_HEAD + word((uint32_t)-4) + word(0), "Bad size count -4 in bundle (only 4 bytes left in entire bundle)"},
        {std::string("/abc", 4), "DataAfterAlignedString: Unreasonably long string"},
        {std::string("/a\0x", 4), "DataAfterAlignedString: Incorrectly padded string."},
        {std::string("", 0), "DataAfterAlignedString: Unreasonably long string"},
        {untyped({std::string(",s\0\0", 4) + std::string("\x01\0\0\0", 4)}), "Type tag said this arg is a string but it's not!"},
        {untyped({std::string(",s\0\0", 4)}), "Type tag said this arg is a string but it's not!"},
        {untyped({std::string(",if\0", 4) + word(1)}), "Type tag said there are more arguments than the message holds"},
        {untyped({std::string(",d\0\0", 4) + word(1)}), "Type tag said there are more arguments than the message holds"},
        {untyped(std::vector<std::string>(21, word(1))), "NiceData: too many arguments, please make MAXARGS bigger."},
    };
    for (const auto& c : cases) EXPECT_EQ(Parsed(c.first).error, c.second) << c.second;

    // The argument limit also holds for the elements of a bundle: 21 of them give the same text as
    // 21 words in one message.
    std::string many = BUNDLE_HEAD;
    for (int i = 0; i < 21; i++) many += param(i, 1.0f);
    EXPECT_EQ(Parsed(many).error, "NiceData: too many arguments, please make MAXARGS bigger.");
}

TEST(OscReader, NiceStringStopsAtTheSpanEnd) {
    // The vector holds no zero, so a scan that ignored the end pointer would run off the heap
    // block.
    std::vector<char> s = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(IsNiceString(s.data(), s.data() + 4));
    std::vector<char> t = {'a', 'b', 'c', 0};
    EXPECT_TRUE(IsNiceString(t.data(), t.data() + 4));
    std::vector<char> u = {'a', 0, 'x', 0};
    EXPECT_FALSE(IsNiceString(u.data(), u.data() + 4)) << "padding must be zero";
    try {
        // An end only 3 bytes after the start is not on a 4-byte step. That is a caller's mistake,
        // so it throws instead of returning false.
        IsNiceString(t.data(), t.data() + 3);
        FAIL();
    } catch (const char* e) {
        EXPECT_STREQ(e, "Internal error: IsNiceString: bad boundary");
    }
    try {
        DataAfterAlignedString(t.data(), t.data() + 2);
        FAIL();
    } catch (const char* e) {
        EXPECT_STREQ(e, "Internal error: DataAfterAlignedString: bad boundary\n");
    }
}

// Cut, flipped and random packets: never a read past the data, never
// anything but a thrown text.
TEST(OscReader, HostilePacketsAreRefusedWithoutReadingPastThem) {
    std::string good = BUNDLE_HEAD + param(3, 0.75f) + word(16) + BUNDLE_HEAD +
                       untyped({std::string(",sif\0\0\0\0", 8) + std::string("xy\0\0", 4) + word(1) + fword(1.0f)});
    // The fixed seed gives the same packets in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    int parsed = 0;
    for (size_t cut = 0; cut <= good.size(); cut++) parsed += Parsed(good.substr(0, cut)).error.empty();
    for (int round = 0; round < 3000; round++) {
        std::string p = good;
        // Replaces one to four bytes at random places and keeps the length, so damaged sizes, tags
        // and padding get past the length check.
        for (int flips = 1 + (int)(rng() % 4); flips > 0; flips--) p[rng() % p.size()] = (char)rng();
        parsed += Parsed(p).error.empty();
        // The length is a multiple of 4 from 0 to 60, so these packets are not turned away for
        // their length alone. About a third of the bytes are '#', the first byte of a bundle head.
        std::string r(4 * (rng() % 16), 0);
        for (char& c : r) c = (char)(rng() % 3 == 0 ? '#' : rng());
        parsed += Parsed(r).error.empty();
    }
    // Shows that the loops did not just collect refusals: the cut at 16 bytes, for one, leaves a
    // lone bundle head, which parses.
    EXPECT_GT(parsed, 0);
}

}  // namespace
