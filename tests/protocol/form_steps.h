// The object types whose port counts change with their form, each with the
// texts that take it through every form it has: 'U' is the editor's "_UP",
// 'D' its "_DWN", 'x' a setting text ("x"), which turns some types back to
// their audio form. tests/core/test_form_changes.cpp checks that the list
// names every such type of the engine and that each row reaches every form.
// FormWalk takes one object through its steps with every port wired, by
// protocol commands, so the engine program and the engine record are
// driven alike.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct FormSteps {
    const char* family;  // rows of one family share one engine in the protocol test
    const char* type;
    const char* steps;
};

inline const char* formStepText(char step) {
    return step == 'U' ? "_UP" : step == 'D' ? "_DWN" : "x";
}

// A name for the type that a test name can carry: letters and digits kept,
// every other character as its code.
inline std::string formTypeLabel(const char* type) {
    static const char* hex = "0123456789ABCDEF";
    std::string label;
    for (const char* c = type; *c; c++) {
        unsigned char ch = (unsigned char)*c;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            label += (char)ch;
        } else {
            label += "_";
            label += hex[ch >> 4];
            label += hex[ch & 15];
        }
    }
    return label;
}

inline const FormSteps kFormSteps[] = {
    // devices and disk objects
    {"devices", "audioIn", "UUUDDD"},
    {"devices", "audioOut", "UUUDDD"},
    {"devices", "audioOutExtra", "UUUDDD"},
    {"devices", "audioToDisk", "UD"},
    {"devices", "audioFromDisk", "UD"},
    {"devices", "scoreToDisk", "UUUUUUUDDDDDDD"},
    // filters, delays, rate conversion: audio form <-> sample-precision control form
    {"filtersAndDelays", "lopass", "UDUx"},
    {"filtersAndDelays", "hipass", "UDUx"},
    {"filtersAndDelays", "bandpass", "UDUx"},
    {"filtersAndDelays", "bandstop", "UDUx"},
    {"filtersAndDelays", "samphold", "UDUx"},
    {"filtersAndDelays", "sblock", "UDUx"},
    {"filtersAndDelays", "delay", "UD"},
    {"filtersAndDelays", "delay1", "UD"},
    {"filtersAndDelays", "delayOK", "UUUUUUUDDDDDDDDDDDDDUUUUUU"},
    {"filtersAndDelays", "clipClap", "UD"},
    {"filtersAndDelays", "tline", "UD"},
    {"filtersAndDelays", "oscil", "DU"},
    {"filtersAndDelays", "apoissonrand", "DU"},
    // routing, tables, MIDI, network
    {"routingAndTables", "order", "UUUUUUUDDDDDDDDDDDDDDDUUUUUUUU"},
    {"routingAndTables", "switch", "UUUUUUUDDDDDDDDDDDDDDDUUUUUUUU"},
    {"routingAndTables", "gate", "UUUUUUUDDDDDDDDDDDDDDDUUUUUUUU"},
    {"routingAndTables", "float", "UUUUUUUDDDDDDD"},
    {"routingAndTables", "table", "UUUUUUUUUDDDDDDDDD"},
    {"routingAndTables", "tableread", "UDDDDDDDDUUUUUUUU"},
    {"routingAndTables", "tablewrite", "UDDDDUUUU"},
    {"routingAndTables", "tabledit", "UUUDDDDDDUUU"},
    {"routingAndTables", "midiMessage", "UUDD"},
    {"routingAndTables", "OSCparam", "UUUUUUUDDDDDDDDU"},
    {"routingAndTables", "HTTParam", "UUUUUUUDDDDDDD"},
    {"routingAndTables", "orvChat", "UUUUUUUUDDDDDDDD"},
    // operators: control -> audio -> table (-> mixed forms for "+" and "*")
    {"operators", "+", "UUUUUUUUUUDDDDDDDDDD"},
    {"operators", "*", "UUUUUUUUUUDDDDDDDDDD"},
    {"operators", "-", "UUDD"},
    {"operators", "/", "UUDD"},
    {"operators", "%", "UUDD"},
    {"operators", "&", "UUDD"},
    {"operators", "^", "UUDD"},
    {"operators", "|", "UUDD"},
    {"operators", "<<", "UUDD"},
    {"operators", ">>", "UUDD"},
    {"operators", "->", "UUDD"},
    {"operators", "atan2", "UUDD"},
    {"operators", "max", "UUDD"},
    {"operators", "min", "UUDD"},
    {"operators", "pow", "UUDD"},
    // comparisons: control <-> audio
    {"comparisons", "<", "UD"},
    {"comparisons", "<=", "UD"},
    {"comparisons", ">", "UD"},
    {"comparisons", ">=", "UD"},
    {"comparisons", "==", "UD"},
    {"comparisons", "!=", "UD"},
    {"comparisons", "&&", "UD"},
    {"comparisons", "||", "UD"},
    // one-operand functions: control -> audio -> table
    {"functions", "!", "UUDD"},
    {"functions", "abs", "UUDD"},
    {"functions", "acos", "UUDD"},
    {"functions", "asin", "UUDD"},
    {"functions", "atan", "UUDD"},
    {"functions", "ampdb", "UUDD"},
    {"functions", "ceil", "UUDD"},
    {"functions", "cos", "UUDD"},
    {"functions", "dbamp", "UUDD"},
    {"functions", "exp", "UUDD"},
    {"functions", "floor", "UUDD"},
    {"functions", "frac", "UUDD"},
    {"functions", "int", "UUDD"},
    {"functions", "log", "UUDD"},
    {"functions", "log10", "UUDD"},
    {"functions", "rand", "UUDD"},
    {"functions", "sgn", "UUDD"},
    {"functions", "sqrt", "UUDD"},
    {"functions", "sin", "UUDD"},
    {"functions", "tan", "UUDD"},
    {"functions", "E", "UUDD"},
    {"functions", "PI", "UUDD"},
};

