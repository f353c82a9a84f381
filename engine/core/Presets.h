// The preset manager: up to 256 presets, each a list of object settings,
// recalled on the control thread when a preset number arrives.
#pragma once
#include <chrono>
#include <cstddef>
#include <vector>

#include "Containers.h"
#include "TopEngine.h"

class presetManager : public Baseclass {
public:
    enum { PRESETS = 256, MAX_LINES = 65000 };
    static constexpr std::chrono::milliseconds RECALL_GAP{400};

    unsigned short id;
    TopEngine* engine;
    StringTokenizer tokenizer;
    // Per preset: its lines ("<object> <setting>", null when forgotten),
    // line capacity and filled count; null lines means no preset.
    char** lines[PRESETS];
    int capacity[PRESETS];
    int filled[PRESETS];
    size_t textBytes[PRESETS];  // the texts of the preset's lines, with their ends
    // A recall works on a copy of the preset, so a line that changes the
    // presets cannot free them under it. Sized on the command thread for
    // the largest preset, so a recall allocates nothing.
    std::vector<char*> recallLines;
    std::vector<char> recallText;
    // A line of the running recall may grow them: the buffers it reads are
    // kept here until it has ended.
    int recalling = 0;
    std::vector<std::vector<char*>> retiredLines;
    std::vector<std::vector<char>> retiredText;
    std::chrono::steady_clock::time_point lastRecall;
    bool recalledOnce = false;
    int lastPreset = -1;

    presetManager(TopEngine* engine, int number);
    ~presetManager() override;
    presetManager(const presetManager&) = delete;
    presetManager& operator=(const presetManager&) = delete;

    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    void deletePreset(int preset);
    // Forgets every line that addresses `object`.
    void deleteObject(unsigned object);

private:
    void recall(float value);
    BusyThread callingThread() const;
};

// The engine tells a preset manager that object `number` was deleted.
void presetForgetObject(Baseclass* presetManager, int number);
