#include "VstEditorThread.h"

#include <cstring>

#include "VstPlugin.h"
#include "WinEngine.h"

namespace {

// The editor whose window this thread handles; a window's procedure always
// runs on the thread that made the window.
thread_local VstEditorThread* current = nullptr;

bool usable(const ERect* r) { return r && r->right > r->left && r->bottom > r->top; }

}  // namespace

VstEditorThread::VstEditorThread(VstPlugin& owner) : module(owner.module), effect(owner.effect), plugin(owner) {
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = module;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(GRAY_BRUSH);
    windowClass.lpszClassName = CLASS_NAME;
}

VstEditorThread::~VstEditorThread() {
    requestClose();
    stop();
}

// The editor lets go of its window before the window goes, so that it
// never draws into a window that no longer exists.
LRESULT VstEditorThread::windowProcedure(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE && current && current->window.load() == h) current->plugin.dispatch(effEditClose);
    return DefWindowProcA(h, message, wParam, lParam);
}

void VstEditorThread::run() {
    vstEditorWindows++;
    struct Counted {
        ~Counted() { vstEditorWindows--; }
    } counted;
    current = this;

    // A second registration of the class fails and the first one serves.
    RegisterClassExA(&windowClass);
    ERect* r = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &r);
    ERect rect = usable(r) ? *r : ERect{0, 0, DEFAULT_HEIGHT, DEFAULT_WIDTH};
    bool sized = usable(r);

    // An X window is the inner area (the window manager adds the frame), so
    // it takes the editor's own size.
    HWND h = CreateWindowExA(0, CLASS_NAME, plugin.displayName, WS_OVERLAPPEDWINDOW, rect.left + 10, rect.top + 10,
                             rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, module, nullptr);
    if (!h) {
        plugin.editorFailed = true;
        current = nullptr;
        return;
    }
    window = h;
    plugin.dispatch(effEditOpen, 0, 0, h);
    plugin.dispatch(effEditIdle);
    if (!sized) {
        // Some editors know their size only once they are open.
        r = nullptr;
        plugin.dispatch(effEditGetRect, 0, 0, &r);
        if (usable(r))
            MoveWindow(h, r->left + 10, r->top + 10, r->right - r->left, r->bottom - r->top, TRUE);
    }
    ShowWindow(h, SW_SHOWNORMAL);
    UpdateWindow(h);
    // A close asked for before the window existed.
    if (closeWanted) PostMessageA(h, WM_CLOSE, 0, 0);

    MSG message;
    while (GetMessageA(&message, h, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    window = nullptr;
    current = nullptr;
}

void VstEditorThread::requestClose() {
    closeWanted = true;
    if (HWND h = window.load()) PostMessageA(h, WM_CLOSE, 0, 0);
}

void VstEditorThread::activate() {
    if (HWND h = window.load()) SetForegroundWindow(h);
}
