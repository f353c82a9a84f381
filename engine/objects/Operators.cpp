/*
 * Holds the parts of the operator objects that do not depend on the operation itself. Values
 * arrive through kin, which stores operands or selects tables; on the evaluate port it either
 * returns true to ask for the result from kout, or runs doTable under the table locks. The words
 * _UP and _DWN move an object along its chain of forms through conversate. Form and port counts
 * change together there, since input, audio processing and tooltips all decide by them.
 */
#include "Operators.h"

#include <algorithm>

namespace orv {

const char* const HELP_TWO_OPERANDS =
    "PageUp/PageDown switches the object between control, audio and table functionality.\n"
    "The control and table versions are evaluated by giving input to the third input: an extra input called 'get', "
    "which makes the object fire its output.\n"
    "In the table version the output connector becomes the fourth (last) input connector; the calculation covers "
    "the complete tables when all three are present, the quantity being the smallest table size.\n"
    "When several wires leave one control output for inputs of the same object, the data enter the left inputs "
    "first and the right inputs last (first 'set', then 'get').";

const char* const HELP_ONE_OPERAND =
    "PageUp/PageDown switches the object between control, audio and table functionality.";

const char* const HELP_COMPARISON =
    "At controlrate, comparison operators return the second (or right) input at the first output when the "
    "evaluation is true, otherwise the second input is returned at the second output. At audiorate, a one is "
    "returned if the comparison is true, otherwise a zero is returned.\n"
    "PageUp/PageDown switches the object between control and audio functionality.\n"
    "The control version is evaluated by giving input to the third input: an extra input called 'get', "
    "which makes the object fire its output.\n"
    "When several wires leave one control output for inputs of the same object, the data enter the left inputs "
    "first and the right inputs last (first 'set', then 'get').";

// Joins the operator's own sentence and the family's paragraph. The result is cut at 2047
// characters plus the terminator, so out must hold 2048 bytes.
void writeHelp(char* out, const char* sentence, const char* common) {
    snprintf(out, 2048, "%s\n%s", sentence, common);
}

namespace {
// Sizes of 512, 1024 and 256 give 256, so one index is valid in all the tables. b and c may be
// null, a may not; a negative size becomes 0, which makes the callers skip doTable.
int smallestSize(table_storage* a, table_storage* b, table_storage* c) {
    int n = a->size;
    if (b) n = std::min(n, b->size);
    if (c) n = std::min(n, c->size);
    return std::max(n, 0);
}
}  // namespace

}  // namespace orv

// ------------------------------------------------------------ Kmath2operant

bool Kmath2operant::kin(float value, unsigned port) {
    // Ports 0, 1 and 3 select tables and port 2 starts the calculation, so connecting a table does
    // not recompute anything. The result goes into the output table, hence the return of false.
    if (form == FORM_TABLE) {
        switch (port) {
        case 0: leftTable.set(value, orv::tableTexts(tablePrefix(), "1st")); break;
        case 1: rightTable.set(value, orv::tableTexts(tablePrefix(), "2nd")); break;
        case 3: outTable.set(value, orv::tableTexts(tablePrefix(), "4th")); break;
        case 2:
            if (!leftTable.get() || !rightTable.get() || !outTable.get())
                throw "error: two input tables and an output table are needed to do the calculation.";
            runTableCalculation();
            break;
        }
        return false;
    }
    // Also serves the mixed form, where left is the target of the ramp. Operands are stored
    // without firing; port 2 alone returns true.
    if (port == 0) left = value;
    else if (port == 1) right = value;
    else if (port == 2) return true;
    return false;
}

void Kmath2operant::runTableCalculation() {
    // Held until the function returns, so the sizes and the data are used under the same locks.
    orv::TableLockSet locks(leftTable.get(), rightTable.get(), outTable.get());
    tableCount = orv::smallestSize(leftTable.get(), rightTable.get(), outTable.get());
    if (tableCount > 0) doTable();
}

void Kmath2operant::clearTables() {
    leftTable.clear();
    rightTable.clear();
    outTable.clear();
    tableCount = 0;
}

