/*
 * Turns text commands into the contents of function tables and lets control wires carry a table
 * between objects as a float handle. A generator line is split into words and run into a separate
 * record, which is handed to the live one only after generation has succeeded. The editing object
 * keeps just a handle, looks it up at each use, alters one stored argument and runs the same
 * generator again. Commands that read or write values hold the record's mutex, while generation
 * runs without it. A record has to be registered before its handle means anything to other
 * objects.
 */
#include "TableObjects.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ObjectHelpers.h"

namespace {

// Replies are written over the command in the caller's own buffer, so that buffer must hold at
// least this many bytes.
const int REPLY_SIZE = 2048;
// Position of "concat" in core_tablegens, counted from 0. The two must stay in step, because
// generate and regenerate compare row numbers and not names.
const int CONCAT_GENERATOR = 14;

// A record being generated; whatever it still holds is released with it.
struct FreshTable {
    table_storage t;
    FreshTable() = default;
    // Copying is forbidden because two destructors would free the same arrays.
    FreshTable(const FreshTable&) = delete;
    FreshTable& operator=(const FreshTable&) = delete;
    ~FreshTable() {
        delete[] t.data;
        free_params(t.params, t.nParams);
    }
};

// An index word: a decimal integer, saturated to int; trailing text ignored.
int readIndex(const char* text) {
    errno = 0;
    // strtoll saturates by itself and gives 0 for text without digits. An index such as
    // 99999999999 therefore ends as INT_MAX and fails the callers' bounds checks instead of
    // wrapping to a valid position.
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

char* copyWord(const std::string& w) {
    // The caller owns the copy. It has to come from new[], since free_params releases tokens with
    // delete[].
    char* c = new char[w.size() + 1];
    memcpy(c, w.c_str(), w.size() + 1);
    return c;
}

// Words separated by runs of blanks; with `quotes`, a word that begins with
// a double quote runs to the next double quote (both quotes kept).
std::vector<std::string> splitWords(const std::string& s, bool quotes) {
    std::vector<std::string> words;
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && s[i] == ' ') i++;
        // Trailing blanks end the scan here, so no empty word is added.
        if (i >= n) break;
        size_t start = i;
        if (quotes && s[i] == '"') {
            i++;
            while (i < n && s[i] != '"') i++;
            // Steps over the closing quote; an unclosed quote runs to the end of the text.
            // Characters directly after the closing quote still belong to the word: "a b"c d gives
            // two words, "a b"c and d.
            if (i < n) i++;
        }
        while (i < n && s[i] != ' ') i++;
        words.push_back(s.substr(start, i - start));
    }
    return words;
}

// The concat entries name their sources by handle; a regeneration resolves
// them again, so a source deleted since is left out.
void resolveSources(actparam_struct* params, int count) {
    // Starts at 1 because entry 0 holds the generator's own argument and not a handle. A handle
    // that is no longer registered gives a null source.
    for (int i = 1; i < count; i++) params[i].sourceTable = Tablemanager.lookup(params[i].value);
}

const char* const kTableHelp =
    "table: stores a list of numbers, a function table that other objects read (oscillators, table "
    "readers, envelopes, filters). A new table holds 16 zeros. It is filled by a table generator, "
    "written as the generator name followed by its arguments as in MPEG-4 Structured Audio, for "
    "example: lineseg 512 0 0 256 1 511 0. Generators: sample, data, random, step, lineseg, expseg, "
    "cubicseg, spline, polynomial, window, harm, harm_phase, periodic, buzz, concat, empty, hrtf.\n"
    "The loop points, the base frequency and the sample rate of a table are controlled by the table "
    "parameter objects (ftsetloop, ftsetend, ftsetbase, ftsetsr); they are kept when a new table is "
    "made, if they still fit in it.\n"
    "Commands: \"getsize\" gives the number of values, \"getpos <index>\" the value at an index, "
    "\"set <index> <value>\" writes one value.";

