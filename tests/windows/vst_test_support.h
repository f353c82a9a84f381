// Helpers of the hosted-effect tests: the project's test effects in the
// program folder's "plugins/" and their call logs, real plug-ins of the
// system, and a virtual X server of the test's own with the few requests a
// window manager or a user would make.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// ---- Test effects -----------------------------------------------------------

inline std::string effectPath(const std::string& name) { return "./plugins/" + name + ".so"; }

// Whether the library at `path` is mapped in this process.
inline bool libraryLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// The calls a loaded test effect got so far, one per line.
inline std::string effectLog(const std::string& name) {
    void* h = dlopen(effectPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return "<not loaded>";
    auto log = (int (*)(char*, int))dlsym(h, "te_log");
    std::string text(1 << 16, '\0');
    int n = log ? log(&text[0], (int)text.size()) : 0;
    dlclose(h);
    text.resize(n > 0 ? std::min((size_t)n, text.size() - 1) : 0);
    return text;
}

inline void clearEffectLog(const std::string& name) {
    void* h = dlopen(effectPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return;
    if (auto clear = (void (*)())dlsym(h, "te_clear")) clear();
    dlclose(h);
}

// A midiMessage value: the bytes in memory order.
inline float midiValue(unsigned char status, unsigned char data1, unsigned char data2) {
    unsigned char bytes[4] = {status, data1, data2, 0};
    float v;
    memcpy(&v, bytes, sizeof v);
    return v;
}

// ---- Real plug-ins ----------------------------------------------------------

// Linux VST 2 plug-ins of Debian's packages (the set-up script installs
// them): an IEM effect (64 channels, a gain parameter, an editor), an LSP
// one (entry VSTPluginMain only), and a DPF-built one that answers identify
// with 0.
constexpr const char* IEM_TOOLBOX = "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libToolBox.so";
constexpr const char* LSP_PHASE_DETECTOR = "/usr/lib/vst/lsp-plugins/phase-detector.so";
constexpr const char* ZAM_COMP = "/usr/lib/vst/ZamComp-vst.so";

inline bool haveFile(const char* path) { return access(path, R_OK) == 0; }

// A copy of a library among the test effects, under a type name of its
// own; removed with the object.
struct InstalledCopy {
    std::string type;
    InstalledCopy(const char* library, const std::string& name) : type(name + "_" + std::to_string(getpid())) {
        std::filesystem::copy_file(library, effectPath(type), std::filesystem::copy_options::overwrite_existing);
    }
    ~InstalledCopy() {
        std::error_code ec;
        std::filesystem::remove(effectPath(type), ec);
    }
    InstalledCopy(const InstalledCopy&) = delete;
    InstalledCopy& operator=(const InstalledCopy&) = delete;
};

// A private folder that serves as a program folder: plug-ins copied into
// its "plugins/", gone with the object.
struct ProgramFolder {
    std::string path;
    ProgramFolder() {
        char t[] = "/tmp/orv-vsthost-XXXXXX";
        if (mkdtemp(t)) path = t;
        std::filesystem::create_directories(path + "/plugins");
    }
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // The copy's type name: its file name without ".so".
    std::string install(const char* library, const std::string& typeName) const {
        std::filesystem::copy_file(library, path + "/plugins/" + typeName + ".so",
                                   std::filesystem::copy_options::overwrite_existing);
        return typeName;
    }
};

// ---- A virtual X server -----------------------------------------------------

// The test's own requests about windows that may have gone meanwhile must
// not end the test.
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Xvfb on a free display number of its own; DISPLAY points at it while the
// object lives. Numbers start well above 0, which some plug-ins' editors
// (JUCE's) connect to when DISPLAY is not set: a server of a test there
// would be theirs too, and its end would end them. Without the program,
// available() is false.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int first = 100 + (int)(getpid() % 400);
        for (int n = first; n < first + 40 && number.empty(); n++) {
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
            if (!start(n)) return;  // no Xvfb at all
        }
        if (number.empty()) return;
        name = ":" + number;
        if (const char* old = getenv("DISPLAY")) oldDisplay = old;
        setenv("DISPLAY", name.c_str(), 1);
        XSetErrorHandler(ignoreXError);
        connection = XOpenDisplay(name.c_str());
    }
    ~VirtualDisplay() {
        if (connection) XCloseDisplay(connection);
        if (oldDisplay.empty()) unsetenv("DISPLAY");
        else setenv("DISPLAY", oldDisplay.c_str(), 1);
        stop();
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool available() const { return connection != nullptr; }
    Display* display() { return connection; }

    // The top-level window with this title, or 0.
    Window findWindow(const std::string& title) {
        XSync(connection, False);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; i++) {
            char* name = nullptr;
            if (XFetchName(connection, kids[i], &name) && name) {
                if (title == name) found = kids[i];
                XFree(name);
            }
        }
        if (kids) XFree(kids);
        return found;
    }

    // Windows inside it (an editor draws into one of its own there).
    unsigned childCount(Window w) {
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(connection, w, &root, &parent, &kids, &n)) return 0;
        if (kids) XFree(kids);
        return n;
    }

    bool mapped(Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(connection, w, &a) && a.map_state == IsViewable;
    }

    // What a window manager sends when the user clicks the close box.
    void closeBox(Window w) {
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)XInternAtom(connection, "WM_DELETE_WINDOW", False);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(connection, w, False, NoEventMask, &ev);
        XFlush(connection);
    }

    // Polls until a window of this title is there (or gone), bounded.
    Window waitForWindow(const std::string& title, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Window w = findWindow(title)) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    bool waitUntilGone(const std::string& title, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!findWindow(title)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t pid = -1;
    std::string name, oldDisplay;
    Display* connection = nullptr;

    std::string number;

    // Starts the server on display n; false when the program is missing.
    // A number that another server took makes it end at once: number stays
    // empty and the next one is tried.
    bool start(int n) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            std::string display = ":" + std::to_string(n), fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string got;
        char c;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t r = read(fds[0], &c, 1);
            if (r == 1 && c == '\n') break;
            if (r == 1) got += c;
            else if (r == 0) break;
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fds[0]);
        if (got.empty()) {
            int st = 0;
            stop(&st);
            return !(WIFEXITED(st) && WEXITSTATUS(st) == 127);
        }
        number = got;
        return true;
    }

    void stop(int* status = nullptr) {
        if (pid <= 0) return;
        kill(pid, SIGTERM);  // the server this object started
        int st = 0;
        bool ended = false;
        for (int i = 0; i < 500 && !ended; i++) {
            ended = waitpid(pid, &st, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        if (status) *status = st;
        pid = -1;
    }
};

#define SKIP_WITHOUT_DISPLAY(d)                                                                   \
    if (!(d).available()) GTEST_SKIP() << "Xvfb (package xvfb) is not installed or did not start; " \
                                          "the editor window cannot be shown"
