// The window calls of the Win32 layer over Xlib: one top-level X11 window
// per HWND, each on a display connection of its own that only the window's
// thread uses; other threads reach a window through its message queue.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Win32.h"

namespace {

// A request of SetForegroundWindow, handled by GetMessageA on the window's
// own thread and never handed out as a message.
constexpr UINT ACTIVATE_REQUEST = 0xBF00;

// Name and instance together identify a class, so two modules can each register the same name. The
// flag grey chooses between the two backgrounds a window can get, the other being black.
struct WindowClass {
    std::string name;
    HINSTANCE instance;
    WNDPROC procedure;
    bool grey;
};

// The state behind one HWND. Only the owner thread touches display, closeSent and mapped, so they
// need no lock; queue is shared under queueLock, and the atomics may be read from any thread.
struct WindowRecord {
    Display* display = nullptr;
    ::Window id = 0;
    WNDPROC procedure = nullptr;
    pthread_t owner;
    int wake = -1;  // an eventfd that PostMessageA writes
    Atom protocols = 0, deleteWindow = 0;
    std::mutex queueLock;
    std::deque<MSG> queue;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> broken{false};  // the display connection failed
    bool closeSent = false;
    bool mapped = false;
    // Runs when the last shared_ptr goes, so a thread still inside PostMessageA with its own copy
    // writes to an open descriptor and not to a number reused elsewhere.
    ~WindowRecord() {
        if (wake >= 0) close(wake);
    }
};

std::mutex tableLock;
std::vector<WindowClass> classes;
// Keyed by the X window id, which is also the value of the HWND. The server gives each connection
// its own range of ids, so windows on different connections do not collide.
std::map<uintptr_t, std::shared_ptr<WindowRecord>> windows;

// Only the addresses matter: they serve as distinct handles, and RegisterClassExA recognises the
// grey brush by comparing pointers.
int iconToken, cursorToken, greyBrush, blackBrush;

// Returns a shared_ptr because tableLock is released on return, and DestroyWindow may erase the
// entry while the caller still works with the record. An unknown handle gives null.
std::shared_ptr<WindowRecord> find(HWND h) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = windows.find((uintptr_t)h);
    if (it == windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

bool ownedByCaller(const WindowRecord& w) { return pthread_equal(w.owner, pthread_self()) != 0; }

// ---- X errors ----------------------------------------------------------------

std::mutex handlerLock;
std::atomic<unsigned long> xErrors{0};
XErrorHandler xlibDefault = nullptr;   // Xlib's own handler, which ends the process
XErrorHandler chained = nullptr;       // a handler of someone else's, installed before ours

// Xlib has one error handler for the whole process, so this also sees errors of connections opened
// elsewhere. Returning lets the program go on, where Xlib's default would end it.
int onXError(Display* display, XErrorEvent* e) {
    unsigned long n = ++xErrors;
    // Protocol errors come in bursts from editors on a display without a
    // window manager: the first few are reported, every one is counted.
    if (n <= 16)
        fprintf(stderr, "Orv: X error %d (request %d.%d, resource 0x%lx) ignored\n", e->error_code, e->request_code,
                e->minor_code, (unsigned long)e->resourceid);
    XErrorHandler next = chained;
    return next ? next(display, e) : 0;
}

// Puts onXError on top and remembers whom to pass errors to. With a foreign handler H installed
// first, current is H, the swap below learns Xlib's default, and chained becomes H; with only the
// default in place, chained stays null.
void installErrorHandler() {
    std::lock_guard<std::mutex> g(handlerLock);
    XErrorHandler current = XSetErrorHandler(onXError);
    // Already on top: chained must keep its value, since storing onXError there would make the
    // handler call itself without end.
    if (current == onXError) return;
    if (!xlibDefault) {
        // Setting null installs Xlib's handler; setting ours again hands it back.
        XSetErrorHandler(nullptr);
        xlibDefault = XSetErrorHandler(onXError);
    }
    chained = current == xlibDefault ? nullptr : current;
}

// A connection that fails marks its window; its thread then closes it.
void onConnectionLost(Display*, void* data) {
    WindowRecord* w = static_cast<WindowRecord*>(data);
    w->broken = true;
    uint64_t one = 1;
    if (write(w->wake, &one, sizeof one) < 0) {
    }
}

// X colour channels have 16 bits, so 0xC0C0 is the 8-bit level 0xC0 repeated in both bytes. If the
// colormap has no cell to give, white stands in.
unsigned long greyPixel(Display* d, int screen) {
    XColor c;
    c.red = c.green = c.blue = 0xC0C0;
    c.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(d, DefaultColormap(d, screen), &c)) return c.pixel;
    return WhitePixel(d, screen);
}

// Must run on the owner thread, as it uses the window's display; GetMessageA calls it for that
// reason. The raise serves a display without a window manager, while the message to the root
// window asks a manager to give the focus.
void activate(WindowRecord& w) {
    Display* d = w.display;
    XRaiseWindow(d, w.id);
    // A window manager activates a window on the standard request.
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w.id;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 1;  // from an application
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

// Turns an X event into a message and returns true only for the window manager's close request.
// Other events are consumed and yield nothing.
bool translate(WindowRecord& w, const XEvent& ev, MSG* m) {
    if (ev.type == ClientMessage && ev.xclient.window == w.id && ev.xclient.message_type == w.protocols &&
        (Atom)ev.xclient.data.l[0] == w.deleteWindow) {
        *m = MSG{(HWND)(uintptr_t)w.id, WM_CLOSE, 0, 0, 0, {0, 0}};
        return true;
    }
    // Marking the window broken makes GetMessageA deliver a WM_CLOSE and keeps DestroyWindow from
    // destroying the id a second time.
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == w.id) w.broken = true;  // gone under us
    return false;
}

// A read returns the whole count and resets it to zero, so the next one fails and ends the loop.
// That relies on EFD_NONBLOCK; a blocking descriptor would hang here.
void drainWake(int fd) {
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

unsigned long x11ErrorCount() { return xErrors.load(); }

HICON LoadIconA(HINSTANCE, const char*) { return &iconToken; }
HCURSOR LoadCursorA(HINSTANCE, const char*) { return &cursorToken; }
HGDIOBJ GetStockObject(int object) { return object == GRAY_BRUSH ? &greyBrush : &blackBrush; }

// Copies what it needs, so the caller's structure and name may go afterwards. The atom is the
// class's position counted from one: the first registration returns 1, and zero is left to mean
// failure.
ATOM RegisterClassExA(const WNDCLASSEXA* c) {
    if (!c || !c->lpszClassName || !c->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(tableLock);
    for (const WindowClass& k : classes)
        if (k.name == c->lpszClassName && k.instance == c->hInstance) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    classes.push_back({c->lpszClassName, c->hInstance, c->lpfnWndProc, c->hbrBackground == (HBRUSH)&greyBrush});
    return (ATOM)classes.size();
}

HWND CreateWindowExA(DWORD, const char* className, const char* title, DWORD, int x, int y, int width, int height,
                     HWND parent, HMENU menu, HINSTANCE instance, void* param) {
    if (parent || menu || param || !className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WindowClass k;
    {
        std::lock_guard<std::mutex> g(tableLock);
        auto it = std::find_if(classes.begin(), classes.end(), [&](const WindowClass& c) {
            return c.name == className && c.instance == instance;
        });
        if (it == classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Copied so that the lock can be dropped before the slow X calls; a reference into the
        // vector could dangle once another thread registers a class.
        k = *it;
    }
    // Repeated for each window, so a handler that someone installed since the last one is chained
    // and ours is on top again.
    installErrorHandler();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        SetLastError(ERROR_DISPLAY_NOT_AVAILABLE);
        return nullptr;
    }
    auto w = std::make_shared<WindowRecord>();
    w->display = d;
    w->procedure = k.procedure;
    w->owner = pthread_self();
    w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->wake < 0) {
        XCloseDisplay(d);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // When this callback returns, Xlib does not exit the process after a connection failure. The
    // raw pointer stays valid because the table holds the record until DestroyWindow, which closes
    // the display before letting go of it.
    XSetIOErrorExitHandler(d, onConnectionLost, w.get());
    int screen = DefaultScreen(d);
    unsigned long background = k.grey ? greyPixel(d, screen) : BlackPixel(d, screen);
    // X rejects a window with a zero side, hence the minimum of 1. The window stays invisible
    // until ShowWindow maps it.
    w->id = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, (unsigned)std::max(1, width),
                                (unsigned)std::max(1, height), 0, BlackPixel(d, screen), background);
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    // Marks position and size as the user's choice, which window managers tend to honour instead
    // of placing the window themselves.
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = std::max(1, width);
    hints.height = std::max(1, height);
    XSetWMNormalHints(d, w->id, &hints);
    const char* name = title ? title : "";
    XStoreName(d, w->id, name);
    XChangeProperty(d, w->id, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, (const unsigned char*)name, (int)strlen(name));
    w->protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    w->deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // With this protocol announced, a window manager sends a message when the user closes the
    // window, where it would otherwise cut the connection.
    XSetWMProtocols(d, w->id, &w->deleteWindow, 1);
    XSelectInput(d, w->id, StructureNotifyMask);
    // The id reaches the server before anyone else's connection uses it.
    XSync(d, False);
    HWND h = (HWND)(uintptr_t)w->id;
    std::lock_guard<std::mutex> g(tableLock);
    // Entered last, so other threads can find the handle only when the record is complete.
    windows[(uintptr_t)w->id] = w;
    return h;
}

// Returns the earlier state, as Win32 does: FALSE on the first successful call, TRUE on later
// ones. The flush matters because Xlib would otherwise keep the request in its buffer.
BOOL ShowWindow(HWND h, int) {
    auto w = find(h);
    if (!w || !ownedByCaller(*w) || w->broken) return FALSE;
    BOOL was = w->mapped ? TRUE : FALSE;
    XMapWindow(w->display, w->id);
    XFlush(w->display);
    w->mapped = true;
    return was;
}

BOOL UpdateWindow(HWND h) {
    auto w = find(h);
    if (!w || !ownedByCaller(*w) || w->broken) return FALSE;
    // Waits for the server to have processed the requests sent so far, where a flush would only
    // send them.
    XSync(w->display, False);
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL) {
    auto w = find(h);
    if (!w || !ownedByCaller(*w) || w->broken) return FALSE;
    XMoveResizeWindow(w->display, w->id, x, y, (unsigned)std::max(1, width), (unsigned)std::max(1, height));
    XFlush(w->display);
    return TRUE;
}

BOOL DestroyWindow(HWND h) {
    auto w = find(h);
    if (!w || !ownedByCaller(*w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Called while the handle is still in the table, so the procedure can use it during
    // WM_DESTROY. Only then is the entry removed, and the display is closed last.
    w->procedure(h, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> g(tableLock);
        w->destroyed = true;
        windows.erase((uintptr_t)w->id);
    }
    if (!w->broken) XDestroyWindow(w->display, w->id);
    XCloseDisplay(w->display);
    w->display = nullptr;
    return TRUE;
}

BOOL IsWindow(HWND h) { return find(h) ? TRUE : FALSE; }

// Returns TRUE with a message or -1, never 0, so a loop must test for a value above zero. Once the
// window is destroyed its handle is not found, and the next call ends such a loop with -1. Posted
// messages go before X events.
BOOL GetMessageA(MSG* m, HWND h, UINT, UINT) {
    auto w = find(h);
    if (!w || !m || !ownedByCaller(*w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> g(w->queueLock);
            while (!w->queue.empty()) {
                MSG next = w->queue.front();
                w->queue.pop_front();
                if (next.message == ACTIVATE_REQUEST) {
                    if (!w->broken) activate(*w);
                    continue;
                }
                *m = next;
                return TRUE;
            }
        }
        if (!w->broken) {
            // Must come before the poll: Xlib may already hold events it read from the socket, and
            // poll would not report those.
            while (XPending(w->display) > 0 && !w->broken) {
                XEvent ev;
                XNextEvent(w->display, &ev);
                if (translate(*w, ev, m)) return TRUE;
            }
        }
        // A window whose display is gone is closed like one the user closed.
        if (w->broken && !w->closeSent) {
            w->closeSent = true;
            *m = MSG{h, WM_CLOSE, 0, 0, 0, {0, 0}};
            return TRUE;
        }
        // A message posted after the queue was checked leaves the eventfd readable, so poll
        // returns at once and the loop looks again. A negative descriptor is ignored by poll, so a
        // broken window still receives posted messages.
        struct pollfd p[2] = {{w->wake, POLLIN, 0}, {w->broken ? -1 : ConnectionNumber(w->display), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) return -1;
        if (p[0].revents) drainWake(w->wake);
        // A hung-up connection is read once more, so that Xlib notices it.
        if (p[1].revents & (POLLHUP | POLLERR)) XPending(w->display);
    }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

// A message whose window was destroyed after it was fetched is dropped with result 0.
LRESULT DispatchMessageA(const MSG* m) {
    if (!m) return 0;
    auto w = find(m->hwnd);
    if (!w) return 0;
    return w->procedure(m->hwnd, m->message, m->wParam, m->lParam);
}

// Closing ends here: a procedure that passes WM_CLOSE on gets its window destroyed, and receives
// WM_DESTROY from within this call.
LRESULT DefWindowProcA(HWND h, UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) DestroyWindow(h);
    return 0;
}

// Usable from any thread, since it makes no Xlib call. The message is queued before the write, so
// the woken thread finds it. A write fails with a full counter, but then the descriptor is
// readable anyway.
BOOL PostMessageA(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = find(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(w->queueLock);
        w->queue.push_back(MSG{h, message, wParam, lParam, 0, {0, 0}});
    }
    uint64_t one = 1;
    if (write(w->wake, &one, sizeof one) < 0) {
    }
    return TRUE;
}

// TRUE means that the request was queued; the window is raised when its thread next calls
// GetMessageA.
BOOL SetForegroundWindow(HWND h) { return PostMessageA(h, ACTIVATE_REQUEST, 0, 0); }