const char* const kTableditHelp =
    "tabledit: changes the argument line that made a table (not the values themselves) and makes "
    "the table again with the new arguments. Input 0 takes the table; each pair of inputs after it "
    "takes the number of the argument to change and its new value.\n"
    "PAGE_UP gives immediate mode: the values will be directly put into the table.\n"
    "PAGE_DOWN gives engage mode: the last input will be the 'engage' button; the new arguments are "
    "used when it receives a value.";

}  // namespace

table::table(const char* programFolder) : folder(programFolder ? programFolder : "") {
    // One output for the handle and no inputs; "_UP" adds inputs one at a time.
    kouts = 1;
    kins = 0;
    char first[] = "empty 16";
    // The first contents take the same path as a typed command, so the arguments are stored and
    // tabledit can work on a new table too.
    generate(first);
}

table::~table() {
    // Leaves the registry before the arrays are freed, so that no lookup can return a record whose
    // data is gone. It does nothing if the record was removed earlier.
    Tablemanager.tableRemoveDirectly(&record);
    delete[] record.data;
    free_params(record.params, record.nParams);
}

void table::registerRecord() {
    // A handle of 0 means not registered yet, so a second call changes nothing. If tableAdd
    // throws, the handle stays 0.
    if (handle == 0.0f) handle = Tablemanager.tableAdd(&record);
}

void tableObjectCreated(Baseclass* object) {
    if (table* t = dynamic_cast<table*>(object)) t->registerRecord();
}

void tableObjectDeleted(Baseclass* object) {
    // The registry asks the object for its handle through kout, so this must run while the object
    // still exists.
    if (dynamic_cast<table*>(object)) Tablemanager.tableRemove(object);
}

bool table::kout(float& value, unsigned port) {
    // Gives 0, the value for no table, until the record is registered. The port is ignored.
    value = handle;
    return true;
}

bool table::kin(float value, unsigned port) {
    if (port >= (unsigned)MAX_INPUTS) return false;
    // Zero is what the engine sends when a wire from a table is deleted; it empties the input.
    if (value == 0.0f) {
        inputs[port] = 0.0f;
        return false;
    }
    if (!Tablemanager.lookup(value)) throw "table:: this signal is not a table. Please remove this input-wire.";
    // Receiving the same handle again is silent; only a different one over an occupied input
    // counts as a second table.
    bool other = inputs[port] != 0.0f && inputs[port] != value;
    // Stored before the warning is thrown, so the newest table is in force even though the call
    // ends in an exception.
    inputs[port] = value;
    if (other)
        throw "table:: WARNING: you have connected 2 or more tables to here. The last table is used; after a disconnect, none is used.";
    return false;
}

void table::tooltips(char* out, int kind, int port) { orv::writeText(out, "table pointer"); }

void table::helptext(char* out) { orv::writeText(out, kTableHelp); }

