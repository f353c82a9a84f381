// Test-only object types, made through the factory's test hook.
#pragma once
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Baseclass.h"
#include "Factory.h"
#include "TopEngine.h"

// Records what the engine asks of it; its port counts and answers are set
// per type name.
class Probe : public Baseclass {
public:
    static inline std::vector<std::string>* deletions = nullptr;  // names of deleted probes, when set
    static inline TopEngine* watched = nullptr;                    // engine whose pause a deletion records
    static inline std::vector<int>* pauseAtDeletion = nullptr;     // its pause depth at each deletion

    std::string name;
    bool audioSource = false, controlSource = false;
    bool kinAnswer = false;
    std::vector<std::pair<unsigned, float>> kins_received;
    std::vector<std::string> commands;
    std::string replyText;     // written by conversate when not empty
    std::string help;          // written by helptext
    size_t overrun = 0;        // conversate writes this many bytes instead of replyText
    unsigned upAins = 0;       // "_UP" sets ains to this when nonzero

    explicit Probe(std::string n) : name(std::move(n)) {}
    ~Probe() override {
        if (deletions) deletions->push_back(name);
        if (watched && pauseAtDeletion) pauseAtDeletion->push_back(watched->pauseDepth);
    }
    bool kin(float value, unsigned port) override {
        kins_received.emplace_back(port, value);
        if (name == "throwing") throw "probe: refused value";
        if (name == "nullthrowing") throw static_cast<const char*>(nullptr);
        return kinAnswer;
    }
    bool isA_Osc() override { return audioSource; }
    bool isK_Osc() override { return controlSource; }
    bool conversate(char* text) override {
        commands.push_back(text);
        if (name == "throwing") throw "probe: refused command";
        if (name == "intthrowing") throw 7;
        if (name == "nullthrowing") throw static_cast<const char*>(nullptr);
        if (strcmp(text, "_UP") == 0) {
            if (upAins) ains = upAins;
            else kouts++;
            return false;
        }
        if (strcmp(text, "_DWN") == 0) {
            if (kouts) kouts--;
            return false;
        }
        if (overrun) {
            memset(text, 'x', overrun);
            text[overrun] = 0;
            return true;
        }
        if (replyText.empty()) return false;
        strcpy(text, replyText.c_str());
        return true;
    }
    void helptext(char* out) override { strcpy(out, help.c_str()); }
    void tooltips(char* out, int kind, int port) override {
        snprintf(out, 2048, "%s port %d,%d", name.c_str(), kind, port);
    }
};

// Port counts by type name: ains, aouts, kins, kouts.
inline Baseclass* makeProbe(const char* type) {
    struct Row { const char* name; unsigned ai, ao, ki, ko; };
    static const Row rows[] = {
        {"mid", 9, 9, 9, 9}, {"src", 0, 9, 0, 9}, {"sink", 9, 0, 9, 0}, {"osc", 1, 1, 0, 1},
        {"kosc", 0, 0, 0, 1}, {"wide", 12, 1, 10, 11}, {"throwing", 1, 1, 1, 1}, {"intthrowing", 1, 1, 1, 1}, {"nullthrowing", 1, 1, 1, 1}, {"plain", 1, 1, 1, 1},
    };
    if (strcmp(type, "refusing") == 0) throw "probe: can't be made here";
    if (strcmp(type, "crashing") == 0) throw 42;
    for (const Row& r : rows) {
        if (strcmp(r.name, type) != 0) continue;
        Probe* p = new Probe(type);
        p->ains = r.ai, p->aouts = r.ao, p->kins = r.ki, p->kouts = r.ko;
        p->audioSource = strcmp(type, "osc") == 0;
        p->controlSource = strcmp(type, "kosc") == 0;
        return p;
    }
    return nullptr;
}

// Installs the probe types for one test.
struct ProbeFactory {
    ProbeFactory() { testFactory = makeProbe; }
    ~ProbeFactory() {
        testFactory = nullptr;
        Probe::deletions = nullptr;
        Probe::watched = nullptr;
        Probe::pauseAtDeletion = nullptr;
    }
};

inline Probe* probe(TopEngine& e, int number) { return static_cast<Probe*>(e.module(number)); }
