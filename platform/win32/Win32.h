// A small layer shaped like the Win32 calls the Windows engine form uses:
// threads, events, critical sections, anonymous pipes, child processes,
// reads and writes on pipe handles, serial ports, the registry, the
// performance counter, thread and process priorities, Sleep, the
// foreground window and the
// environment.
//
// Linux back-end: POSIX threads and condition variables, fork/exec with
// pipes, serial ports over termios (see "Serial ports" below), and a
// registry kept in a text file (see "Registry" below).
//
// Handles are small records of this layer. Every handle returned by a
// Create... call is closed with CloseHandle; GetCurrentThread and
// GetCurrentProcess return handles that must not be closed. Handles of the
// kinds below are waitable with WaitForSingleObject/WaitForMultipleObjects:
// events (signalled while set), threads and processes (signalled once they
// have ended).
#pragma once
#include <cstdint>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int BOOL;
typedef void* LPVOID;
typedef long LONG;
typedef unsigned char BYTE;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

// GetLastError values this layer sets.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_DISPLAY_NOT_AVAILABLE = 1460;  // this layer's: no display to open a window on
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- Threads -------------------------------------------------------------

// Starts `start(parameter)` on a new thread with at least `stackSize` bytes
// of stack (0: the default). The handle is signalled when the thread ends;
// GetExitCodeThread gives STILL_ACTIVE until then and the routine's result
// afterwards. Null on failure. `security` and `flags` must be null / 0.
HANDLE CreateThread(void* security, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// The calling thread's own record: a real handle (it may be kept and used
// from another thread while the thread lives); never closed by the caller.
HANDLE GetCurrentThread();

// Thread priorities. The Linux back-end records the value per thread, so
// that it can be read back; it does not change the thread's scheduling
// (real-time scheduling needs privileges that a user does not have).
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Process priority classes of the calling process, recorded the same way.
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
HANDLE GetCurrentProcess();
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetPriorityClass(HANDLE process);

void Sleep(DWORD milliseconds);

// ---- Events and waits ------------------------------------------------------

// An event, manual-reset or auto-reset, initially set or not. Names are
// not supported: a non-null `name` fails, so that two objects never share
// an event by accident.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 (+ index) when signalled, WAIT_TIMEOUT, or WAIT_FAILED for
// a handle that cannot be waited on. A signalled auto-reset event is reset
// by the wait that returns it.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE handle);

// ---- Critical sections -----------------------------------------------------

// A recursive lock, as on Windows: the owning thread may enter again.
struct CRITICAL_SECTION {
    void* lock;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---- Pipes and reads/writes ------------------------------------------------

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// An anonymous pipe; both ends inheritable when `attributes` says so.
// `size` is a hint for the pipe's buffer. False on failure.
BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES* attributes, DWORD size);

constexpr DWORD HANDLE_FLAG_INHERIT = 1;
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);

// The record of an overlapped operation on a serial port (below).
// `Internal` is the operation's status while it runs and after it ends;
// `hEvent`, when set, is reset as the operation begins and set when it
// ends.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// Pipes: one read of at most `size` bytes; blocks until some data or the
// end (the last writer gone: FALSE with ERROR_BROKEN_PIPE). `overlapped`
// must be null. Serial ports: see below.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
// Pipes: writes the bytes; a pipe whose reader is gone gives FALSE with
// ERROR_BROKEN_PIPE (never a signal). `overlapped` must be null.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped);
// Bytes waiting in a pipe, without reading; FALSE with ERROR_BROKEN_PIPE
// once the pipe is empty and its last writer is gone. `buffer` and
// `bytesRead` may be null (then nothing is copied).
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable,
                   DWORD* bytesLeft);

// ---- Processes -------------------------------------------------------------

constexpr DWORD STARTF_USESTDHANDLES = 0x100;
constexpr DWORD DETACHED_PROCESS = 0x8;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

