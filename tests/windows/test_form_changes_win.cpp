// Form changes in the Windows engine form: its own types whose ports change
// with their form have rows too, and walking them keeps the graph runnable.
#include <gtest/gtest.h>

#include <vector>

#include "core/form_graph.h"

namespace {

const FormSteps kWindowsFormSteps[] = {
    {"windows", "application", "UUUUUUUUDDDDDDDD"},
    {"windows", "videoMessage", "UD"},
};

}  // namespace

TEST(FormChangesWindows, EveryTypeWhoseFormChangesHasARowThatReachesEachOfItsForms) {
    std::vector<FormSteps> rows(std::begin(kFormSteps), std::end(kFormSteps));
    rows.insert(rows.end(), std::begin(kWindowsFormSteps), std::end(kWindowsFormSteps));
    formgraph::expectRowsForEveryChangingType(rows);
}

TEST(FormChangesWindows, TheWindowsTypesKeepAGraphTheSchedulersCanRun) {
    for (const FormSteps& row : kWindowsFormSteps) {
        SCOPED_TRACE(row.type);
        formgraph::walkInEngine(row);
    }
}
