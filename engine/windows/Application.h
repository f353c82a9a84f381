// "application": runs a program of the user's next to a patch, reads what
// it prints and turns its data lines ("<k v1 v2 ...") into values on
// control output k.
#pragma once
#include <mutex>

#include "Baseclass.h"
#include "CommandFramer.h"
#include "Containers.h"
#include "WinProcess.h"
#include "WinThreads.h"

class application : public Baseclass, public Runnable {
public:
    static constexpr int COMMAND_LINE = 1024;
    static constexpr int QUEUES = 10;
    static constexpr int QUEUE_SIZE = 16;
    // Appended to every command line: tells the program it runs under the engine.
    static constexpr const char* START_WORD = "OrvApplication";

    Process* process = nullptr;  // null while no program runs
    StringTokenizer tokenizer;
    std::mutex lock;             // queues, counts and the command line
    char commandLine[COMMAND_LINE] = {0};
    float queues[QUEUES][QUEUE_SIZE] = {};
    int counts[QUEUES] = {};

    application();
    ~application() override;

    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool isK_Osc() override { return true; }
    void suspend() override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // The reader thread: each line the program prints goes to conversate.
    void run() override;

private:
    CommandFramer framer;
    void setCommandLine(const char* text);
    void dataLine(char* text);
};
