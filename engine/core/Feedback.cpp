/*
 * Queues values for the editor in a ring of 16-bit words, three per entry: an id, then the high
 * and low halves of a float's bits. Writers replace a waiting value or append at the write index,
 * and the reader drains entries from the read index as text. The DummyGUI methods hold ssync
 * throughout; the helpers take no lock and rely on that.
 */
#include "Feedback.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Widgets.h"

unsigned short DummyGUI::feedbackRing[DummyGUI::RING_WORDS];
unsigned short DummyGUI::feedbackWrite = 0;
unsigned short DummyGUI::feedbackRead = 0;
// Constant-initialised: it exists before any thread can reach the ring.
std::mutex DummyGUI::ssync;

namespace {

constexpr unsigned RING = DummyGUI::RING_WORDS;
constexpr size_t REPLY_LIMIT = 999;

unsigned short next(unsigned short i) { return (unsigned short)((i + 1) % RING); }

unsigned pendingWords() {
    // RING is added before subtracting so a wrapped write index cannot go below zero: write 2 and
    // read RING - 1 give 3.
    return (DummyGUI::feedbackWrite + RING - DummyGUI::feedbackRead) % RING;
}

// Room for `words` more without the write index reaching the read index.
bool hasRoom(unsigned words) { return pendingWords() + words <= RING - 1; }

uint32_t bitsOf(float v) {
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

void writeValue(unsigned short at, float v) {
    uint32_t b = bitsOf(v);
    DummyGUI::feedbackRing[at] = (unsigned short)(b >> 16);
    DummyGUI::feedbackRing[next(at)] = (unsigned short)(b & 0xFFFF);
}

void append(unsigned short id, float v) {
    unsigned short at = DummyGUI::feedbackWrite;
    DummyGUI::feedbackRing[at] = id;
    writeValue(next(at), v);
    DummyGUI::feedbackWrite = next(next(next(at)));
}

}  // namespace

void DummyGUI::setFeedBack(unsigned short id, float value) {
    std::lock_guard<std::mutex> g(ssync);
    for (unsigned short i = feedbackRead; i != feedbackWrite; i = next(next(next(i)))) {
        if (feedbackRing[i] == id) {
            // Overwriting the waiting entry means repeated updates of one id take no more room.
            writeValue(next(i), value);
            return;
        }
    }
    // With the ring full, a new id's value is dropped.
    if (hasRoom(ENTRY_WORDS)) append(id, value);
}

void DummyGUI::setFeedBackTwo(unsigned short id, float value, unsigned extra) {
    std::lock_guard<std::mutex> g(ssync);
    // Both entries are queued or neither.
    if (!hasRoom(2 * ENTRY_WORDS)) return;
    append(id, value);
    append(id, (float)extra);
}

void DummyGUI::getFeedback(char* out) {
    out[0] = 0;
    size_t length = 0;
    std::lock_guard<std::mutex> g(ssync);
    while (feedbackRead != feedbackWrite && length <= REPLY_LIMIT) {
        unsigned short i = feedbackRead;
        unsigned id = feedbackRing[i];
        uint32_t bits = ((uint32_t)feedbackRing[next(i)] << 16) | feedbackRing[next(next(i))];
        feedbackRead = next(next(next(i)));
        // An entry prints at most 18 characters, so out needs 999 + 18 + 1 = 1018 bytes; 1.0f
        // prints as 1065353216.
        length += (size_t)snprintf(out + length, 64, "%u,%d,", id, (int32_t)bits);
    }
}

void DummyGUI::clearFeedback() {
    std::lock_guard<std::mutex> g(ssync);
    feedbackRead = feedbackWrite;
}

void getFeedback(char* out) { DummyGUI::getFeedback(out); }
void feedbackClear() { DummyGUI::clearFeedback(); }
