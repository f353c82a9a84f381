// Form changes at the engine record, for the tests of each engine form:
// the graph checks, the completeness of a table of form steps, and one row
// walked with every port wired and passes run after every step.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/EngineBound.h"
#include "core/EngineForm.h"
#include "core/Factory.h"
#include "core/TopEngine.h"
#include "protocol/form_steps.h"

namespace formgraph {

using Form = std::array<unsigned, 4>;

inline Form formOf(const Baseclass* m) { return {m->ains, m->aouts, m->kins, m->kouts}; }

inline std::string send(TopEngine& e, const std::string& command) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", command.c_str());
    e.conversate(buffer);
    return buffer;
}

// A new object's number (-1 when refused).
inline int make(TopEngine& e, const std::string& type) {
    std::string reply = send(e, "_newobj=" + type);
    return reply.rfind("ok:", 0) == 0 ? atoi(reply.c_str() + 3) : -1;
}

// "_newwire=" between two objects' ports, by their codes.
inline std::string wire(TopEngine& e, int from, int fromCode, int to, int toCode) {
    return send(e, "_newwire=" + std::to_string(from) + "," + std::to_string(fromCode) + "," + std::to_string(to) +
                       "," + std::to_string(toCode));
}

// One device pass of a stereo device.
inline void pass(TopEngine& e) {
    std::vector<float> device((size_t)e.buffersize * 2, 1.0f);
    float* out = device.data();
    e.aprocess(nullptr, &out);
}

// The first way in which the graph is not one the schedulers can run, or "".
inline std::string graphFault(TopEngine& e) {
    std::ostringstream fault;
    for (int i = 0; i < e.objects->size() && fault.str().empty(); i++) {
        EngineObject* n = e.objects->elementAt(i);
        if (!n) continue;
        const Baseclass* m = n->module;
        unsigned audioIn = 0;
        for (int k = 0; k < n->incoming.size(); k++) {
            const EngineWire* w = n->incoming.elementAt(k);
            EngineObject* s = e.node(w->fromObject);
            bool audio = s && s->outAudio.indexOf(const_cast<EngineWire*>(w)) >= 0;
            bool control = s && s->outControl.indexOf(const_cast<EngineWire*>(w)) >= 0;
            if (audio == control) {
                fault << "a wire into " << i << " is not in its source's lists";
                break;
            }
            audioIn += audio;
            if ((unsigned)w->toPort >= (audio ? m->ains : m->kins))
                fault << (audio ? "audio" : "control") << " wire into input " << w->toPort << " of " << i
                      << ", which it does not have";
            else if ((unsigned)w->fromPort >= (audio ? s->module->aouts : s->module->kouts))
                fault << (audio ? "audio" : "control") << " wire from output " << w->fromPort << " of "
                      << w->fromObject << ", which it does not have";
        }
        for (auto* outs : {&n->outAudio, &n->outControl})
            for (int k = 0; k < outs->size(); k++) {
                EngineObject* t = e.node(outs->elementAt(k)->toObject);
                if (!t || t->incoming.indexOf(outs->elementAt(k)) < 0)
                    fault << "a wire from " << i << " is not in its target's list";
            }
        if (n->audioFanIn != audioIn || n->audioFanOut != (unsigned)n->outAudio.size())
            fault << "audio wire counts of " << i << " are " << n->audioFanIn << " in, " << n->audioFanOut
                  << " out; the lists hold " << audioIn << " and " << n->outAudio.size();
        for (int o = 0; o < 20; o++) {
            std::multiset<std::pair<int, int>> fan, wired;
            for (unsigned k = 0; k < n->fanout[o].count; k++)
                fan.insert({n->fanout[o].entries[k].object, n->fanout[o].entries[k].port});
            const auto& outs = o < 10 ? n->outAudio : n->outControl;
            for (int k = 0; k < outs.size(); k++)
                if (outs.elementAt(k)->fromPort == o % 10)
                    wired.insert({outs.elementAt(k)->toObject, outs.elementAt(k)->toPort});
            if (fan != wired) fault << "fan-out " << o << " of " << i << " does not match its wires";
        }
        bool listed = e.audioSources.indexOf(n) >= 0;
        bool source = n->kind == KIND_DEVICE ? n->module->isA_Osc()
                                             : n->audioFanIn == 0 && (n->audioFanOut > 0 || n->module->isA_Osc());
        if (listed != source) fault << i << (listed ? " is" : " is not") << " listed as an audio source";
    }
    return fault.str();
}