// Tries the fixed commands first and takes whatever is left as a generator line. The result is
// true when `text` now holds a reply.
bool table::conversate(char* text) {
    if (!text) return false;
    const std::string command(text);  // the reply overwrites `text`
    const char* c = command.c_str();
    if (strncmp(c, "set ", 4) == 0) {
        char* rest = nullptr;
        // For "set 3 0.5" this gives index 3 and leaves `rest` at " 0.5". The index stays a long
        // long until it is checked, so a huge one is refused and not truncated.
        long long index = strtoll(c + 4, &rest, 10);
        float value = atoff(rest);
        // One lock covers the bounds check and the write, so the size cannot change between them.
        std::lock_guard<std::mutex> g(record.mutex);
        if (index < 0 || index >= record.size) throw "table:: out of bounds ";
        record.data[index] = value;
        table_touch(&record);
        return false;
    }
    if (command == "getsize") {
        std::lock_guard<std::mutex> g(record.mutex);
        snprintf(text, REPLY_SIZE, "%i", record.data ? record.size : 0);
        return true;
    }
    if (strncmp(c, "getpos ", 7) == 0) {
        int index = readIndex(c + 7);
        std::lock_guard<std::mutex> g(record.mutex);
        // An empty table answers 0 for whatever index is asked; the bounds check below applies
        // only when there are values.
        if (!record.data || record.size == 0) {
            snprintf(text, REPLY_SIZE, "0");
            return true;
        }
        if (index < 0 || index >= record.size) throw "error";
        snprintf(text, REPLY_SIZE, "%.6g", record.data[index]);
        return true;
    }
    // Compares seven characters only, so longer spellings of the command word match as well.
    if (strncmp(c, "getmult", 7) == 0) {
        getMulti(c, text);
        return true;
    }
    if (command == "getreset") {
        // The next "get" starts over with the "data" header.
        getPosition = 0;
        return false;
    }
    if (command == "get") {
        getStream(text);
        // An empty reply gives false, which tells the caller that the stream has ended.
        return text[0] != 0;
    }
    if (command == "_UP") {
        if (kins < (unsigned)MAX_INPUTS) kins++;
        return false;
    }
    if (command == "_DWN") {
        // The removed input forgets its handle, so a later concat does not count it as a source.
        if (kins > 0) inputs[--kins] = 0.0f;
        return false;
    }
    generate(c);
    return false;
}

// One "%.6g " per index, as many as fit in the reply buffer.
void table::getMulti(const char* command, char* out) {
    tokenizer.reset(command);
    tokenizer.nextToken();  // the command word
    std::lock_guard<std::mutex> g(record.mutex);
    if (!record.data || record.size == 0) {
        snprintf(out, REPLY_SIZE, "0");
        return;
    }
    std::vector<int> indices;
    // All indices are parsed and checked before anything is written, so a bad one throws with the
    // output still untouched. A negative position from the tokenizer ends the list.
    for (int at = tokenizer.nextToken(); at >= 0; at = tokenizer.nextToken()) {
        int index = readIndex(tokenizer.text + at);
        if (index < 0 || index >= record.size) throw "error";
        indices.push_back(index);
    }
    int len = 0;
    out[0] = 0;
    for (int index : indices) {
        char item[32];
        int n = snprintf(item, sizeof item, "%.6g ", record.data[index]);
        // Stops before an item that would not fit together with its terminator, so the reply ends
        // on a whole number.
        if (len + n >= REPLY_SIZE) break;
        memcpy(out + len, item, (size_t)n + 1);
        len += n;
    }
}

// Sends the table in pieces, with getPosition kept between calls. Values 0, 0.5 and 1 give
// "data,3,0,0.5,1" and then an empty reply. Later pieces begin with a comma, so joining the pieces
// gives one list.
void table::getStream(char* out) {
    out[0] = 0;
    std::lock_guard<std::mutex> g(record.mutex);
    // The comparison with the size also ends the stream when the table has become shorter since
    // the last piece.
    if (!record.data || record.size == 0 || getPosition >= record.size) return;
    int len = 0;
    if (getPosition == 0) {
        len = snprintf(out, REPLY_SIZE, "data,%i,%.6g", record.size, record.data[0]);
        getPosition = 1;
    }
    // Each value adds at most 14 characters, so the reply stays below 2048.
    while (getPosition < record.size && len <= 1999) {
        len += snprintf(out + len, (size_t)(REPLY_SIZE - len), ",%.6g", record.data[getPosition]);
        getPosition++;
    }
}

