// Function tables, the generator parameters and the table registry.
#pragma once
#include <atomic>
#include <mutex>

#include "Baseclass.h"
#include "Containers.h"

struct table_storage;

struct actparam_struct {
    float value = 0.0f;           // the word read as a decimal number
    char* token = nullptr;        // the word itself, owned by the array
    table_storage* sourceTable = nullptr;  // "concat" only
};

struct table_storage {
    float* data = nullptr;
    int size = 0;
    int samplerate = 0;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    float baseCps = 0.0f;
    int changeTime = 0;
    unsigned changeCount = 0;     // bumped with every change, so two changes in one ms are seen
    actparam_struct* params = nullptr;
    int generator = 0;
    int nParams = 0;
    std::mutex mutex;
};

// Table library: callers hold the mutex where one is needed.
int get_table_size(table_storage* t);
float get_table_value(table_storage* t, int index);
void set_table_value(table_storage* t, int index, float value);
void free_table(table_storage* t);
void free_params(actparam_struct* params, int count);
actparam_struct* copy_params(const actparam_struct* params, int count);
int table_time_ms();   // the time-of-day clock in ms, wrapping in 32 bits
// Marks a change of the values: `changeTime` and `changeCount`.
void table_touch(table_storage* t);

// Largest table a generator makes; beyond it the generator's own
// "not enough memory" text is thrown.
const int MAX_TABLE_SIZE = 1 << 25;

// Swaps freshly generated content into `t` under its mutex: data, size and
// sample rate; loop points cut to the new size; base frequency kept. With
// `takeParams` the parameter array, generator and count move over too.
// `fresh` is left empty (its data and, when taken, its params are moved).
void table_swap_content(table_storage* t, table_storage* fresh, bool takeParams);

// The process-wide registry. A handle is a finite, nonzero float that
// ordinary patch values do not take; handles are never reused.
class tablemanager {
public:
    static const int MAX_TABLES = 1024;

    // Returns the new handle; throws when the registry is full.
    float tableAdd(table_storage* t);
    // The record registered under that handle, or null. Readers resolve
    // their handle whenever they use the table: a record is removed before
    // its owner is deleted, and that happens with the engine threads paused.
    table_storage* lookup(float handle);
    // Removes the handle found on the object's control output 0.
    void tableRemove(Baseclass* object);
    void tableRemoveDirectly(table_storage* t);
    float handleOf(table_storage* t);   // 0.0 when not registered
    int count();
    // Raised by every removal; a reader that saw it change resolves again.
    unsigned removals() const { return removalCount.load(std::memory_order_acquire); }

private:
    std::mutex lock;
    float handles[MAX_TABLES] = {};
    table_storage* records[MAX_TABLES] = {};
    unsigned short n = 0;
    unsigned nextSerial = 1;
    float scratch = 0.0f;
    std::atomic<unsigned> removalCount{0};
    void removeAt(int i);
};

extern tablemanager Tablemanager;

// A reader's hold on a table: it keeps the handle and resolves it again
// after any table was removed, so it never uses a record that is gone,
// however the handle reached it (a wire, "_kon", another object).
class TableRef {
public:
    // The record for `h`, or null when `h` names no table (0.0 included).
    table_storage* set(float h) {
        handle = h;
        epoch = Tablemanager.removals();
        cached = h == 0.0f ? nullptr : Tablemanager.lookup(h);
        if (!cached) handle = 0.0f;
        return cached;
    }
    void clear() { set(0.0f); }
    table_storage* get() {
        if (!cached) return nullptr;
        unsigned e = Tablemanager.removals();
        if (e != epoch) {
            epoch = e;
            cached = Tablemanager.lookup(handle);
            if (!cached) handle = 0.0f;
        }
        return cached;
    }
    float value() const { return handle; }

private:
    float handle = 0.0f;
    table_storage* cached = nullptr;
    unsigned epoch = 0;
};

// The parameter readers of every engine in the process (`ftloop`,
// `ftloopend`, `ftsr`, `ftbasecps`); changed on the command thread only.
extern VectorPersistent<Baseclass*> ftloops;
extern VectorPersistent<Baseclass*> ftloopends;
extern VectorPersistent<Baseclass*> ftsrs;
extern VectorPersistent<Baseclass*> ftbasecpss;