// Every form change restores the operands the control form starts from,
// so "/" and "%" never meet a zero divisor, and drops tables the new form
// does not use.
void Kmath2operant::toControl() {
    form = FORM_CONTROL;
    orv::setPorts(this, 0, 0, 3, 1);
    left = 0.0f;
    // The virtual call gives 0.001 for "/" and 1 for "%", values that their own kin checks accept.
    right = initialRight();
    clearTables();
}

// Leaves left and right alone: this form does not read them, and the forms on either side reset
// them on entry.
void Kmath2operant::toAudio() {
    form = FORM_AUDIO;
    orv::setPorts(this, 2, 1, 0, 0);
    clearTables();
}

void Kmath2operant::toTable() {
    form = FORM_TABLE;
    orv::setPorts(this, 0, 0, 4, 0);
    left = 0.0f;
    right = initialRight();
    clearTables();
}

bool Kmath2operant::conversate(char* text) {
    // The base chain is control, audio, table; at either end the word changes nothing.
    if (orv::isWord(text, "_UP")) {
        if (form == FORM_CONTROL) toAudio();
        else if (form == FORM_AUDIO) toTable();
    } else if (orv::isWord(text, "_DWN")) {
        if (form == FORM_TABLE) toAudio();
        else if (form == FORM_AUDIO) toControl();
    }
    return false;
}

void Kmath2operant::tooltips(char* out, int kind, int port) {
    static const char* const audioNames[2] = {"left argument", "right argument"};
    static const char* const controlNames[3] = {"left argument", "right argument", "evaluate"};
    static const char* const tableNames[4] = {"left table", "right table", "evaluate", "output table"};
    // The mixed form can have 9 audio inputs but texts exist for two, so port is held to both
    // bounds.
    if (kind == PORT_AIN && port >= 0 && port < 2 && port < (int)ains) orv::writeText(out, audioNames[port]);
    else if ((kind == PORT_AOUT || kind == PORT_KOUT) && port == 0) orv::writeText(out, "result");
    else if (kind == PORT_KIN && port >= 0 && port < (int)kins) {
        // kins is 4 in the table form, which keeps port inside tableNames.
        if (form == FORM_TABLE) orv::writeText(out, tableNames[port]);
        else if (port < 3) orv::writeText(out, controlNames[port]);
    }
}

// ------------------------------------------------------------ Kmixed2operant

void Kmixed2operant::toMixedFirst() {
    // With left and rampValue both 0, "*" gives silence and "+" passes its input through until a
    // control value arrives.
    form = FORM_MIXED;
    orv::setPorts(this, 1, 1, 1, 0);
    left = 0.0f;
    rampValue = 0.0f;
    clearTables();
}

bool Kmixed2operant::conversate(char* text) {
    // Extends the chain past the table form: one audio input with a control operand, then 3 to 9
    // audio inputs. Two inputs are skipped because that is the audio form.
    if (orv::isWord(text, "_UP")) {
        if (form == FORM_TABLE) toMixedFirst();
        else if (form == FORM_MIXED && ains == 1) orv::setPorts(this, 3, 1, 0, 0);
        else if (form == FORM_MIXED && ains < 9) ains++;
        else if (form != FORM_MIXED) return Kmath2operant::conversate(text);
    } else if (orv::isWord(text, "_DWN")) {
        if (form == FORM_MIXED && ains > 3) ains--;
        else if (form == FORM_MIXED && ains == 3) toMixedFirst();
        else if (form == FORM_MIXED) toTable();
        else return Kmath2operant::conversate(text);
    }
    return false;
}

// ------------------------------------------------------------ "/" and "%"

bool Kdeel::kin(float value, unsigned port) {
    // Refused before the base class stores it, so right keeps the last accepted divisor. In the
    // table form port 1 selects a table, and the rule for divisors does not apply.
    if (form != FORM_TABLE && port == 1 && value == 0.0f) throw "'/':: 2nd argument is zero.";
    return Kmath2operant::kin(value, port);
}

