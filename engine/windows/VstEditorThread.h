// The window of a hosted effect's own editor, on a thread of its own: made
// when "_effEditOpen" asks for it, ended when the window closes (by its
// close box, or by the object asking it to close).
#pragma once
#include <atomic>

#include "Vst2.h"
#include "Win32.h"
#include "WinThreads.h"

class VstPlugin;

class VstEditorThread : public Runnable {
public:
    static constexpr const char* CLASS_NAME = "internalname";
    // A window for an effect that gives no rectangle.
    static constexpr int DEFAULT_WIDTH = 400;
    static constexpr int DEFAULT_HEIGHT = 300;

    void* module;
    AEffect* effect;
    WNDCLASSEXA windowClass;
    std::atomic<HWND> window{nullptr};

    explicit VstEditorThread(VstPlugin& plugin);
    // Closes the window when it is still open and waits for the thread.
    ~VstEditorThread() override;

    // The body: counts the window, opens it with the editor inside and
    // handles its messages until it is gone.
    void run() override;
    // From any thread: the window closes (the editor is told first).
    void requestClose();
    // From any thread: the window comes to the front.
    void activate();

private:
    VstPlugin& plugin;
    std::atomic<bool> closeWanted{false};
    static LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
