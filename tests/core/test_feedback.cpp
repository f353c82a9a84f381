// The feedback ring: pending entries updated in place, bounded replies,
// a full ring that keeps what the editor has not read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Feedback.h"
#include "Widgets.h"

namespace {

// The ring sends a float as the signed decimal of its 32 bits, so 1.0 becomes 1065353216 and no
// digits are lost to rounding.
std::string bits(float v) {
    int32_t b;
    memcpy(&b, &v, sizeof b);
    return std::to_string(b);
}

std::string pair(unsigned id, float v) { return std::to_string(id) + "," + bits(v) + ","; }

std::string drain() {
    char out[2048];
    // Filling the buffer first means the closing zero has to come from getFeedback, even for an
    // empty reply.
    memset(out, 'x', sizeof out);
    getFeedback(out);
    return out;
}

// Splits a reply into (id, value) pairs.
std::vector<std::pair<unsigned, float>> pairs(const std::string& reply) {
    std::vector<std::pair<unsigned, float>> got;
    const char* p = reply.c_str();
    while (*p) {
        char* end;
        unsigned id = (unsigned)strtoul(p, &end, 10);
        // end stands on the comma after the id, so end + 1 starts the value; the same step below
        // goes past the comma that closes the pair.
        int32_t b = (int32_t)strtol(end + 1, &end, 10);
        float v;
        memcpy(&v, &b, sizeof v);
        got.emplace_back(id, v);
        p = end + 1;
    }
    return got;
}

// The ring is shared by the whole process, so it is cleared before and after each test to keep
// entries from leaking into the next one.
class FeedbackRing : public ::testing::Test {
protected:
    void SetUp() override { feedbackClear(); }
    void TearDown() override { feedbackClear(); }
};

TEST_F(FeedbackRing, EmptyRingAnswersAnEmptyText) { EXPECT_EQ(drain(), ""); }

TEST_F(FeedbackRing, PendingEntryOfAWidgetIsUpdatedInPlace) {
    DummyGUI::setFeedBack(5, 1.0f);
    DummyGUI::setFeedBack(9, 0.5f);
    DummyGUI::setFeedBack(5, 2.0f);
    DummyGUI::setFeedBack(5, 3.0f);
    // Widget 5 keeps its first place in the queue but carries only its latest value.
    EXPECT_EQ(drain(), pair(5, 3.0f) + pair(9, 0.5f));
    EXPECT_EQ(drain(), "");
}

TEST_F(FeedbackRing, PairsCarryTheIdAndTheSignedBitPattern) {
    // 65535 is the largest id an unsigned short can hold, and the set sign bit of -1.0 makes the
    // number negative.
    DummyGUI::setFeedBack(65535, -1.0f);
    EXPECT_EQ(drain(), "65535,-1082130432,");
}

TEST_F(FeedbackRing, ReplyStopsOnceLongerThan999CharactersAndTheRestComesNext) {
    for (unsigned id = 1000; id < 1200; id++) DummyGUI::setFeedBack((unsigned short)id, 0.25f * (float)id);
    std::vector<std::pair<unsigned, float>> all;
    std::string reply = drain();
    // The last reply may be short, so the loop leaves it out and the line after the loop adds it.
    for (; all.size() + pairs(reply).size() < 200; reply = drain()) {
        auto got = pairs(reply);
        // An empty reply would have no last pair and would keep the loop going forever, so the
        // test stops here.
        ASSERT_FALSE(got.empty());
        std::string last = pair(got.back().first, got.back().second);
        EXPECT_GT(reply.size(), 999u);
        // The length is checked after each pair. Here a pair has 16 characters: 62 pairs make 992,
        // so one more is added and the reply ends at 1008.
        EXPECT_LE(reply.size() - last.size(), 999u) << "one pair too many";
        all.insert(all.end(), got.begin(), got.end());
    }
    for (auto& p : pairs(reply)) all.push_back(p);
    ASSERT_EQ(all.size(), 200u);
    for (unsigned i = 0; i < 200; i++) {
        EXPECT_EQ(all[i].first, 1000 + i);
        EXPECT_EQ(all[i].second, 0.25f * (float)(1000 + i));
    }
    EXPECT_EQ(drain(), "");
}

TEST_F(FeedbackRing, FullRingDropsTheNewEntryAndKeepsTheUnreadOnes) {
    const unsigned capacity = 682;  // 2046 of 2048 words; equal indices mean empty
    // An entry takes three words, so 682 entries leave two words free and ids 682 to 686 are
    // dropped.
    for (unsigned id = 0; id < capacity + 5; id++) DummyGUI::setFeedBack((unsigned short)id, (float)id);
    DummyGUI::setFeedBack(3, 99.0f);  // a pending widget is still updated
    std::vector<std::pair<unsigned, float>> all;
    // One reply can't hold the whole ring, so it is read until a reply comes back empty.
    for (std::string r; !(r = drain()).empty();)
        for (auto& p : pairs(r)) all.push_back(p);
    ASSERT_EQ(all.size(), capacity);
    for (unsigned i = 0; i < capacity; i++) {
        EXPECT_EQ(all[i].first, i);
        EXPECT_EQ(all[i].second, i == 3 ? 99.0f : (float)i);
    }
}

TEST_F(FeedbackRing, EntriesAcrossTheRingsEndReadBackWhole) {
    // Each round moves the indices on by 300 words, so entries straddle the end.
    for (int round = 0; round < 20; round++) {
        // 2048 is not a multiple of 3. Counted from index 0, entry 82 of the seventh round starts
        // at word 2046 and has its third word at index 0.
        for (unsigned id = 0; id < 100; id++) DummyGUI::setFeedBack((unsigned short)id, (float)(round * 100 + id));
        std::vector<std::pair<unsigned, float>> all;
        for (std::string r; !(r = drain()).empty();)
            for (auto& p : pairs(r)) all.push_back(p);
        ASSERT_EQ(all.size(), 100u);
        for (unsigned i = 0; i < 100; i++) ASSERT_EQ(all[i].second, (float)(round * 100 + i)) << round;
    }
}

TEST_F(FeedbackRing, TwoValueEntriesAppendWithoutMergingAndNeedRoomForBoth) {
    DummyGUI::setFeedBack(4, 1.0f);
    // This queues two entries under one id, the value and then the number as a float, and leaves
    // the pending 1.0 alone.
    DummyGUI::setFeedBackTwo(4, 2.0f, 7);
    EXPECT_EQ(drain(), pair(4, 1.0f) + pair(4, 2.0f) + pair(4, 7.0f));

    for (unsigned id = 0; id < 681; id++) DummyGUI::setFeedBack((unsigned short)id, 0.0f);
    // 681 entries fill 2043 words and leave five, while the two entries need six.
    DummyGUI::setFeedBackTwo(900, 1.0f, 2);  // room for one entry only: neither goes in
    std::string all;
    for (std::string r; !(r = drain()).empty();) all += r;
    EXPECT_EQ(all.find("900,"), std::string::npos);
    EXPECT_EQ(pairs(all).size(), 681u);
}

TEST_F(FeedbackRing, ClearForgetsEverythingQueued) {
    DummyGUI::setFeedBack(1, 1.0f);
    DummyGUI::setFeedBackTwo(2, 1.0f, 1);
    feedbackClear();
    EXPECT_EQ(drain(), "");
    // The id was pending before the clear; it must be queued anew, not written into a forgotten
    // entry.
    DummyGUI::setFeedBack(1, 5.0f);
    EXPECT_EQ(drain(), pair(1, 5.0f));
}

TEST_F(FeedbackRing, ConcurrentWritersAndAReaderLoseNoLastValue) {
    const unsigned writers = 4, rounds = 5000;
    // Only the reader touches this map until it is joined, and only this thread afterwards, so it
    // needs no lock.
    std::map<unsigned, float> last;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            for (auto& p : pairs(drain())) last[p.first] = p.second;
    });
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < writers; w++)
        threads.emplace_back([w] {
            // Each writer has its own id, and pending entries merge, so four ids can't fill the
            // ring. The last value, 5000, is exact as a float.
            for (unsigned r = 0; r <= rounds; r++) DummyGUI::setFeedBack((unsigned short)(100 + w), (float)r);
        });
    for (auto& t : threads) t.join();
    // Set only after the writers have ended; the reader may still leave entries behind, which the
    // last drain picks up over older values.
    done = true;
    reader.join();
    for (auto& p : pairs(drain())) last[p.first] = p.second;
    for (unsigned w = 0; w < writers; w++) EXPECT_EQ(last[100 + w], (float)rounds);
}

}  // namespace
