// The table input of every object family: a control input that holds a
// function table named by its handle, with the one rule for what arrives
// on it.
#pragma once
#include "Tables.h"

namespace orv {

// Outcome of a value arriving on a table input.
enum TableInput { TABLE_UNKNOWN = -1, TABLE_CLEARED = 0, TABLE_SET = 1, TABLE_REPLACED = 2 };

// What one table input throws. With a name, both texts are formats of the
// name and the ordinal ("%s", "%s"), composed when thrown.
struct TableTexts {
    const char* notTable;   // null: an unregistered value is left to the caller
    const char* twoTables;  // null: a second table is taken without a warning
    const char* name = nullptr;
    const char* ordinal = nullptr;
};

// The texts most table inputs throw, for an object's name and an input's
// ordinal ("1st", "2nd", ...).
constexpr const char* NOT_A_TABLE = "%s:: %s input: this signal is not a table. Please remove this input-wire.";
constexpr const char* TWO_TABLES =
    "%s:: %s input: WARNING: you have connected 2 or more tables to here. The last table is used; after a "
    "disconnect, none is used.";
constexpr TableTexts tableTexts(const char* name, const char* ordinal) {
    return {NOT_A_TABLE, TWO_TABLES, name, ordinal};
}

// The slot resolves its handle again after any table removal, so it never
// keeps a deleted record.
class TableSlot {
public:
    // 0.0 forgets the table. An unregistered value throws notTable and
    // leaves the slot. A registered one is stored; `then(result)` runs the
    // family's own steps for it; then a second, different table throws
    // twoTables (the new table stays).
    template <class Then>
    TableInput set(float handle, const TableTexts& texts, Then&& then) {
        const TableInput r = accept(handle);
        if (r == TABLE_UNKNOWN) {
            if (texts.notTable) throw compose(texts, texts.notTable);
            return r;
        }
        then(r);
        if (r == TABLE_REPLACED && texts.twoTables) throw compose(texts, texts.twoTables);
        return r;
    }
    TableInput set(float handle, const TableTexts& texts) {
        return set(handle, texts, [](TableInput) {});
    }

    table_storage* get() { return ref.get(); }
    float value() const { return ref.value(); }
    void clear() { ref.clear(); }

private:
    TableRef ref;
    TableInput accept(float handle);
    static const char* compose(const TableTexts& texts, const char* text);
};

}  // namespace orv