// Parses the line, builds the arguments and generates into `fresh`. If any step throws, `fresh`
// frees its arrays and the live record has not been touched.
void table::generate(const char* text) {
    std::string command(text);
    bool quoted = false;
    // Commas count as blanks outside quotes, so "lineseg,512,0" and "lineseg 512 0" are the same,
    // while a comma inside a quoted file name survives.
    for (char& ch : command) {
        if (ch == '"') quoted = !quoted;
        else if (!quoted && ch == ',') ch = ' ';
    }
    std::vector<std::string> words = splitWords(command, false);
    if (words.size() < 2) throw "table: table needs at least 2 parameters.";
    int generator = -1;
    for (int i = 0; i < 17; i++)
        if (words[0] == core_tablegens[i].name) generator = i;
    if (generator < 0) throw "table: unknown table generator name.";
    // Only row 0, "sample", takes a file name, so only there is the line split again with quoted
    // text kept as one word.
    if (generator == 0) words = splitWords(command, true);

    FreshTable fresh;
    if (generator == CONCAT_GENERATOR) {
        // Counts the inputs up to the first one without a live table: with handles A, B, 0, C the
        // count is 2 and C is not used.
        int sources = 0;
        while (sources < MAX_INPUTS && Tablemanager.lookup(inputs[sources])) sources++;
        fresh.t.params = new actparam_struct[1 + sources];
        fresh.t.nParams = 1 + sources;
        // Concat takes one word from the line; the other entries are handles from the inputs, and
        // further words are ignored.
        fresh.t.params[0].value = atoff(words[1].c_str());
        fresh.t.params[0].token = copyWord(words[1]);
        for (int i = 0; i < sources; i++) fresh.t.params[1 + i].value = inputs[i];
        resolveSources(fresh.t.params, fresh.t.nParams);
    } else {
        int count = (int)words.size() - 1;
        fresh.t.params = new actparam_struct[count];
        fresh.t.nParams = count;
        for (int i = 0; i < count; i++) {
            fresh.t.params[i].value = atoff(words[i + 1].c_str());
            fresh.t.params[i].token = copyWord(words[i + 1]);
        }
    }
    fresh.t.generator = generator;
    {
        std::lock_guard<std::mutex> g(record.mutex);
        // The current sample rate is carried over before generating, because a generator such as
        // "sample" may set its own afterwards.
        fresh.t.samplerate = record.samplerate;
    }
    gen_table(&fresh.t, core_tablegens[generator].name, fresh.t.params, fresh.t.nParams, folder.c_str());
    table_swap_content(&record, &fresh.t, true);
}

// The table, one argument number and one new value.
tabledit::tabledit() { kins = 3; }

// Works on a copy of the stored arguments, so the table's mutex is held only while copying and the
// old contents stay in place during generation. An unknown handle is silently ignored.
void tabledit::regenerate() {
    table_storage* t = Tablemanager.lookup(tableHandle);
    if (!t) return;
    FreshTable fresh;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        fresh.t.params = copy_params(t->params, t->nParams);
        fresh.t.nParams = fresh.t.params ? t->nParams : 0;
        fresh.t.generator = t->generator;
        fresh.t.samplerate = t->samplerate;
    }
    // A record without a valid generator row cannot be made again and is left as it is.
    if (fresh.t.generator < 0 || fresh.t.generator >= 17) return;
    if (fresh.t.generator == CONCAT_GENERATOR) resolveSources(fresh.t.params, fresh.t.nParams);
    try {
        gen_table(&fresh.t, core_tablegens[fresh.t.generator].name, fresh.t.params, fresh.t.nParams, nullptr);
    } catch (const char* text) {
        char inner[512];
        // Cuts the generator's message to 511 characters and turns a null one into an empty text
        // before the prefix is added.
        snprintf(inner, sizeof inner, "%s", text ? text : "");
        throw orv::formatText("tabledit:: %s", inner);
    }
    table_swap_content(t, &fresh.t, false);
}

