#include "GuiLinkThread.h"

#include <cstdio>
#include <cstring>

#include "Guarded.h"

GuiLinkThread::GuiLinkThread(Baseclass* m) : model(m) {
    InitializeCriticalSection(&lock);
    server.keepLineFeed = true;
}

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
    char buffer[COMMAND_SIZE];
    auto receive = [this](char* into, size_t max) -> size_t {
        if (stopRequested() || !process) return 0;
        int n = process->receive(into, (int)max);
        // The editor has ended or closed its pipe: no more commands.
        return n <= 0 || stopRequested() ? 0 : (size_t)n;
    };
    server.serve(buffer, COMMAND_SIZE, receive, Answer{this}, Send{this});
}

bool GuiLinkThread::handleRead(char* buffer, int length) {
    if (length <= 0) return true;
    if (length > COMMAND_SIZE) length = COMMAND_SIZE;
    return server.handleRead(buffer, (size_t)length, length == COMMAND_SIZE, Answer{this}, Send{this});
}

bool GuiLinkThread::Answer::operator()(char* command) const {
    ModelLock held(link);
    try {
        link->model->conversate(command);
    } catch (const char* text) {
        // Nothing leaves the thread: a thrown text is the reply.
        command[0] = '_';
        strncpy(command + 1, text ? text : "", COMMAND_SIZE - 2);
        command[COMMAND_SIZE - 1] = 0;
    } catch (...) {
        snprintf(command, COMMAND_SIZE, "_%s", kUnknownFailure);
    }
    return true;
}

bool GuiLinkThread::Send::operator()(const char* data, size_t n) const {
    return !link->process || link->process->send(data, (int)n) == (int)n;
}
