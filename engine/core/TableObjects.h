// The `table` object, owner of one function table, and `tabledit`, which
// changes single generator parameters of a table and regenerates it.
#pragma once
#include <string>

#include "Baseclass.h"
#include "Containers.h"
#include "TableGenerators.h"

class table : public Baseclass {
public:
    static const int MAX_INPUTS = 9;

    table_storage record;
    StringTokenizer tokenizer{nullptr, ' '};
    float handle = 0.0f;             // the handle given out on control output 0
    float inputs[MAX_INPUTS] = {};   // handles of the tables on the control inputs
    int getPosition = 0;             // position of the "get" stream

    explicit table(const char* folder);
    ~table() override;
    table(const table&) = delete;
    table& operator=(const table&) = delete;

    // Registers the record in `Tablemanager` (the engine calls it right
    // after creation); throws when the registry is full.
    void registerRecord();

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    std::string folder;
    void generate(const char* text);
    void getStream(char* out);
    void getMulti(const char* text, char* out);
};

// Engine hooks for table objects (kind 128): register at creation, remove
// at deletion. Objects that are not table objects are ignored.
void tableObjectCreated(Baseclass* object);
void tableObjectDeleted(Baseclass* object);

class tabledit : public Baseclass {
public:
    float tableHandle = 0.0f;               // resolved whenever it is used
    unsigned selectors[4] = {0, 1, 2, 3};   // argument number per input pair
    int mode = 1;                           // 1 immediate, 0 engage

    tabledit();

    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void regenerate();
    void setArgument(unsigned port, float value);
    bool isEngageInput(unsigned port) const { return mode == 0 && port + 1 == kins; }
};