void tabledit::setArgument(unsigned port, float value) {
    table_storage* t = Tablemanager.lookup(tableHandle);
    if (!t) return;
    // Value ports 2, 4, 6 and 8 use selectors 0 to 3. kin must let only those ports through, or
    // the index leaves the array.
    unsigned s = selectors[port / 2 - 1];
    float before;
    {
        std::lock_guard<std::mutex> g(t->mutex);
        // The selector is unsigned, so a negative number received earlier is now huge and is
        // refused here as well.
        if (s >= (unsigned)t->nParams || !t->params)
            throw orv::formatText("tabledit:: input %i: the argument number (%i) does not exist (only %i exist).",
                                  (int)port, (int)s, t->nParams);
        before = t->params[s].value;
        t->params[s].value = value;
    }
    // In engage mode the new argument is only stored; the engage input makes the table later.
    if (mode == 0) return;
    try {
        regenerate();
    } catch (...) {
        // A failed regeneration leaves the parameters as they were.
        std::lock_guard<std::mutex> g(t->mutex);
        // Restores the old value only if the slot still holds the one written above, so a change
        // made by someone else in the meantime is kept.
        if (s < (unsigned)t->nParams && t->params && t->params[s].value == value) t->params[s].value = before;
        throw;
    }
}

bool tabledit::kin(float value, unsigned port) {
    // Must come before the port tests, because the engage input is the last port and would
    // otherwise be read as a selector or value: with 4 inputs it is port 3. Any value triggers it,
    // zero included.
    if (isEngageInput(port)) {
        regenerate();
        return false;
    }
    if (port == 0) {
        if (value == 0.0f) {
            tableHandle = 0.0f;
            return false;
        }
        if (!Tablemanager.lookup(value)) throw "Error: this signal is not a table. Please remove this input-wire.";
        bool other = tableHandle != 0.0f && tableHandle != value;
        tableHandle = value;
        if (other)
            throw "Error: WARNING: you have connected 2 or more tables to here. The last table is used; after a disconnect, none is used.";
        return false;
    }
    if (port > 8) return false;
    // Odd ports 1, 3, 5 and 7 set selectors 0 to 3 and do nothing else; the table changes when the
    // value port beside them receives something.
    if (port % 2 == 1) selectors[(port - 1) / 2] = (unsigned)orv::toInt(value);
    else setArgument(port, value);
    return false;
}

// The input ladder: engage 8 <- engage 6 <- engage 4 <- 3 -> immediate 5 -> 7 -> 9.
bool tabledit::conversate(char* text) {
    if (!text) return false;
    if (strcmp(text, "_UP") == 0) {
        // Nine inputs are the table and four pairs, as many as there are selectors. Engage mode
        // stops at eight: the table, three pairs and the engage input.
        if (kins == 3) {
            mode = 1;
            kins = 5;
        } else if (mode == 1 && kins < 9) kins += 2;
        else if (mode == 0) kins = kins == 4 ? 3 : kins - 2;
    } else if (strcmp(text, "_DWN") == 0) {
        if (kins == 3) {
            mode = 0;
            kins = 4;
        } else if (mode == 0 && kins < 8) kins += 2;
        else if (mode == 1) kins -= 2;
    }
    return false;
}

void tabledit::tooltips(char* out, int kind, int port) {
    if (kind != PORT_KIN || port < 0) return;
    unsigned p = (unsigned)port;
    if (isEngageInput(p)) return orv::writeText(out, "engage!");
    if (p == 0) return orv::writeText(out, "table");
    if (p % 2 == 1) return orv::writeText(out, "which argument to change");
    // The port is checked before indexing, since a caller may ask about one beyond the last pair.
    unsigned s = p <= 8 ? selectors[p / 2 - 1] : 0;
    table_storage* t = Tablemanager.lookup(tableHandle);
    if (!t) {
        snprintf(out, REPLY_SIZE, "new value for argument %i", (int)s);
        return;
    }
    std::lock_guard<std::mutex> g(t->mutex);
    if (s < (unsigned)t->nParams && t->params)
        snprintf(out, REPLY_SIZE, "new value for argument %i (current value %.6g)", (int)s, t->params[s].value);
    else
        snprintf(out, REPLY_SIZE, "new value for argument %i (does not exist in current table!!)", (int)s);
}

void tabledit::helptext(char* out) { orv::writeText(out, kTableditHelp); }
