/*
 * Pins down the index, order and size rules of the containers in Containers.h. The pointer list
 * either keeps holes so that indices stay valid or closes up after a removal. The tokenizer
 * answers offsets into the caller's text, the text queue holds at most one entry per object
 * number, and the buffer pool hands out indices while keeping block 0 as silence. Each test builds
 * its own container, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "Containers.h"

TEST(VectorPersistent, PersistentListKeepsIndicesAndFillsTheFirstHole) {
    // With true, a removal leaves a null in place: the size stays 3 and &c keeps index 2.
    VectorPersistent<int*> v(true);
    int a, b, c, d;
    EXPECT_EQ(v.addElement(&a), 0);
    EXPECT_EQ(v.addElement(&b), 1);
    EXPECT_EQ(v.addElement(&c), 2);
    v.removeElementAt(1);
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.elementAt(1), nullptr);
    EXPECT_EQ(v.addElement(&d), 1);
    EXPECT_EQ(v.elementAt(3), nullptr);
    EXPECT_EQ(v.elementAt(-1), nullptr);
}

TEST(VectorPersistent, HolesAreFilledLowestFirstThenTheListGrows) {
    VectorPersistent<int*> v(true);
    int items[5];
    for (int& i : items) v.addElement(&i);
    v.removeElementAt(3);
    v.removeElementAt(1);
    v.removeElementAt(1);  // already empty
    // nextIndex only reports the slot the next add will take; the add after it still gets 1.
    EXPECT_EQ(v.nextIndex(), 1);
    EXPECT_EQ(v.addElement(&items[0]), 1);
    EXPECT_EQ(v.addElement(&items[0]), 3);
    // Holes 1 and 3 are filled by now, so the five-slot list has to grow and the entry lands at 5.
    EXPECT_EQ(v.addElement(&items[0]), 5);
    v.removeAll();
    EXPECT_EQ(v.addElement(&items[0]), 0);
}

TEST(VectorPersistent, PlainListShiftsDownAndIgnoresIndicesOutsideIt) {
    VectorPersistent<int*> v(false);
    int a, b;
    v.addElement(&a);
    v.addElement(&b);
    // Index 2 is one past the last of two entries; it and -1 must leave the list as it is.
    v.removeElementAt(2);
    v.removeElementAt(-1);
    EXPECT_EQ(v.size(), 2);
    v.removeElementAt(0);
    EXPECT_EQ(v.size(), 1);
    EXPECT_EQ(v.elementAt(0), &b);
    EXPECT_EQ(v.indexOf(&a), -1);
    EXPECT_EQ(v.indexOf(&b), 0);
}

TEST(VectorPersistent, SecondAppendDoublesTheCapacityAndGrowthKeepsEntries) {
    VectorPersistent<int*> v;
    int items[40];
    EXPECT_EQ(v.capacity, 2u);
    v.addElement(&items[0]);
    EXPECT_EQ(v.capacity, 2u);
    // A second entry would fill the capacity of 2, so the array doubles now and not at the third
    // append.
    v.addElement(&items[1]);
    EXPECT_EQ(v.capacity, 4u);
    for (int i = 2; i < 40; i++) EXPECT_EQ(v.addElement(&items[i]), i);
    for (int i = 0; i < 40; i++) EXPECT_EQ(v.elementAt(i), &items[i]);
    EXPECT_GT(v.capacity, 40u);
}

TEST(StringTokenizer, ReportsTokenOffsetsAndSkipsRunsOfDelimiters) {
    StringTokenizer t("  12  34 ", ' ');
    EXPECT_EQ(t.countTokens(), 2);
    // The digits of "12" sit at offsets 2 and 3, and after two more blanks "34" starts at 6.
    EXPECT_EQ(t.nextToken(), 2);
    EXPECT_EQ(t.nextToken(), 6);
    EXPECT_EQ(t.nextToken(), -1);
    EXPECT_EQ(t.countTokens(), 2);  // counted from the start whatever the position
}

TEST(StringTokenizer, NullTextYieldsNoTokens) {
    StringTokenizer t(nullptr, ' ');
    EXPECT_EQ(t.countTokens(), 0);
    EXPECT_EQ(t.nextToken(), -1);
    // Starting at 7 shows that the call itself writes both zeros.
    int start = 7, len = 7;
    t.nextTokenQuote(start, len);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(len, 0);
}

TEST(StringTokenizer, QuotedTokenRunsToTheNextQuoteAndKeepsItsBlanks) {
    const char* text = "\"my file.wav\" 5";
    ASSERT_EQ(strlen(text), 15u);
    StringTokenizer t(text, ' ');
    // The opening quote is at 0, the 11 characters of the name at 1 to 11, the closing quote at
    // 12, a blank at 13 and the 5 at 14. Start 0 with length 0 marks the end.
    struct { int start, len; } expected[] = {{1, 11}, {14, 1}, {0, 0}};
    for (auto& e : expected) {
        int start = -1, len = -1;
        t.nextTokenQuote(start, len);
        EXPECT_EQ(start, e.start);
        EXPECT_EQ(len, e.len);
    }
}

TEST(StringTokenizer, ResetTakesANewTextFromTheStart) {
    StringTokenizer t("a b", ' ');
    t.nextToken();
    t.reset("xx yy zz");
    EXPECT_EQ(t.countTokens(), 3);
    EXPECT_EQ(t.nextToken(), 0);
    EXPECT_EQ(t.nextToken(), 3);
}

TEST(StringVector, HoldsFifteenTextsOneEachObjectAndOverwritesTheNewestWhenFull) {
    StringVector v;
    for (int i = 0; i < 15; i++) v.addItem(("error " + std::to_string(i)).c_str(), (unsigned short)i);
    // This takes the slot of object 14, so the loop below reads objects 0 to 13 and then 100
    // follows.
    v.addItem("sixteenth", 100);  // full: replaces the newest
    v.addItem("again", 3);        // object 3 already queued: dropped
    char out[256];
    for (int i = 0; i < 14; i++) {
        EXPECT_EQ(v.getItem(out), i);
        EXPECT_EQ(std::string(out), "error " + std::to_string(i));
    }
    EXPECT_EQ(v.getItem(out), 100);
    EXPECT_STREQ(out, "sixteenth");
    strcpy(out, "untouched");
    EXPECT_EQ(v.getItem(out), -1);
    EXPECT_STREQ(out, "untouched");
}

TEST(StringVector, ObjectMayQueueAgainOnceItsTextWasTaken) {
    StringVector v;
    v.addItem("first", 3);
    // Object 3 still has a text waiting, so the earlier text wins and this one is dropped.
    v.addItem("second", 3);
    char out[256];
    EXPECT_EQ(v.getItem(out), 3);
    EXPECT_STREQ(out, "first");
    EXPECT_EQ(v.getItem(out), -1);
    v.addItem("third", 3);
    EXPECT_EQ(v.getItem(out), 3);
    EXPECT_STREQ(out, "third");
}

TEST(StringVector, LongTextIsCutTo133CharactersAndTheFixedSuffix) {
    StringVector v;
    std::string longText(300, 'a');
    v.addItem(longText.c_str(), 1);
    std::string limit(254, 'b');  // the longest text kept whole
    v.addItem(limit.c_str(), 2);
    char out[256];
    v.getItem(out);
    // The 133 kept characters and the 119 of the suffix make 252, which with the closing zero fits
    // the 256-byte buffer callers pass.
    EXPECT_EQ(std::string(out),
              std::string(133, 'a') +
                  "-Plugin Error: error message longer than 255 characters!! Orv will probably crash at exit; "
                  "please fix and restart Orv!!");
    v.getItem(out);
    EXPECT_EQ(std::string(out), limit);
}

TEST(StringVector, NewlinesComeOutAsBlanksAndANullTextIsIgnored) {
    StringVector v;
    v.addItem(nullptr, 1);
    EXPECT_TRUE(v.empty());
    v.addItem("two\nlines", 1);
    char out[256];
    EXPECT_EQ(v.getItem(out), 1);
    EXPECT_STREQ(out, "two lines");
}

TEST(StringVector, ClearEmptiesTheQueue) {
    StringVector v;
    v.addItem("a", 1);
    v.addItem("b", 2);
    v.clear();
    char out[256];
    EXPECT_EQ(v.getItem(out), -1);
    // Object 1 never had its text taken, yet clear lets it queue again.
    v.addItem("c", 1);
    EXPECT_EQ(v.getItem(out), 1);
}

TEST(BufferVector, NeverHandsOutTheZeroBlockAndReusesFreedBuffers) {
    BufferVector pool;
    // A new pool already counts the zero block at index 0, so the first buffer handed out is 1.
    EXPECT_EQ(pool.count, 1u);
    EXPECT_EQ(pool.length, 512u);
    for (unsigned i = 0; i < 512; i++) ASSERT_EQ(pool.bufferAt(0)[i], 0.0f);
    EXPECT_EQ(pool.getbuffer(), 1);
    EXPECT_EQ(pool.count, 2u);
    // A buffer is given back by clearing its inUse mark; the next request takes that one before
    // the pool grows.
    pool.entries[1].inUse = 0;
    EXPECT_EQ(pool.getbuffer(), 1);
    EXPECT_EQ(pool.getbuffer(), 2);
    for (int i = 3; i < 20; i++) EXPECT_EQ(pool.getbuffer(), i);  // growth keeps the entries
    EXPECT_EQ(pool.entries[19].index, 19);
}

TEST(BufferVector, ReallocationGivesEveryBufferTheNewLengthAndAZeroBlock) {
    BufferVector pool;
    pool.getbuffer();
    pool.reallocate(1024);
    EXPECT_EQ(pool.length, 1024u);
    // This would write past the end if the buffer had kept its old 512 floats.
    pool.bufferAt(1)[1023] = 1.0f;  // within the new length
    for (unsigned i = 0; i < 1024; i++) ASSERT_EQ(pool.bufferAt(0)[i], 0.0f);
    pool.reallocate(64);
    EXPECT_EQ(pool.length, 512u);  // never shorter than 512
}

TEST(Atoff, ReadsADecimalAsFloat) {
    EXPECT_FLOAT_EQ(atoff("0.25"), 0.25f);
    EXPECT_FLOAT_EQ(atoff("-3e2"), -300.0f);
    EXPECT_EQ(atoff("x"), 0.0f);
}
