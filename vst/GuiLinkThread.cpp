#include "GuiLinkThread.h"

#include <cstdio>
#include <cstring>

GuiLinkThread::GuiLinkThread(Baseclass* m) : model(m) { InitializeCriticalSection(&lock); }

GuiLinkThread::~GuiLinkThread() {
    stopFlag = true;
    Sleep(30);
    // Ending the editor closes its output, so a read under way returns
    // and the thread leaves its loop; it is joined before its pipes and
    // the lock go, so it never stands in the engine or on a closed handle.
    if (process && process->processHandle) TerminateProcess(process->processHandle, 1);
    stop();
    delete process;
    process = nullptr;
    DeleteCriticalSection(&lock);
}

void GuiLinkThread::run() {
    // Room for the zero and a line feed after the longest read.
    char buffer[COMMAND_SIZE + 2];
    while (!stopRequested() && process) {
        int n = process->receive(buffer, COMMAND_SIZE);
        // The editor has ended or closed its pipe: no more commands.
        if (n <= 0 || stopRequested()) break;
        if (!handleRead(buffer, n)) break;
    }
}

bool GuiLinkThread::handleRead(char* buffer, int length) {
    if (length <= 0) return true;
    if (length > COMMAND_SIZE) length = COMMAND_SIZE;
    // One command per line, and the end of a read ends its command unless
    // the read filled the buffer.
    bool sent = true;
    framer.feed(
        buffer, (size_t)length, length == COMMAND_SIZE,
        [&](const char* line) {
            if (!sent) return;
            // Each command gets a buffer of its own, whole for the reply.
            char command[COMMAND_SIZE + 2];
            snprintf(command, COMMAND_SIZE, "%s", line);
            sent = exchange(command);
        },
        [&] {
            const int n = (int)sizeof CommandFramer::TOO_LONG_LINE - 1;
            if (sent && process) sent = process->send(CommandFramer::TOO_LONG_LINE, n) == n;
        });
    return sent;
}

bool GuiLinkThread::exchange(char* command) {
    {
        ModelLock held(this);
        try {
            model->conversate(command);
        } catch (const char* text) {
            // Nothing leaves the thread: a thrown text is the reply.
            command[0] = '_';
            strncpy(command + 1, text ? text : "", COMMAND_SIZE - 2);
            command[COMMAND_SIZE - 1] = 0;
        } catch (...) {
            strcpy(command, "_Engine:: an object failed with an unknown error.");
        }
    }
    command[COMMAND_SIZE - 1] = 0;
    size_t n = strlen(command);
    if (n == 0 || command[n - 1] != '\n') {
        command[n++] = '\n';
        command[n] = 0;
    }
    return !process || process->send(command, (int)n) == (int)n;
}