// Every built-in type name of this engine form.
inline std::vector<std::string> typeNames() {
    std::vector<std::string> names;
    for (int i = 0; i < formFactoryRowCount; i++)
        if (formFactoryRows[i].make) names.push_back(formFactoryRows[i].name);
    for (int i = 0; i < factoryRowCount; i++)
        if (factoryRows[i].make) names.push_back(factoryRows[i].name);
    for (int i = 0; i < engineBoundRowCount; i++)
        if (engineBoundRows[i].make && !engineBoundRows[i].embeddedOnly) names.push_back(engineBoundRows[i].name);
    return names;
}

// The forms one new object of the type passes through on these steps.
inline std::set<Form> formsOnTheWay(TopEngine& e, const std::string& type, const std::string& steps) {
    std::set<Form> forms;
    std::string reply = send(e, "_newobj=" + type);
    if (reply.rfind("ok:", 0) != 0) return forms;
    int n = atoi(reply.c_str() + 3);
    forms.insert(formOf(e.module(n)));
    for (char s : steps) {
        send(e, std::to_string(n) + ",conv=" + formStepText(s));
        forms.insert(formOf(e.module(n)));
    }
    send(e, "_delobj=" + std::to_string(n));
    return forms;
}


// Every type of this engine form whose ports change on its form steps has a
// row, and each row's steps reach every form the type has.
inline void expectRowsForEveryChangingType(const std::vector<FormSteps>& rows) {
    TopEngine engine(false, ".");
    EnginePause hold(engine);  // one pause for all: the steps need no handshake each
    std::map<std::string, std::string> table;
    for (const FormSteps& row : rows) table[row.type] = row.steps;
    // Ten steps up, twenty down and ten up again pass every form of every type.
    const std::string wander = std::string(10, 'U') + std::string(20, 'D') + std::string(10, 'U');
    std::set<std::string> changing;
    for (const std::string& type : typeNames()) {
        std::set<Form> all = formsOnTheWay(engine, type, wander);
        if (all.size() < 2) continue;
        changing.insert(type);
        auto row = table.find(type);
        if (row == table.end()) {
            ADD_FAILURE() << type << " changes its ports with its form but has no row";
            continue;
        }
        std::set<Form> reached = formsOnTheWay(engine, type, row->second);
        for (const Form& f : all)
            EXPECT_TRUE(reached.count(f)) << type << ": its steps never reach the form " << f[0] << f[1] << f[2] << f[3];
    }
    for (const auto& row : table) EXPECT_TRUE(changing.count(row.first)) << row.first << " has a row but no forms";
}

// The row's object, wired on every port, through all its steps: after each
// step and after wiring it again the graph is consistent and passes run.
inline void walkInEngine(const FormSteps& row) {
    TopEngine engine(false, ".");
    engine.aouts = 2;
    FormWalk walk([&engine](const std::string& command) { return send(engine, command); }, row.type);
    ASSERT_TRUE(walk.build()) << walk.failure;
    pass(engine);
    for (const char* s = row.steps; *s; s++) {
        const long at = s - row.steps;
        ASSERT_TRUE(walk.step(*s)) << walk.failure << " (step " << at << ")";
        EXPECT_FALSE(engine.scheduleValid) << row.type << ", step " << at;
        EXPECT_EQ(engine.pauseDepth, 0);
        pass(engine);
        ASSERT_EQ(graphFault(engine), "") << row.type << ", step " << at;
        ASSERT_TRUE(walk.rewire()) << walk.failure << " (step " << at << ")";
        ASSERT_EQ(graphFault(engine), "") << row.type << ", rewired after step " << at;
        pass(engine);
        pass(engine);
    }
}

}  // namespace formgraph
