/*
 * Keeps the process-wide registry that turns float handles into table records, and supplies the
 * helpers that read, free and generate them. A table's owner adds its record and gets a handle,
 * other objects look that handle up, and the owner removes the record before freeing it. The
 * registry stores plain pointers and owns no table. Its own lock guards the list and not the
 * contents of the records.
 */
#include "Tables.h"

#include <sys/time.h>

#include <cstring>

tablemanager Tablemanager;

int get_table_size(table_storage* t) { return t ? t->size : 0; }

// Takes no lock itself. A null table is refused with the same text as a bad index.
float get_table_value(table_storage* t, int index) {
    if (!t || index < 0 || index >= t->size) throw "table:: error: index out of bounds.";
    return t->data[index];
}

void set_table_value(table_storage* t, int index, float value) {
    if (!t || index < 0 || index >= t->size) throw "table:: error: index out of bounds.";
    t->data[index] = value;
}

int table_time_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // Keeps the low 32 bits of the milliseconds, so the value wraps about every 49.7 days and may
    // be negative. Only differences between two times have a meaning.
    return (int)(unsigned)((unsigned long long)tv.tv_sec * 1000ull + (unsigned long long)tv.tv_usec / 1000ull);
}

void free_params(actparam_struct* params, int count) {
    if (!params) return;
    // Tokens are separate new[] arrays; deleting a null one is harmless.
    for (int i = 0; i < count; i++) delete[] params[i].token;
    delete[] params;
}

// For records made with new only. The record inside a `table` object is a member and must not be
// passed here.
void free_table(table_storage* t) {
    if (!t) return;
    delete[] t->data;
    free_params(t->params, t->nParams);
    delete t;
}

// Generators come with the table issue.
const TableGenRow core_tablegens[17] = {
    {"sample", nullptr}, {"data", nullptr}, {"random", nullptr}, {"step", nullptr},
    {"lineseg", nullptr}, {"expseg", nullptr}, {"cubicseg", nullptr}, {"spline", nullptr},
    {"polynomial", nullptr}, {"window", nullptr}, {"harm", nullptr}, {"harm_phase", nullptr},
    {"periodic", nullptr}, {"buzz", nullptr}, {"concat", nullptr}, {"empty", nullptr},
    {"hrtf", nullptr},
};

bool is_core_tablegen(const char* name) {
    if (!name) return false;
    for (const TableGenRow& r : core_tablegens)
        if (strcmp(r.name, name) == 0) return true;
    return false;
}

void gen_table(table_storage* t, const char* name, actparam_struct* params, int count, const char* folder) {
    for (const TableGenRow& r : core_tablegens) {
        if (name && strcmp(r.name, name) == 0) {
            if (!r.generate) throw "table: unknown table generator.";
            r.generate(t, params, count);
            return;
        }
    }
    throw "table: unknown table generator.";
}

// Handles: the bit pattern 0x7E000000 plus a serial number, a finite float
// near 4.25e37 that no ordinary patch value takes; never reused.
static float handleForSerial(unsigned serial) {
    // The mask keeps the serial within the 23 mantissa bits, so the exponent stays fixed: serial 5
    // gives the bits 0x7E000005.
    unsigned bits = 0x7E000000u | (serial & 0x007FFFFFu);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

float tablemanager::tableAdd(table_storage* t) {
    std::lock_guard<std::mutex> g(lock);
    // Both limits are tested before anything is stored, so a throw leaves the registry as it was.
    if (n >= MAX_TABLES) throw "table:: too many tables: at most 1024 tables can exist at once.";
    if (nextSerial > 0x007FFFFFu) throw "table:: too many tables were made in this process.";
    float h = handleForSerial(nextSerial++);
    handles[n] = h;
    records[n] = t;
    n++;
    return h;
}

table_storage* tablemanager::lookup(float handle) {
    // Zero means no table throughout, so it is answered without taking the lock.
    if (handle == 0.0f) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < n; i++)
        if (handles[i] == handle) return records[i];
    return nullptr;
}

// The caller must hold the lock. Later entries move down one place, so the two arrays stay
// parallel and without gaps.
void tablemanager::removeAt(int i) {
    for (int j = i; j + 1 < n; j++) {
        handles[j] = handles[j + 1];
        records[j] = records[j + 1];
    }
    n--;
}

void tablemanager::tableRemove(Baseclass* object) {
    if (!object) return;
    float h = 0.0f;
    // The object's own code runs before the lock is taken; a call back into the registry under
    // this non-recursive mutex would hang.
    object->kout(h, 0);
    std::lock_guard<std::mutex> g(lock);
    scratch = h;
    for (int i = 0; i < n; i++)
        if (handles[i] == scratch) { removeAt(i); return; }
}

// Finds the entry by address, so it also works when the object can no longer be asked for its
// handle.
void tablemanager::tableRemoveDirectly(table_storage* t) {
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < n; i++)
        if (records[i] == t) { removeAt(i); return; }
}

float tablemanager::handleOf(table_storage* t) {
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < n; i++)
        if (records[i] == t) return handles[i];
    return 0.0f;
}

int tablemanager::count() {
    std::lock_guard<std::mutex> g(lock);
    return n;
}

// The table object comes with the table issue.
void tableObjectCreated(Baseclass*) {}
void tableObjectDeleted(Baseclass*) {}
