/*
 * Reports and changes table parameters through objects with two control inputs and one output. A
 * setter checks its value, stores it under the table's mutex, then scans the list for that
 * parameter and queues the readers that belong to its engine and hold the same table handle. A
 * queued reader isn't given the value; its kout() fetches it from the table. ftlen is in no list
 * and finds changes by comparing stamps when polled. The table's mutex and ftReaderListLock are
 * taken one after the other, never nested, and that keeps them free of a lock-order deadlock.
 */
#include "TableParams.h"

#include <cmath>
#include <cstdio>

#include "ObjectHelpers.h"

std::mutex ftReaderListLock;

namespace {
// Shared by all the objects here; input1 is the label of the 2nd input, the one text that differs
// between readers and setters.
void tableParamTooltips(char* out, int kind, int port, const char* input1) {
    if (kind == PORT_KIN && port == 0) orv::writeText(out, "table");
    else if (kind == PORT_KIN && port == 1) orv::writeText(out, input1);
    else if (kind == PORT_KOUT && port == 0) orv::writeText(out, "output");
}

void initPorts(Baseclass* b) { orv::setPorts(b, 0, 0, 2, 1); }
}  // namespace

// ---------------------------------------------------------------- ftlen

ftlen::ftlen(EngineServices*, int) { initPorts(this); }

// Sets a flag that makes the next kout() send the length even if the table hasn't changed.
bool ftlen::kin_extra(float, unsigned) {
    if (!table.get()) return false;
    triggered = true;
    return true;
}

bool ftlen::kout(float& value, unsigned port) {
    table_storage* t = table.get();
    if (port != 0 || !t) return false;
    std::lock_guard<std::mutex> g(t->mutex);
    // Silent only if nothing differs. Two changes within one clock tick leave changeTime equal but
    // not changeCount, and another table with equal stamps still has another handle.
    if (!triggered && t->changeTime == changeTime && t->changeCount == changeCount && table.value() == seenHandle)
        return false;
    triggered = false;
    value = (float)t->size;
    // Copied under the same lock as the size, so a change that comes later differs from these
    // stamps and is sent at a following poll.
    changeTime = t->changeTime;
    changeCount = t->changeCount;
    seenHandle = table.value();
    return true;
}

void ftlen::helptext(char* out) {
    orv::writeText(out,
        "ftlen returns the length of a table. It gives '0' for a table that is not initialised.\n"
        "It sends the length again whenever the content of the table changes, and when a value arrives on its "
        "2nd input.");
}

void ftlen::tooltips(char* out, int kind, int port) { tableParamTooltips(out, kind, port, "get output"); }

// ---------------------------------------------------------------- readers

table_param_reader::table_param_reader(EngineServices* e, int n, VectorPersistent<Baseclass*>& l, const char* name,
                                       const char* w)
    : engine(e), number(n), list(l), typeName(name), what(w) {
    initPorts(this);
    // Registration comes last: once in the list, a setter on another thread may read engine,
    // number and handle, which are set by then.
    std::lock_guard<std::mutex> g(ftReaderListLock);
    list.addElement(this);
}

table_param_reader::~table_param_reader() {
    // Waits for a setter that is scanning the list, so the object can't vanish while its members
    // are being read there.
    std::lock_guard<std::mutex> g(ftReaderListLock);
    list.removeElement(this);
}

bool table_param_reader::kin(float value, unsigned port) {
    if (port != 0) return kin_extra(value, port);
    struct Keep {  // also when the base throws its second-table warning
        table_param_reader* r;
        // Runs after the base has dealt with the input, on return or throw, so handle matches the
        // table now in use. The release store pairs with the acquire load in
        // table_param_setter::kin_extra().
        ~Keep() { r->handle.store(r->table.value(), std::memory_order_release); }
    } keep{this};
    return core_table_base::kin(value, port);
}

// Nothing is stored, because kout() reads the table itself; the result just tells whether there is
// a table to read.
bool table_param_reader::kin_extra(float, unsigned) { return table.get() != nullptr; }

bool table_param_reader::kout(float& value, unsigned port) {
    table_storage* t = table.get();
    if (port != 0 || !t) return false;
    // Held across parameter(), so a setter can't change the field during the read.
    std::lock_guard<std::mutex> g(t->mutex);
    value = parameter(t);
    return true;
}

void table_param_reader::helptext(char* out) {
    // Writes up to 2048 bytes with the terminator, so out must have that much room.
    snprintf(out, 2048,
             "%s returns the %s of a table.\n"
             "It sends it when a value arrives on its 2nd input, when its output is connected, and when a setter "
             "changes the %s of the same table.",
             typeName, what, what);
}

void table_param_reader::tooltips(char* out, int kind, int port) { tableParamTooltips(out, kind, port, "get output"); }

// ---------------------------------------------------------------- setters

