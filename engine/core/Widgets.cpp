/*
 * Holds a widget's value between the patch and the editor: kin and conversate can store it, and
 * kout sends it on once per marked change. Editor commands arrive as texts whose first letter
 * picks the action, and a reply overwrites the same buffer. The second class takes up to three
 * numbers from one text and empties each slot as its port is read.
 */
#include "Widgets.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ObjectHelpers.h"

namespace {

// A float sent as the decimal integer of its 32-bit pattern.
float floatFromBitsText(const char* text) {
    // Parsed in 64 bits, so patterns above 2147483647 survive and the negative spelling gives the
    // same bits: 3212836864 and -1082130432 both become -1.0.
    uint32_t bits = (uint32_t)strtoll(text, nullptr, 10);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

DummyGUI::DummyGUI(unsigned short number, bool isConstant) : constant(isConstant), id(number) {
    kins = 1;
    kouts = 1;
}

bool DummyGUI::kin(float v, unsigned port) {
    changed = true;
    if (constant) {
        // From the patch the constant answers with its own value.
        if (port == 1) value = v;
        return true;
    }
    value = v;
    if (port == 0 && echo) setFeedBack(id, v);
    return true;
}

bool DummyGUI::kout(float& v, unsigned) {
    if (!changed) return false;
    v = value;
    changed = false;
    return true;
}

bool DummyGUI::conversate(char* text) {
    if (!text) return false;
    if (strcmp(text, "get") == 0) {
        snprintf(text, 2048, "%f", value);
        return true;
    }
    switch (text[0]) {
    case 'A':
        echo = true;
        snprintf(text, 2048, "%f", value);
        return true;
    case 'D':
        snprintf(text, 2048, "%f", value);
        return true;
    case 'P':
        value = floatFromBitsText(text + 1);
        changed = true;
        setFeedBack(id, value);
        return false;
    case 'R':
        // Unlike P, this stores the value without marking a change, so it does not itself make
        // kout send.
        value = (float)atof(text + 1);
        return false;
    case 'U':
        echo = false;
        return false;
    default:
        return false;
    }
}

DummyGUI2::DummyGUI2(unsigned outputs) : tokenizer(nullptr, ' ') { kouts = outputs; }

bool DummyGUI2::kout(float& v, unsigned port) {
    if (port >= 3 || values[port] == -1.0f) return false;
    v = values[port];
    values[port] = -1.0f;
    return true;
}

bool DummyGUI2::conversate(char* text) {
    if (!text || text[0] != ' ') return false;
    tokenizer.reset(text);
    count = 0;
    // The count test comes before nextToken, so a fourth number is never fetched. The text " 120
    // 45" fills slots 0 and 1, leaves slot 2 as it was and ends with count 2.
    for (int at; count < 3 && (at = tokenizer.nextToken()) >= 0; count++)
        values[count] = (float)atof(tokenizer.text + at);
    return false;
}

Baseclass* newWidget(TopEngine*, int number) { return new DummyGUI((unsigned short)number, false); }
Baseclass* newConstantWidget(TopEngine*, int number) { return new DummyGUI((unsigned short)number, true); }
Baseclass* newMouseMoved(TopEngine*, int) { return new DummyGUI2(2); }
Baseclass* newPointerOrKeyInput(TopEngine*, int) { return new DummyGUI2(1); }
