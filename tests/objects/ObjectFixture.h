// Object-test helpers: factory-made objects, form words, and hand-made
// function tables registered while they live.
#pragma once
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Factory.h"
#include "Tables.h"

// An object made by the factory from its type name.
template <class T = Baseclass>
std::unique_ptr<T> makeObject(const char* type) {
    char folder[] = ".";
    return std::unique_ptr<T>(static_cast<T*>(giveobject(type, folder)));
}

// Sends a form word ("_UP", "_DWN", ...) as the editor does; no reply.
inline bool sendWord(Baseclass* b, const char* word) {
    char text[2048];
    snprintf(text, sizeof text, "%s", word);
    return b->conversate(text);
}

struct TestTable {
    table_storage* t = new table_storage();
    float handle;
    explicit TestTable(std::vector<float> values, int samplerate = 0) {
        t->size = (int)values.size();
        t->data = new float[values.size() + 1];
        std::copy(values.begin(), values.end(), t->data);
        t->samplerate = samplerate;
        handle = Tablemanager.tableAdd(t);
    }
    ~TestTable() {
        Tablemanager.tableRemoveDirectly(t);
        delete[] t->data;
        delete t;
    }
    TestTable(const TestTable&) = delete;
    TestTable& operator=(const TestTable&) = delete;
};

// The text a call throws, or "" when it throws nothing.
inline std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}
