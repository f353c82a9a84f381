// A one-period sine table registered for a benchmark's run.
#pragma once
#include <cmath>
#include <vector>

#include "Tables.h"

// Registers a record pointing into its own samples, and withdraws it before their memory is freed.
struct SineTable {
    table_storage t;
    float handle;
    std::vector<float> values;
    explicit SineTable(int size) : values(size) {
        // Size 4 gives about 0, 1, 0, -1; the period's end isn't repeated.
        for (int i = 0; i < size; i++) values[i] = (float)std::sin(2.0 * M_PI * i / size);
        t.data = values.data();
        t.size = size;
        handle = Tablemanager.tableAdd(&t);
    }
    ~SineTable() { Tablemanager.tableRemoveDirectly(&t); }
};
