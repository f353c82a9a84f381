// The table generators of the engine: `gen_table` fills a table from a
// generator's name and parameters.
#pragma once
#include "Tables.h"

void gen_table(table_storage* t, const char* name, actparam_struct* params, int count, const char* folder);
bool is_core_tablegen(const char* name);

// The sound-file reader of the "sample" generator: fills `t` with frames
// skip .. end - 1 of one channel (end -1: the whole file) and sets its
// sample rate. While it is null the generator reads through the sound-file
// loader.
typedef void (*SampleFileReader)(table_storage* t, const char* file, int skip, int end, int channel,
                                 const char* folder);
extern SampleFileReader sampleFileReader;
const char* sample_folder();   // the program folder last given to gen_table

typedef void (*TableGenerator)(table_storage* t, actparam_struct* params, int count);
struct TableGenRow {
    const char* name;
    TableGenerator generate;
};
extern const TableGenRow core_tablegens[17];
// The "hrtf" generator, one per engine form: the Mac form leaves the table
// empty (FormMac.cpp), the Windows form reads a measured response
// (engine/windows/Hrtf.cpp).
void gen_hrtf(table_storage* t, actparam_struct* params, int count);
