// The table parameter objects: readers of a table's length, loop points,
// sample rate and base frequency, and setters that change them and make
// the readers of the same table send again. All are engine-bound.
#pragma once
#include <atomic>
#include <mutex>

#include "TableReaders.h"
#include "EngineServices.h"
#include "Tables.h"

// Guards the four process-wide reader lists (ftloops, ftloopends, ftsrs,
// ftbasecpss): several engines in one process add, remove and scan them
// from their own threads.
extern std::mutex ftReaderListLock;

// "ftlen": polled every tick; sends the size after every change of the
// table's content, and on its 'get output' input.
class ftlen : public core_table_base {
public:
    int changeTime = 0;
    bool triggered = false;
    unsigned changeCount = 0;  // with the handle, catches changes the ms clock cannot tell apart
    float seenHandle = 0.0f;

    ftlen(EngineServices* engine, int number);
    bool kin_extra(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;
};

// "ftloop", "ftloopend", "ftsr", "ftbasecps": send their parameter when
// triggered, wired, or pushed by a setter of the same table.
class table_param_reader : public core_table_base {
public:
    EngineServices* const engine;
    const int number;
    std::atomic<float> handle{0.0f};  // the table's handle, read by setters on other threads

    table_param_reader(EngineServices* engine, int number, VectorPersistent<Baseclass*>& list, const char* typeName,
                       const char* what);
    ~table_param_reader() override;
    bool kin(float value, unsigned port) override;
    bool kin_extra(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

protected:
    // The caller holds the table's mutex.
    virtual float parameter(const table_storage* t) const = 0;

private:
    VectorPersistent<Baseclass*>& list;
    const char* typeName;
    const char* what;
};

class ftloop : public table_param_reader {
public:
    ftloop(EngineServices* e, int number) : table_param_reader(e, number, ftloops, "ftloop", "loop start") {}
protected:
    float parameter(const table_storage* t) const override { return t->loopStart; }
};

class ftloopend : public table_param_reader {
public:
    ftloopend(EngineServices* e, int number) : table_param_reader(e, number, ftloopends, "ftloopend", "loop end") {}
protected:
    float parameter(const table_storage* t) const override { return t->loopEnd; }
};

class ftsr : public table_param_reader {
public:
    ftsr(EngineServices* e, int number) : table_param_reader(e, number, ftsrs, "ftsr", "sample rate") {}
protected:
    float parameter(const table_storage* t) const override { return (float)t->samplerate; }
};

class ftbasecps : public table_param_reader {
public:
    ftbasecps(EngineServices* e, int number) : table_param_reader(e, number, ftbasecpss, "ftbasecps", "base frequency") {}
protected:
    float parameter(const table_storage* t) const override { return t->baseCps; }
};

// "ftsetloop", "ftsetend", "ftsetbase", "ftsetsr".
class table_param_setter : public core_table_base {
public:
    EngineServices* const engine;
    float lastValue = 0.0f;

    bool kin_extra(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // Queues the reader with that object number of this engine, so the
    // next control tick sends its value.
    void push(unsigned index);

    // What one kind of setter says and does.
    struct Texts {
        const char* typeName;
        const char* what;
        const char* low;      // value below the range
        bool zeroAllowed;
        const char* big;      // value above the table size (null: no size bound)
        const char* notANumber;
        // Stores the checked value under the table's mutex; returns what was stored.
        float (*store)(table_storage* t, float value);
    };

protected:
    table_param_setter(EngineServices* engine, VectorPersistent<Baseclass*>& readers, const Texts& texts);

private:
    VectorPersistent<Baseclass*>& readers;
    const Texts& texts;
};

class ftsetloop : public table_param_setter {
public:
    ftsetloop(EngineServices* e, int number);
};

class ftsetend : public table_param_setter {
public:
    ftsetend(EngineServices* e, int number);
};

class ftsetbase : public table_param_setter {
public:
    ftsetbase(EngineServices* e, int number);
};

class ftsetsr : public table_param_setter {
public:
    ftsetsr(EngineServices* e, int number);
};
