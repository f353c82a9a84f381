// Editor widgets and the mouse and key inputs, built by NewObject itself.
// Values the patch sends to a widget go back to the editor through the
// feedback ring, a process-wide queue of (widget, value) pairs.
#pragma once
#include <mutex>

#include "BaseclassDevice.h"
#include "Containers.h"

class TopEngine;

// "button", "numberField", "fader", "constant", "comment",
// "horizontalFader", "checkBox".
class DummyGUI : public BaseclassDevice {
public:
    float value = 0.0f;
    bool changed = false;
    bool echo = false;     // values from the patch are shown in the editor
    bool constant = false; // the patch cannot change the value
    unsigned short id;

    DummyGUI(unsigned short number, bool isConstant);

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool conversate(char* text) override;
    void devicename(unsigned, char*) override {}

    // The feedback ring: entries of three words (id, high and low half of
    // the value's bit pattern); equal indices mean empty. One ring serves
    // every engine in the process; every access holds ssync.
    enum { RING_WORDS = 2048, ENTRY_WORDS = 3 };
    static unsigned short feedbackRing[RING_WORDS];
    static unsigned short feedbackWrite;
    static unsigned short feedbackRead;
    static std::mutex ssync;

    // Updates the pending entry of `id` in place, or appends one. A full
    // ring keeps what the editor has not read yet and drops the new entry.
    static void setFeedBack(unsigned short id, float value);
    // Appends (id, value) and (id, extra), without looking for pending
    // entries; both are dropped when the ring cannot take both.
    static void setFeedBackTwo(unsigned short id, float value, unsigned extra);
    // The "_getkouts" reply: "%d,%d," pairs, oldest first, until the text is
    // longer than 999 characters; the rest stays queued.
    static void getFeedback(char* out);
    // "_loadon": everything queued is forgotten.
    static void clearFeedback();
};

// "mouseMoved" (two outputs), "mousePressed", "keyPressed", "keyReleased".
// The editor sends the values as a text; each leaves once.
class DummyGUI2 : public Baseclass {
public:
    float values[3] = {-1.0f, -1.0f, -1.0f};  // -1.0: nothing waiting
    int count = 0;                            // numbers in the last text
    StringTokenizer tokenizer;

    explicit DummyGUI2(unsigned outputs);

    bool kout(float& value, unsigned port) override;
    bool conversate(char* text) override;
    bool isK_Osc() override { return true; }
};

// Makers for the engine-bound name table.
Baseclass* newWidget(TopEngine* engine, int number);
Baseclass* newConstantWidget(TopEngine* engine, int number);
Baseclass* newMouseMoved(TopEngine* engine, int number);
Baseclass* newPointerOrKeyInput(TopEngine* engine, int number);
