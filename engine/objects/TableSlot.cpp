/*
 * Resolves a handle arriving on a table input and classes the outcome, from which TableSlot's set
 * decides what to throw.
 */
#include "TableSlot.h"

#include "ObjectHelpers.h"

namespace orv {

TableInput TableSlot::accept(float handle) {
    if (handle == 0.0f) {
        ref.clear();
        return TABLE_CLEARED;
    }
    table_storage* t = Tablemanager.lookup(handle);
    if (!t) return TABLE_UNKNOWN;
    // Fetched before ref changes; the same table again counts as TABLE_SET.
    table_storage* old = ref.get();
    ref.set(handle);
    return (old && old != t) ? TABLE_REPLACED : TABLE_SET;
}

const char* TableSlot::compose(const TableTexts& texts, const char* text) {
    return texts.name ? formatText(text, texts.name, texts.ordinal) : text;
}

}  // namespace orv
