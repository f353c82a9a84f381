/*
 * Reads and writes single points of a function table, at control rate or at audio rate. The base
 * class keeps input 0 for the table and passes the other control inputs to kin_extra, which works
 * under the table's mutex and leaves a result in values with its fresh flag set; kout then hands
 * that result out once. In the audio form aprocess does the work instead, and gives silence when
 * it can't get the table at once. conversate moves between the forms and keeps audioForm and the
 * port counts in step, which the other methods rely on.
 */
#include "TableReaders.h"

#include <cstring>

bool core_table_base::kin(float value, unsigned port) {
    if (port != 0) return kin_extra(value, port);
    static const orv::TableTexts texts = {
        "Error: this signal is not a table. Please remove this input-wire.",
        "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after any disconnect, "
        "none is used."};
    table.set(value, texts);
    return false;
}

// ---------------------------------------------------------------- tableread

tableread::tableread() { orv::setPorts(this, 0, 0, 2, 1); }

// Input 1 answers on output 0, input 2 on output 1 and so on, hence port - 1; port 0 can't arrive
// here because kin keeps it for the table.
bool tableread::kin_extra(float x, unsigned port) {
    table_storage* t = table.get();
    if (audioForm || port >= kins) return false;
    if (!t) return false;
    if (x < 0.0f) throw orv::formatText("tableread:: 2nd input: the index can't be negative (given: %.6g).", (double)x);
    int size;
    {
        // The lock covers only the read. size is copied out so that the error text below can be
        // built after the mutex is free.
        std::lock_guard<std::mutex> g(t->mutex);
        size = t->size;
        // An index between the last point and size still passes: with size 8, 7.5 is read and 8 is
        // refused.
        if (x < (float)size) {  // NaN fails this test and is refused below
            values[port - 1] = interpolation.read(t->data, size, x);
            fresh[port - 1] = true;
            return true;
        }
    }
    throw orv::formatText("tableread:: 2nd input: the index can't be bigger than size-1 (size=%i, given=%.6g).", size, (double)x);
}

bool tableread::kout(float& value, unsigned port) {
    if (port >= (unsigned)MAX_READERS || !fresh[port]) return false;
    fresh[port] = false;
    value = values[port];
    return true;
}

void tableread::aprocess(const float** in, float** out) {
    table_storage* t = table.get();
    float* o = out[0];
    orv::AudioTableLock lock(t);
    // held is false both without a table and when another thread has it, so t is not dereferenced
    // before this test.
    if (!audioForm || !lock.held()) {
        std::memset(o, 0, buffersize * sizeof(float));
        return;
    }
    const float* d = t->data;
    const int n = t->size;
    const float limit = (float)n;
    const float* x = in[0];
    interpolation.use([&](const auto& kernel) {
        for (unsigned i = 0; i < buffersize; i++) {
            float p = x[i];
            // Unlike in kin_extra, a bad index doesn't throw here: it gives 0 for that sample, and
            // NaN fails the comparisons and does the same.
            o[i] = (p >= 0.0f && p < limit) ? orv::readAt(kernel, d, n, p) : 0.0f;
        }
    });
}

// _UP takes readers away until one is left, then switches to the audio form; _DWN goes back the
// same way and then adds readers.
bool tableread::conversate(char* text) {
    if (orv::isWord(text, "_UP")) {
        if (!audioForm && kins == 2) {
            audioForm = true;
            orv::setPorts(this, 1, 1, 1, 0);
        } else if (!audioForm && kins > 2) {
            kins--;
            kouts--;
            fresh[kouts] = false;
        }
    } else if (orv::isWord(text, "_DWN")) {
        if (audioForm) {
            audioForm = false;
            orv::setPorts(this, 0, 0, 2, 1);
        } else if (kins <= 8) {
            fresh[kouts] = false;
            kins++;
            kouts++;
        }
    }
    return false;
}

void tableread::helptext(char* out) {
    orv::writeText(out,
        "tableread: reads the value of the table (1st input) at the index given on the 2nd input and sends it out; "
        "it interpolates between values if necessary, with the interpolation quality of the engine.\n"
        "PAGE_UP makes it read at audio rate: the index then comes from an audio signal.\n"
        "If you press PAGE_DOWN more than once, it becomes a multi-reader. Every extra index input causes output on its own output.");
}