struct STARTUPINFOA {
    DWORD cb;
    DWORD dwFlags;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Starts the program named by the first word of `commandLine` (searched on
// the PATH when it holds no slash); the rest are its arguments, split as
// Windows splits a command line (blanks separate, double quotes group, a
// backslash before a quote makes it literal). `applicationName` must be
// null. With STARTF_USESTDHANDLES the three handles become the child's
// standard streams (they must be pipe handles of this layer; a null one
// leaves that stream as it is). DETACHED_PROCESS runs the child in a
// session of its own. FALSE when the program cannot be started.
// Other handles are never passed on to the child.
BOOL CreateProcessA(const char* applicationName, char* commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char* currentDirectory, STARTUPINFOA* startupInfo, PROCESS_INFORMATION* info);
// Ends the child at once; its exit code then reads as `exitCode`.
BOOL TerminateProcess(HANDLE process, DWORD exitCode);
// STILL_ACTIVE while the child runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// ---- Serial ports ----------------------------------------------------------
//
// CreateFileA opens serial ports only, by one of these names:
//   "COM1" ... "COM256" (any case): /dev/ttyS0 ... /dev/ttyS255;
//   a path that begins with "/dev/" and, with its links resolved, names
//   /dev/ttyS<n>, /dev/ttyUSB<n>, /dev/ttyACM<n>, /dev/ttyAMA<n>,
//   /dev/rfcomm<n> or /dev/pts/<n> (a pseudo-terminal), for example
//   /dev/serial/by-id/<adapter>.
// Every other name, and a device that is no terminal, gives
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND. A share mode of 0 makes
// the port exclusive (a lock that other openers through this layer
// respect, and the terminal's own exclusive mode). The port starts raw:
// no echo, no line editing, no character translation. The handle is
// closed with CloseHandle, which ends an operation still pending on it.
//
// Reads and writes with an OVERLAPPED record complete within the call
// (TRUE, the event set). ReadFile follows the time-outs: it returns once
// `size` bytes came, the total time-out (multiplier x size + constant
// ms) has passed, or the interval time-out has passed since the last
// byte; without any read time-out it waits for all `size` bytes. WriteFile
// waits while the port's output is full, bounded by the write time-outs
// when they are set. A hang-up (the other end of a pseudo-terminal gone,
// a USB adapter unplugged) or a device error gives FALSE with
// ERROR_GEN_FAILURE.
//
// WaitCommEvent waits for a received character (EV_RXCHAR, the only
// event here): when bytes are waiting it completes at once; otherwise it
// answers FALSE with ERROR_IO_PENDING and completes when a byte arrives
// (mask EV_RXCHAR), when SetCommMask is called (mask 0), or on a hang-up
// (status ERROR_GEN_FAILURE). GetOverlappedResult gives the outcome,
// waiting for it when asked.

inline HANDLE const INVALID_HANDLE_VALUE = (HANDLE)(intptr_t)-1;
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// `access` GENERIC_READ and/or GENERIC_WRITE; `creation` OPEN_EXISTING;
// `flags` FILE_FLAG_OVERLAPPED (required); `security` and `templateFile`
// null.
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flags, HANDLE templateFile);

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);

// The settings record (28 bytes). Linux back-end: the baud rate must be
// one of termios' rates (50 to 4000000); `ByteSize` 5 to 8; `Parity` and
// `StopBits` as below (termios has one stop bit or two: one and a half
// sets two, which a UART sends as one and a half with 5 data bits);
// `fParity` checks the parity of received bytes; `fOutxCtsFlow` is
// hardware flow control by CTS (with RTS, as Linux has it in one flag);
// `fOutX`/`fInX` XON/XOFF flow control; `fDtrControl` and `fRtsControl`
// 0 lower the line, DTR_CONTROL_ENABLE / RTS_CONTROL_ENABLE or
// RTS_CONTROL_HANDSHAKE raise it (the RTS handshake of the input is not
// done apart from CTS). The other fields are not used. A pseudo-terminal
// takes every setting but keeps no parity and no word size (it has no
// line).
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    uint16_t wReserved;
    uint16_t XonLim;
    uint16_t XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    uint16_t wReserved1;
};
constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
// FALSE with ERROR_INVALID_PARAMETER for settings the port cannot take.
BOOL SetCommState(HANDLE port, DCB* settings);

constexpr DWORD EV_RXCHAR = 0x0001;
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL WaitCommEvent(HANDLE port, DWORD* mask, OVERLAPPED* overlapped);
// The bytes moved by the operation; FALSE with its error when it failed,
// with ERROR_IO_INCOMPLETE when it still runs and `wait` is FALSE.
BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait);

// Linux back-end, for tests: the termios settings SetCommState gives a
// port for `settings` (FALSE for settings it refuses).
struct termios;
BOOL OrvCommTermios(const DCB* settings, struct termios* out);