table_param_setter::table_param_setter(EngineServices* e, VectorPersistent<Baseclass*>& r, const Texts& t)
    : engine(e), readers(r), texts(t) {
    initPorts(this);
}

// Value errors are thrown even with no table attached; the size limit can be tested only once
// there is one.
bool table_param_setter::kin_extra(float v, unsigned port) {
    if (port != 1) return false;
    // Must precede the range tests: NaN compares false with everything and would pass them.
    if (!orv::finite(v)) throw texts.notANumber;
    // 0 is accepted for loop points and base frequency but refused for the sample rate.
    if (v < 0.0f || (v == 0.0f && !texts.zeroAllowed)) throw texts.low;
    table_storage* t = table.get();
    if (!t) return false;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        // Tested under the lock that also covers the store, so the size can't change in between.
        // The limit applies before rounding: with 1000 entries 999.6 is stored as 1000, while
        // 1000.4 is refused. The guard frees the mutex on a throw.
        if (texts.big && v > (float)t->size) throw texts.big;
        lastValue = texts.store(t, v);
    }
    const float mine = table.value();
    std::lock_guard<std::mutex> g(ftReaderListLock);
    for (int i = 0; i < readers.size(); i++) {
        // The cast relies on the lists holding nothing but table_param_reader objects, which is
        // what its constructor adds.
        table_param_reader* r = static_cast<table_param_reader*>(readers.elementAt(i));
        // Readers of other engines are theirs to push; their numbers mean nothing here.
        if (r && r->engine == engine && r->handle.load(std::memory_order_acquire) == mine) push((unsigned)r->number);
    }
    return true;
}

void table_param_setter::push(unsigned index) { engine->pushKin(index); }

bool table_param_setter::kout(float& value, unsigned port) {
    if (port != 0) return false;
    // What was stored, not what came in: 2.5 sent to ftsetloop comes back as 3. It is 0 until a
    // first value has been stored.
    value = lastValue;
    return true;
}

void table_param_setter::helptext(char* out) {
    snprintf(out, 2048,
             "%s sets the %s of a table (1st input) to the value on its 2nd input. The readers of the same table "
             "send the new value at the next control tick.\nThe input value is also returned at the output.",
             texts.typeName, texts.what);
}

void table_param_setter::tooltips(char* out, int kind, int port) { tableParamTooltips(out, kind, port, "set value"); }

// Each setter's texts and store, in the order of the Texts record.
namespace {
// Setters keep a reference to their record, not a copy, so these must live as long as the program.
const table_param_setter::Texts kLoopTexts = {
    "ftsetloop", "loop start", "ftsetloop:: 2nd input: this value can't be negative.", true,
    "ftsetloop:: 2nd input: this value can't be bigger than the size of the table.",
    "ftsetloop:: 2nd input: this value must be a finite number.",
    [](table_storage* t, float v) { return t->loopStart = std::floor(v + 0.5f); }};
const table_param_setter::Texts kEndTexts = {
    "ftsetend", "loop end", "ftsetend:: 2nd input: this value can't be negative.", true,
    "ftsetend:: 2nd input: this value can't be bigger than the size of the table.",
    "ftsetend:: 2nd input: this value must be a finite number.",
    [](table_storage* t, float v) { return t->loopEnd = std::floor(v + 0.5f); }};
// Stored without rounding, unlike the loop points, so 261.63 keeps its fraction.
const table_param_setter::Texts kBaseTexts = {
    "ftsetbase", "base frequency", "ftsetbase:: 2nd input: this value can't be negative.", true,
    "ftsetbase:: 2nd input: the base frequency can't be bigger than the size of the table.",
    "ftsetbase:: 2nd input: this value must be a finite number.",
    [](table_storage* t, float v) { return t->baseCps = v; }};
// The null limit switches off the size test. The assignment's result is returned, so the output
// shows the converted integer rate that the table now holds.
const table_param_setter::Texts kRateTexts = {
    "ftsetsr", "sample rate", "ftsetsr:: 2nd input: this value can't be lower than zero.", false, nullptr,
    "ftsetsr:: 2nd input: this value must be a finite number.",
    [](table_storage* t, float v) { return (float)(t->samplerate = orv::toInt(v)); }};
}  // namespace

// Each list must match the field its store function writes; with the wrong list, the readers of
// another parameter would be queued instead. The object number is unused, since setters are never
// pushed.
ftsetloop::ftsetloop(EngineServices* e, int) : table_param_setter(e, ftloops, kLoopTexts) {}
ftsetend::ftsetend(EngineServices* e, int) : table_param_setter(e, ftloopends, kEndTexts) {}
ftsetbase::ftsetbase(EngineServices* e, int) : table_param_setter(e, ftbasecpss, kBaseTexts) {}
ftsetsr::ftsetsr(EngineServices* e, int) : table_param_setter(e, ftsrs, kRateTexts) {}
