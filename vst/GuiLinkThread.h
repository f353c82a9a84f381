// The bridge between the patch editor and an embedded engine: a thread
// that reads each command the editor writes, hands it to the engine's
// conversate and writes the reply back. It also owns the one lock under
// which every call into the model is made, by this thread and by the
// host's threads through the effect.
#pragma once
#include "Baseclass.h"
#include "CommandServer.h"
#include "Win32.h"
#include "WinProcess.h"
#include "WinThreads.h"

class GuiLinkThread : public Runnable {
public:
    static constexpr int COMMAND_SIZE = 2048;

    Process* process = nullptr;  // the editor; null with a companion model
    Baseclass* model;            // owned by the effect
    CRITICAL_SECTION lock;

    explicit GuiLinkThread(Baseclass* model);
    // Ends the editor, waits for the thread to leave the engine, then
    // frees the lock: the model may go right after.
    ~GuiLinkThread() override;

    void run() override;
    // Handles the commands of one read of `length` bytes in `buffer`
    // and writes each reply; false when a reply could not be written. A
    // read that fills the buffer may end its last command in the next one.
    bool handleRead(char* buffer, int length);

private:
    CommandServer<> server;

    // One command into the model, under the lock; a thrown text is the reply.
    struct Answer {
        GuiLinkThread* link;
        bool operator()(char* command) const;
    };
    // A reply line to the editor (nowhere without one).
    struct Send {
        GuiLinkThread* link;
        bool operator()(const char* data, size_t n) const;
    };
};

// Holds a link thread's lock for one call into the model.
class ModelLock {
public:
    explicit ModelLock(GuiLinkThread* link) : section(link ? &link->lock : nullptr) {
        if (section) EnterCriticalSection(section);
    }
    ~ModelLock() {
        if (section) LeaveCriticalSection(section);
    }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

private:
    CRITICAL_SECTION* section;
};
