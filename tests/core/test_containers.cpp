#include <gtest/gtest.h>

#include "Containers.h"

TEST(VectorPersistent, PersistentListKeepsIndicesAndFillsTheFirstHole) {
    VectorPersistent<int*> v(true);
    int a, b, c, d;
    EXPECT_EQ(v.addElement(&a), 0);
    EXPECT_EQ(v.addElement(&b), 1);
    EXPECT_EQ(v.addElement(&c), 2);
    v.removeElementAt(1);
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.elementAt(1), nullptr);
    EXPECT_EQ(v.addElement(&d), 1);
    EXPECT_EQ(v.elementAt(3), nullptr);
    EXPECT_EQ(v.elementAt(-1), nullptr);
}
