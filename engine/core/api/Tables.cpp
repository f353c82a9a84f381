/*
 * Keeps table records and a registry that maps float handles to them. New content arrives in a
 * separate record, and table_swap_content moves it in under the table's mutex; the registry has a
 * lock of its own. Taking a table out of the registry does not free it, and free_table does not
 * touch the registry, so a registered table must be removed before it is freed.
 */
#include "Tables.h"

#include <sys/time.h>

#include <cstring>

#include "ObjectHelpers.h"

tablemanager Tablemanager;

VectorPersistent<Baseclass*> ftloops;
VectorPersistent<Baseclass*> ftloopends;
VectorPersistent<Baseclass*> ftsrs;
VectorPersistent<Baseclass*> ftbasecpss;

int get_table_size(table_storage* t) { return t ? t->size : 0; }

float get_table_value(table_storage* t, int index) {
    if (!t || index < 0 || index >= t->size) throw "table:: error: index out of bounds.";
    return t->data[index];
}

// Writes one sample without marking a change; table_touch does that separately.
void set_table_value(table_storage* t, int index, float value) {
    if (!t || index < 0 || index >= t->size) throw "table:: error: index out of bounds.";
    t->data[index] = value;
}

int table_time_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (int)(unsigned)((unsigned long long)tv.tv_sec * 1000ull + (unsigned long long)tv.tv_usec / 1000ull);
}

void table_touch(table_storage* t) {
    t->changeTime = table_time_ms();
    t->changeCount++;
}

void free_params(actparam_struct* params, int count) {
    if (!params) return;
    for (int i = 0; i < count; i++) delete[] params[i].token;
    delete[] params;
}

// The tokens are copied, so each array can go to free_params on its own; sourceTable still points
// to the same table. A null or empty input gives null, which free_params accepts.
actparam_struct* copy_params(const actparam_struct* params, int count) {
    if (!params || count <= 0) return nullptr;
    actparam_struct* c = new actparam_struct[count];
    for (int i = 0; i < count; i++) {
        c[i].value = params[i].value;
        c[i].sourceTable = params[i].sourceTable;
        if (params[i].token) {
            size_t n = strlen(params[i].token);
            c[i].token = new char[n + 1];
            memcpy(c[i].token, params[i].token, n + 1);
        }
    }
    return c;
}

void free_table(table_storage* t) {
    if (!t) return;
    delete[] t->data;
    free_params(t->params, t->nParams);
    delete t;
}

void table_swap_content(table_storage* t, table_storage* fresh, bool takeParams) {
    float* oldData;
    actparam_struct* oldParams = nullptr;
    int oldCount = 0;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        oldData = t->data;
        t->data = fresh->data;
        // The loop points are checked against this new size: with 100 samples a loopEnd of 500
        // becomes 99, and a loopStart of 100 or more becomes 0.
        t->size = t->data ? fresh->size : 0;
        t->samplerate = fresh->samplerate;
        if (t->loopStart >= (float)t->size) t->loopStart = 0.0f;
        table_touch(t);
        // An empty table keeps its loop end at 0 rather than -1.
        if (orv::toInt(t->loopEnd) >= t->size) t->loopEnd = t->size > 0 ? (float)(t->size - 1) : 0.0f;
        if (takeParams) {
            oldParams = t->params;
            oldCount = t->nParams;
            t->params = fresh->params;
            t->nParams = fresh->nParams;
            t->generator = fresh->generator;
            // The array now belongs to t, so freeing fresh later must not release it again.
            fresh->params = nullptr;
            fresh->nParams = 0;
        }
    }
    fresh->data = nullptr;
    fresh->size = 0;
    // Released outside the lock: readers never wait for a free.
    delete[] oldData;
    free_params(oldParams, oldCount);
}

// Handles: the bit pattern 0x7E000000 plus a serial number, a finite float
// near 4.25e37 that no ordinary patch value takes; never reused.
static float handleForSerial(unsigned serial) {
    // The serial fills only the 23 mantissa bits, so the exponent stays fixed and each serial in
    // that range gives a distinct finite float; serial 1 gives 0x7E000001.
    unsigned bits = 0x7E000000u | (serial & 0x007FFFFFu);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

float tablemanager::tableAdd(table_storage* t) {
    std::lock_guard<std::mutex> g(lock);
    if (n >= MAX_TABLES) throw "table:: too many tables: at most 1024 tables can exist at once.";
    if (nextSerial > 0x007FFFFFu) throw "table:: too many tables were made in this process.";
    float h = handleForSerial(nextSerial++);
    handles[n] = h;
    records[n] = t;
    n++;
    return h;
}

table_storage* tablemanager::lookup(float handle) {
    if (handle == 0.0f) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < n; i++)
        if (handles[i] == handle) return records[i];
    return nullptr;
}

// The caller holds the lock. Later entries shift down to close the gap, and the counter rises only
// after that, with release order to pair with the acquire in removals.
void tablemanager::removeAt(int i) {
    for (int j = i; j + 1 < n; j++) {
        handles[j] = handles[j + 1];
        records[j] = records[j + 1];
    }
    n--;
    removalCount.fetch_add(1, std::memory_order_release);
}

void tablemanager::tableRemove(Baseclass* object) {
    if (!object) return;
    float h = 0.0f;
    // Called before the lock is taken, so a kout that itself uses the registry cannot deadlock. If
    // it leaves h at 0.0, nothing is removed.
    object->kout(h, 0);
    std::lock_guard<std::mutex> g(lock);
    scratch = h;
    if (scratch == 0.0f) return;
    for (int i = 0; i < n; i++)
        if (handles[i] == scratch) { removeAt(i); return; }
}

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