void tableread::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "table");
    else if (audioForm && kind == PORT_AIN && port == 0) orv::writeText(out, "table index");
    else if (audioForm && kind == PORT_AOUT && port == 0) orv::writeText(out, "output number 0");
    else if (!audioForm && kind == PORT_KIN && port > 0 && port < (int)kins)
        snprintf(out, 2048, "give index & cause output on output %i", port - 1);
    else if (!audioForm && kind == PORT_KOUT && port >= 0 && port < (int)kouts)
        snprintf(out, 2048, "output number %i", port);
}

// --------------------------------------------------------------- tablewrite

tablewrite::tablewrite() { orv::setPorts(this, 0, 0, 3, 1); }

// Inputs come in pairs after the table: 1 and 2 serve pair 0, 3 and 4 serve pair 1. The odd one
// only stores the position; the even one writes, so the position must be set first.
bool tablewrite::kin_extra(float v, unsigned port) {
    table_storage* t = table.get();
    if (audioForm || port >= kins) return false;
    if (port % 2 == 1) {
        index[(port - 1) / 2] = v;
        return false;
    }
    const int k = (int)port / 2 - 1;
    values[k] = v;
    fresh[k] = true;
    if (!t) return false;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        float n = orv::roundPosition(index[k]);
        // With size 8, 7.4 rounds to 7 and is written, while 7.5 rounds to 8 and is refused; -0.5
        // rounds to 0 and is accepted.
        if (n >= 0.0f && n < (float)t->size) {
            t->data[(int)n] = v;
            orv::touchTable(t);
            return true;
        }
    }
    throw "tablewrite:: 2nd input: the index (1st input) is negative or greater than the size of the table.";
}

bool tablewrite::kout(float& value, unsigned port) {
    if (port >= (unsigned)MAX_PAIRS || !fresh[port]) return false;
    fresh[port] = false;
    value = values[port];
    return true;
}

void tablewrite::aprocess(const float** in, float** out) {
    table_storage* t = table.get();
    float* o = out[0];
    orv::AudioTableLock lock(t);
    if (!audioForm || !lock.held()) {
        std::memset(o, 0, buffersize * sizeof(float));
        return;
    }
    float* d = t->data;
    const float limit = (float)t->size;
    const float* ix = in[0];
    const float* val = in[1];
    for (unsigned i = 0; i < buffersize; i++) {
        // Both inputs are read before o[i] is written, so the result holds even if the output
        // shares a buffer with one of them.
        float n = orv::roundPosition(ix[i]);
        float v = val[i];
        if (n >= 0.0f && n < limit) {
            d[(int)n] = v;
            o[i] = v;
        } else {
            o[i] = 0.0f;
        }
    }
    orv::touchTable(t);
}

bool tablewrite::conversate(char* text) {
    if (orv::isWord(text, "_UP")) {
        if (!audioForm && kins == 3) {
            audioForm = true;
            orv::setPorts(this, 2, 1, 1, 0);
        } else if (!audioForm && kins > 3) {
            kins -= 2;
            kouts--;
            fresh[kouts] = false;
        }
    } else if (orv::isWord(text, "_DWN")) {
        if (audioForm) {
            audioForm = false;
            orv::setPorts(this, 0, 0, 3, 1);
        } else if (kins <= 8) {
            // A new pair starts at position 0 with nothing waiting, even if a removed pair left a
            // position behind.
            index[kouts] = 0.0f;
            fresh[kouts] = false;
            kins += 2;
            kouts++;
        }
    }
    return false;
}

void tablewrite::helptext(char* out) {
    orv::writeText(out,
        "tablewrite: writes the value (2nd input) into the table (1st input) at the position given on the index input, "
        "rounded to the nearest position. The input value is also returned at the output.\n"
        "PAGE_DOWN adds another pair of index and value inputs with its own output.\n"
        "PAGE_UP makes it write at audio rate; to write at audio rate you need controlAudio objects, "
        "which turn the index and the value into audio signals.");
}

void tablewrite::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "table");
    else if (audioForm && kind == PORT_AIN && port == 0) orv::writeText(out, "table index");
    else if (audioForm && kind == PORT_AIN && port == 1) orv::writeText(out, "new audio value's");
    else if (audioForm && kind == PORT_AOUT && port == 0) orv::writeText(out, "audio thru");
    else if (!audioForm && kind == PORT_KIN && port > 0 && port < (int)kins) {
        if (port % 2 == 1) orv::writeText(out, "set position");
        else snprintf(out, 2048, "give new value & cause output on %i", port / 2 - 1);
    } else if (!audioForm && kind == PORT_KOUT && port >= 0 && port < (int)kouts)
        snprintf(out, 2048, "output %i", port);
}