bool Kmodulo::kin(float value, unsigned port) {
    // Tested after truncation, just as remainder computes: 0.7 becomes 0 and is refused, 3.9 is
    // accepted and divides as 3.
    if (form != FORM_TABLE && port == 1 && orv::toInt(value) <= 0)
        throw "'%':: 2nd argument is (rounded) zero, or negative.";
    return Kmath2operant::kin(value, port);
}

// ------------------------------------------------------------ Kmath1operant

bool Kmath1operant::kin(float v, unsigned port) {
    // The one input is operand and trigger at once, so each value asks for output.
    if (form != FORM_TABLE) {
        value = v;
        return true;
    }
    if (port == 0) inTable.set(v, orv::tableTexts("Error", "1st"));
    else if (port == 1) outTable.set(v, orv::tableTexts("Error", "2nd"));
    else if (port == 2) {
        table_storage* in = inTable.get();
        table_storage* out = outTable.get();
        if (!in || !out) throw "error: an input and an output table are needed to do the calculation.";
        orv::TableLockSet locks(in, out);
        tableCount = orv::smallestSize(in, out, nullptr);
        if (tableCount > 0) doTable();
    }
    return false;
}

bool Kmath1operant::conversate(char* text) {
    if (orv::isWord(text, "_UP")) {
        if (form == FORM_CONTROL) {
            form = FORM_AUDIO;
            orv::setPorts(this, 1, 1, 0, 0);
        } else if (form == FORM_AUDIO) {
            form = FORM_TABLE;
            orv::setPorts(this, 0, 0, 3, 0);
            value = 0.0f;
            inTable.clear();
            outTable.clear();
            tableCount = 0;
        }
    } else if (orv::isWord(text, "_DWN")) {
        // Leaving the table form drops both selections.
        if (form == FORM_TABLE) {
            form = FORM_AUDIO;
            orv::setPorts(this, 1, 1, 0, 0);
            inTable.clear();
            outTable.clear();
            tableCount = 0;
        } else if (form == FORM_AUDIO) {
            form = FORM_CONTROL;
            orv::setPorts(this, 0, 0, 1, 1);
            value = 0.0f;
        }
    }
    return false;
}

void Kmath1operant::tooltips(char* out, int kind, int port) {
    if (port < 0) return;
    if (kind == PORT_AIN || kind == PORT_KIN) orv::writeText(out, "input");
    else if (kind == PORT_AOUT || kind == PORT_KOUT) orv::writeText(out, "output");
}

// ------------------------------------------------------------ Kvergelijking

bool Kvergelijking::kout(float& out, unsigned port) {
    // result names the output that stays silent: after a true test it is 1, so port 0 sends right
    // and port 1 refuses; after a false test it is the reverse.
    if (result == port) return false;
    out = right;
    return true;
}

bool Kvergelijking::conversate(char* text) {
    if (orv::isWord(text, "_UP") && form == FORM_CONTROL) {
        form = FORM_AUDIO;
        orv::setPorts(this, 2, 1, 0, 0);
    } else if (orv::isWord(text, "_DWN") && form == FORM_AUDIO) {
        // result is not reset, because kin computes it again before it returns true.
        form = FORM_CONTROL;
        orv::setPorts(this, 0, 0, 3, 2);
        left = right = 0.0f;
    }
    return false;
}

void Kvergelijking::tooltips(char* out, int kind, int port) {
    static const char* const inputs[3] = {"left argument", "right argument", "evaluate"};
    static const char* const outputs[2] = {"true: gives the 2nd input", "false: gives the 2nd input"};
    if (kind == PORT_AIN && port >= 0 && port < 2) orv::writeText(out, inputs[port]);
    else if (kind == PORT_AOUT && port == 0) orv::writeText(out, "true(1)/false(0)");
    else if (kind == PORT_KIN && port >= 0 && port < 3) orv::writeText(out, inputs[port]);
    else if (kind == PORT_KOUT && port >= 0 && port < 2) orv::writeText(out, outputs[port]);
}
