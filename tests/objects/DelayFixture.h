// For the delay and rate conversion tests: a hand-made function table
// registered while it lives, a recorder for values fired on control output
// 0, and one audio block through an object.
#pragma once
#include <vector>

#include "RateConversion.h"
#include "Tables.h"

namespace delaytest {

class RegisteredTable {
public:
    explicit RegisteredTable(std::vector<float> values) : data(std::move(values)) {
        record.data = data.empty() ? nullptr : data.data();
        record.size = (int)data.size();
        handle = Tablemanager.tableAdd(&record);
    }
    ~RegisteredTable() { Tablemanager.tableRemoveDirectly(&record); }
    RegisteredTable(const RegisteredTable&) = delete;
    RegisteredTable& operator=(const RegisteredTable&) = delete;

    std::vector<float> data;
    table_storage record;
    float handle = 0.0f;
};

// An engine-bound object whose fired values are kept instead of sent.
template <class T>
class Recorded : public T {
public:
    Recorded() : T(nullptr, 0) {}
    void callTopEngine(float value) override { fired.push_back(value); }
    std::vector<float> fired;
};

// One block through an object with any number of audio inputs and outputs.
inline std::vector<std::vector<float>> block(Baseclass& b, std::vector<std::vector<float>> inputs, unsigned outputs) {
    std::vector<const float*> in;
    for (auto& v : inputs) in.push_back(v.data());
    std::vector<std::vector<float>> out(outputs, std::vector<float>(b.buffersize, -7.0f));
    std::vector<float*> o;
    for (auto& v : out) o.push_back(v.data());
    b.aprocess(in.data(), o.data());
    return out;
}

}  // namespace delaytest