// ---- Windows ---------------------------------------------------------------

// A console program has no window of its own here: the foreground window is
// one fixed handle that stands for the console, never null.
typedef struct HWND__* HWND;
HWND GetForegroundWindow();

// ---- Environment -----------------------------------------------------------

// Copies the value with its terminating zero and returns its length; when
// `size` is too small, returns the size needed (length + 1) and copies
// nothing; 0 when the variable is not set.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);

// ---- Performance counter ---------------------------------------------------

union LARGE_INTEGER {
    int64_t QuadPart;
};
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---- Registry --------------------------------------------------------------
//
// Linux back-end: the registry is the text file named by the environment
// variable ORV_WIN32_REGISTRY (no variable, or no file: every key is
// missing). Its lines:
//     [HKEY_LOCAL_MACHINE\Software\VST]
//     VSTPluginsPath=/opt/vst
//     @=the key's default value
// Key paths and value names compare without regard to case; values are
// strings (REG_SZ). The file is read at each RegOpenKeyExA, so a test can
// write a file of its own and point the variable at it.

typedef void* HKEY;
typedef long LSTATUS;
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_LOCAL_MACHINE;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD REG_SZ = 1;

// ERROR_SUCCESS and the opened key in *result, or ERROR_FILE_NOT_FOUND.
LSTATUS RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result);
// The value (null or "": the default value) as a zero-terminated text.
// *size is the buffer's size in, the bytes stored (with the zero) out;
// ERROR_MORE_DATA (and the size needed) when the buffer is too small;
// ERROR_FILE_NOT_FOUND when the value does not exist. `data` may be null
// to ask for the size only.
LSTATUS RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
LSTATUS RegCloseKey(HKEY key);

// ---- Windows and messages --------------------------------------------------
//
// (HWND is declared with GetForegroundWindow above; its console handle is
// no window of this section.)
// Linux back-end (Win32Window.cpp, its own library with Xlib): every window
// is a top-level X11 window on a display connection of its own, opened from
// DISPLAY; its handle is the X window's id, which is what a plug-in's editor
// drawn into it needs as its parent. A window belongs to the thread that
// made it: only that thread gets and dispatches its messages, moves and
// destroys it; PostMessageA and SetForegroundWindow may be called from any
// thread. The window manager's close request arrives as WM_CLOSE. Every X
// protocol error in the process, whoever made the request, is taken by this
// layer's error handler, which counts it, writes one line to standard error
// and lets the program go on (a handler installed before it is still called
// after it); a display connection that breaks closes its window instead of
// ending the process.

typedef void* HINSTANCE;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef void* HMENU;
typedef void* HGDIOBJ;
typedef uint16_t ATOM;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
    HICON hIconSm;
};

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int SW_SHOWNORMAL = 1;
constexpr int GRAY_BRUSH = 2;
#define IDI_APPLICATION ((const char*)(uintptr_t)32512)
#define IDC_ARROW ((const char*)(uintptr_t)32512)

// The standard icons, cursors and brushes, as tokens of this layer (a
// window's background is grey for GRAY_BRUSH, else black).
HICON LoadIconA(HINSTANCE instance, const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HGDIOBJ GetStockObject(int object);

// A class is known by its name and instance; registering it again fails
// with ERROR_CLASS_ALREADY_EXISTS, and the first registration stays.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
// Null with ERROR_CANNOT_FIND_WND_CLASS, or ERROR_DISPLAY_NOT_AVAILABLE
// when no display can be opened. Width and height are the inner size (the
// window manager adds its frame); `parent`, `menu` and `param` must be null.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL ShowWindow(HWND window, int show);
BOOL UpdateWindow(HWND window);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Calls the window procedure with WM_DESTROY, then removes the window.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Waits for the next message of `window`: above 0 for one, -1 (with
// ERROR_INVALID_WINDOW_HANDLE) once the window is gone. A null window is
// not supported here. The message filters must be 0.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
// WM_CLOSE destroys the window; everything else is answered 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the window's thread; FALSE once the window is gone.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Raises the window and asks the window manager to activate it (on the
// window's own thread, at its next GetMessageA).
BOOL SetForegroundWindow(HWND window);

// Linux back-end: the X protocol errors its handler has taken so far.
unsigned long x11ErrorCount();
