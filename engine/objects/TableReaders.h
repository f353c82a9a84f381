// Table access shared by every object that reads a function table, the
// base of the objects whose control input 0 is a table, and the two plain
// table access objects.
#pragma once
#include <cmath>
#include <mutex>

#include "Baseclass.h"
#include "Interpolation.h"
#include "ObjectHelpers.h"
#include "TableSlot.h"
#include "Tables.h"

namespace orv {

// Audio-thread access to a table: never waits. A pass that finds the table
// busy (a generator swapping its content) treats it as absent for that block.
class AudioTableLock {
public:
    explicit AudioTableLock(table_storage* t) : lock(t ? std::unique_lock<std::mutex>(t->mutex, std::try_to_lock) : std::unique_lock<std::mutex>()) {}
    bool held() const { return lock.owns_lock(); }
private:
    std::unique_lock<std::mutex> lock;
};

// Locks up to three tables, each distinct one once, in address order, so
// two objects that lock the same tables in different roles cannot deadlock.
class TableLockSet {
public:
    TableLockSet(table_storage* a, table_storage* b, table_storage* c = nullptr) {
        table_storage* all[3] = {a, b, c};
        for (table_storage* t : all) {
            if (!t) continue;
            bool seen = false;
            for (int i = 0; i < n; i++) seen = seen || locks[i] == &t->mutex;
            if (!seen) locks[n++] = &t->mutex;
        }
        for (int i = 1; i < n; i++)
            for (int j = i; j > 0 && locks[j] < locks[j - 1]; j--) std::swap(locks[j], locks[j - 1]);
        for (int i = 0; i < n; i++) locks[i]->lock();
    }
    ~TableLockSet() {
        for (int i = n - 1; i >= 0; i--) locks[i]->unlock();
    }
    TableLockSet(const TableLockSet&) = delete;
    TableLockSet& operator=(const TableLockSet&) = delete;
private:
    std::mutex* locks[3] = {};
    int n = 0;
};

// Marks a table as changed now.
inline void touchTable(table_storage* t) {
    t->changeTime = table_time_ms();
    t->changeCount++;
}

// Rounds a write position to the nearest integer; NaN stays NaN so the
// caller's range test refuses it.
inline float roundPosition(float x) { return std::floor(x + 0.5f); }

}  // namespace orv

class core_table_base : public Baseclass {
public:
    orv::TableSlot table;  // the resolved table, or none

    bool kin(float value, unsigned port) override;
    // Every control input other than the table input.
    virtual bool kin_extra(float value, unsigned port) = 0;
};

class tableread : public core_table_base {
public:
    static const int MAX_READERS = 8;
    orv::Interpolation interpolation;
    bool audioForm = false;
    float values[MAX_READERS] = {};
    bool fresh[MAX_READERS] = {};

    tableread();
    bool kin_extra(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    void setinterqual(unsigned quality) override { interpolation.setQuality(quality); }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

class tablewrite : public core_table_base {
public:
    static const int MAX_PAIRS = 4;
    bool audioForm = false;
    float index[MAX_PAIRS] = {};
    float values[MAX_PAIRS] = {};
    bool fresh[MAX_PAIRS] = {};

    tablewrite();
    bool kin_extra(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void aprocess(const float** in, float** out) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};