// The families of the table, in order.
inline std::vector<std::string> formFamilies() {
    std::vector<std::string> families;
    for (const FormSteps& row : kFormSteps)
        if (std::find(families.begin(), families.end(), row.family) == families.end()) families.push_back(row.family);
    return families;
}

class FormWalk {
public:
    // Carries one command and returns its reply.
    using Send = std::function<std::string(const std::string&)>;

    FormWalk(Send send, std::string type) : send(std::move(send)), type(std::move(type)) {}

    // Makes the walked object with three audio and three control sources,
    // an audio sink that sums every audio output, a control sink for every
    // control output and (unless the object is the device itself) the
    // audioOut that output 0 plays through; then wires every port.
    bool build() {
        for (int& n : audioSources)
            if (!make("sinus", n)) return false;
        for (int& n : controlSources)
            if (!make("fader", n)) return false;
        if (!make("decimate", audioSink) || !make("fader", controlSink)) return false;
        if (type != "audioOut" && !make("audioOut", device)) return false;
        return make(type, object) && readCounts() && wireEveryPort();
    }

    // One step; the object's reply is empty.
    bool step(char s) {
        return expect(std::to_string(object) + ",conv=" + formStepText(s), "") && readCounts();
    }

    // After a step: every wire to a port the object lost is gone (deleting
    // it is refused); every port it has is wired again (a kept wire is
    // refused as existing, a new one made).
    bool rewire() {
        for (size_t i = wires.size(); i-- > 0;) {
            if (wires[i].port < counts[wires[i].kind]) continue;
            if (!expect("_delwire=" + wires[i].text(), "_Engine::del wire:: wire does not exist.")) return false;
            wires.erase(wires.begin() + (long)i);
        }
        return wireEveryPort();
    }

    std::string failure;

private:
    enum { AIN, AOUT, KIN, KOUT };
    struct Wire {
        int from, fromCode, to, toCode;
        int kind;       // which port of the walked object the wire uses
        unsigned port;
        std::string text() const {
            return std::to_string(from) + "," + std::to_string(fromCode) + "," + std::to_string(to) + "," +
                   std::to_string(toCode);
        }
        bool operator==(const Wire& o) const { return text() == o.text(); }
    };

    Send send;
    std::string type;
    int audioSources[3] = {-1, -1, -1}, controlSources[3] = {-1, -1, -1};
    int audioSink = -1, controlSink = -1, device = -1, object = -1;
    unsigned counts[4] = {0, 0, 0, 0};
    std::vector<Wire> wires;

    bool expect(const std::string& command, const std::string& reply) {
        std::string got = send(command);
        if (got == reply) return true;
        failure = type + ": \"" + command + "\" answered \"" + got + "\", not \"" + reply + "\"";
        return false;
    }
    bool make(const std::string& name, int& number) {
        std::string got = send("_newobj=" + name);
        if (got.rfind("ok:", 0) != 0) {
            failure = "\"_newobj=" + name + "\" answered \"" + got + "\"";
            return false;
        }
        number = atoi(got.c_str() + 3);
        return true;
    }
    bool readCounts() {
        std::string got = send("_specs=" + std::to_string(object));
        if (got.size() != 4) {
            failure = type + ": \"_specs\" answered \"" + got + "\"";
            return false;
        }
        for (int k = 0; k < 4; k++) counts[k] = (unsigned)(got[(size_t)k] - '>');
        return true;
    }
    // Sources take turns by threes: an output with five targets answers even
    // a wire it already has with the five-lines refusal.
    std::vector<Wire> everyPort() const {
        std::vector<Wire> all;
        for (unsigned i = 0; i < counts[AIN]; i++)
            all.push_back({audioSources[i / 3], 30, object, 10 + (int)i, AIN, i});
        for (unsigned o = 0; o < counts[AOUT]; o++) {
            all.push_back({object, 30 + (int)o, audioSink, 10, AOUT, o});
            if (o == 0 && device >= 0) all.push_back({object, 30, device, 10, AOUT, 0});
        }
        for (unsigned k = 0; k < counts[KIN]; k++)
            all.push_back({controlSources[k / 3], 40, object, 20 + (int)k, KIN, k});
        for (unsigned q = 0; q < counts[KOUT]; q++)
            all.push_back({object, 40 + (int)q, controlSink, 20, KOUT, q});
        return all;
    }
    bool wireEveryPort() {
        for (const Wire& w : everyPort()) {
            bool present = std::find(wires.begin(), wires.end(), w) != wires.end();
            if (!expect("_newwire=" + w.text(), present ? "_That wire already exists!" : "ok")) return false;
            if (!present) wires.push_back(w);
        }
        return true;
    }
};
