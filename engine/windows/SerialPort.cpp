/*
 * Links a patch to a serial port through overlapped Win32 calls. Opening the port starts a reader
 * thread that waits for incoming bytes and puts them in a ring, from which kout takes one value
 * per call; kin opens, closes and writes. The ring lock covers the indexes and the loss flags,
 * while a failed read is passed on in readFailed and thrown by kout. Settings from conversate are
 * kept in the DCB and the port name and take effect when the port is opened, so an open port is
 * reopened after a change.
 */
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "HardwareObjects.h"

namespace {

// The second half of an overlapped call that did not finish at once.
bool finishLater(HANDLE port, OVERLAPPED* overlapped, DWORD* bytes) {
    return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, overlapped, bytes, TRUE);
}

// Copies the token at `at` (up to its blank); false when it does not fit.
bool token(const StringTokenizer& t, int at, char* out, size_t size) {
    const char* start = t.text + at;
    size_t n = strcspn(start, " ");
    if (n >= size) return false;
    memcpy(out, start, n);
    out[n] = 0;
    return true;
}

// "COM1" ... or a device path; the Win32 layer decides what it opens.
bool portNameAccepted(const char* name) {
    if (strncmp(name, "/dev/", 5) == 0) return true;
    if (strncasecmp(name, "COM", 3) != 0) return false;
    const char* digits = name + 3;
    size_t n = strlen(digits);
    return n > 0 && n <= 3 && digits[0] != '0' && strspn(digits, "0123456789") == n && atoi(digits) <= 256;
}

// A whole positive number, or -1.
long wholeNumber(const char* text) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    return end != text && *end == 0 && v > 0 ? v : -1;
}

}  // namespace

serialPort::serialPort() : tokenizer(nullptr, ' ') {
    kins = 2;
    kouts = 1;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutxCtsFlow = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Reading and writing overlap in time, so each has its own event. A failed creation is
    // reported by openPort.
    writeOverlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    readOverlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// The reader uses readOverlapped until it has been joined, so the port is closed before the
// events.
serialPort::~serialPort() {
    closePort();
    if (writeOverlapped.hEvent) CloseHandle(writeOverlapped.hEvent);
    if (readOverlapped.hEvent) CloseHandle(readOverlapped.hEvent);
}

// Tries each step in turn and keeps the text of the first failure, so that one place closes the
// handle before the throw.
void serialPort::openPort() {
    handle = CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw "serialPort:: 1st input: failed to open the port.";
    const char* failure = nullptr;
    // A read ends after a gap of 2 ms between bytes, or after 1 ms per requested byte plus 1 ms in
    // total, even if nothing came. The two zeros set no time limit for writes.
    COMMTIMEOUTS timeouts = {2, 1, 1, 0, 0};
    if (!SetCommTimeouts(handle, &timeouts)) failure = "serialPort:: 1st input: failed to set the timout parameters.";
    else if (!SetCommState(handle, &dcb)) failure = "serialPort:: 1st input: failed to set all parameters.";
    else if (!readOverlapped.hEvent || !writeOverlapped.hEvent) failure = "Failed to create communication event.";
    else if (!SetCommMask(handle, EV_RXCHAR)) failure = "SetCommMask failed";
    if (!failure) {
        // Cleared before the thread starts, because the reader may set readFailed at once.
        readFailed = false;
        failureReported = false;
        isOpen = 1;
        try {
            start();
        } catch (const char* text) {
            isOpen = 0;
            failure = text;
        }
    }
    if (failure) {
        // A port left open here could not be opened again.
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        throw failure;
    }
}

// The reader is asked to end and its wait is woken (a cleared event mask
// ends a pending WaitCommEvent); then it is joined, never killed.
void serialPort::closePort() {
    if (!isOpen) return;
    // The request precedes the wake-up, so the reader does not take the end of its wait for a read
    // failure. The handle is closed after the join because the reader still uses it.
    stopFlag = true;
    SetCommMask(handle, 0);
    stop();
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    isOpen = 0;
}

void serialPort::send(float value) {
    unsigned char bytes[4];
    DWORD count = 1;
    if (linkMode) {
        memcpy(bytes, &value, 4);
        count = 4;
    } else {
        // Only the low eight bits travel: 300 is sent as 44 and -1 as 255, which kout at the other
        // end reads as -1 again.
        bytes[0] = (unsigned char)(orv::toInt(value) & 0xFF);
    }
    DWORD written = 0;
    if (WriteFile(handle, bytes, count, &written, &writeOverlapped)) return;
    if (GetLastError() != ERROR_IO_PENDING) throw "serial:: 2nd input: failed to write to port.";
    // The bytes lie on this call's stack, so a pending write is waited for before returning.
    if (!GetOverlappedResult(handle, &writeOverlapped, &written, TRUE))
        throw "serial:: 2nd input: overlapped I/O retry error";
}

bool serialPort::kin(float value, unsigned port) {
    if (port == 0) {
        // A second non-zero value therefore restarts the port with the present settings.
        closePort();
        if (value != 0.0f) openPort();
    } else if (port == 1) {
        send(value);
    }
    return false;
}

// Bytes that find the ring full are dropped: unread bytes are never
// overwritten.
void serialPort::receive(const unsigned char* bytes, DWORD count) {
    std::lock_guard<std::mutex> g(ringLock);
    for (DWORD i = 0; i < count; i++) {
        // The indexes count on without being wrapped: 10 written and 7 read leave 3 bytes waiting,
        // and the remainder by RING gives the slot.
        if (writeIndex - readIndex == RING) {
            bytesLost = true;
            return;
        }
        ring[writeIndex++ % RING] = bytes[i];
    }
}

// The wait and the reads share readOverlapped, which works because the thread has one of them
// under way at a time. Leaving the outer loop by `break` counts as a failure unless a stop was
// requested.
void serialPort::run() {
    while (!stopRequested()) {
        DWORD n = 0;
        eventMask = 0;
        if (!WaitCommEvent(handle, &eventMask, &readOverlapped) && !finishLater(handle, &readOverlapped, &n)) break;
        if (eventMask == 0) return;  // the mask was cleared: the port closes
        if (!(eventMask & EV_RXCHAR)) continue;
        // One event can stand for many bytes, so it reads until a read times out empty before it
        // waits again.
        for (;;) {
            if (stopRequested()) return;
            unsigned char chunk[READ_CHUNK];
            DWORD got = 0;
            if (!ReadFile(handle, chunk, READ_CHUNK, &got, &readOverlapped) &&
                !finishLater(handle, &readOverlapped, &got)) {
                if (!stopRequested()) readFailed = true;
                return;
            }
            if (got == 0) break;
            receive(chunk, got);
        }
    }
    if (!stopRequested()) readFailed = true;
}

// Returns true when it has set a value. A read failure is thrown once per opening, after which
// bytes still in the ring can be taken.
bool serialPort::kout(float& value, unsigned port) {
    if (port != 0) return false;
    if (readFailed.load() && !failureReported) {
        failureReported = true;
        throw "serialPort:: reading from the port failed; nothing more is received until the port is opened again.";
    }
    std::lock_guard<std::mutex> g(ringLock);
    if (bytesLost && !overrunReported) {
        overrunReported = true;
        throw "serialPort:: bytes came faster than the patch took them and some were lost.";
    }
    size_t waiting = writeIndex - readIndex;
    if (waiting == 0) {
        // An empty ring ends the overrun, so a later loss is thrown as a new one.
        bytesLost = overrunReported = false;
        return false;
    }
    if (!linkMode) {
        value = (float)(signed char)ring[readIndex++ % RING];
        return true;
    }
    // A value leaves whenever its four bytes are there, so that a stray
    // byte never stalls the link.
    if (waiting < 4) return false;
    for (unsigned char& b : linkValue) b = ring[readIndex++ % RING];
    memcpy(&value, linkValue, 4);
    return true;
}

bool serialPort::setting(const char* name, const char* argument) {
    if (strcmp(name, "port") == 0) {
        if (!portNameAccepted(argument))
            throw "serialPort:: port: give COM1, COM2, ... or the path of a serial device, such as /dev/ttyUSB0.";
        snprintf(portName, sizeof portName, "%s", argument);
    } else if (strcmp(name, "baudrate") == 0) {
        long baud = wholeNumber(argument);
        if (baud < 0) throw "serialPort:: baudrate: give a whole number of bits per second.";
        dcb.BaudRate = (DWORD)baud;
    } else if (strcmp(name, "parity") == 0) {
        static const char* const names[] = {"No", "Odd", "Even", "Mark", "Space"};
        int found = -1;
        // The argument may be a shortened name: "E" finds Even at index 2, which is the Win32
        // value. The order of the names must therefore stay as it is.
        for (int i = 0; i < 5 && found < 0; i++)
            if (strncmp(names[i], argument, strlen(argument)) == 0) found = i;
        if (found < 0) throw "serialPort:: parity: give No, Odd, Even, Mark or Space.";
        dcb.Parity = (BYTE)found;
    } else if (strcmp(name, "bytesize") == 0) {
        long size = wholeNumber(argument);
        // An unreadable number arrives as -1 and is refused here too.
        if (size < 5 || size > 8) throw "serialPort:: bytesize: give 5, 6, 7 or 8.";
        dcb.ByteSize = (BYTE)size;
    } else if (strcmp(name, "stopbits") == 0) {
        // The Win32 constants are 0, 1 and 2 for 1, 1.5 and 2 stop bits, so the number can't be
        // stored directly.
        if (strcmp(argument, "1") == 0) dcb.StopBits = ONESTOPBIT;
        else if (strcmp(argument, "1.5") == 0) dcb.StopBits = ONE5STOPBITS;
        else if (strcmp(argument, "2") == 0) dcb.StopBits = TWOSTOPBITS;
        else throw "serialPort:: stopbits: give 1, 1.5 or 2.";
    } else {
        return false;
    }
    return true;
}

// Takes a name and a value, such as "baudrate 19200". Unknown or overlong names are ignored; a bad
// value throws before the port is touched.
bool serialPort::conversate(char* text) {
    if (!text || text[0] == '_') return false;
    tokenizer.reset(text);
    char name[16], argument[PORT_NAME];
    int at = tokenizer.nextToken();
    if (at < 0 || !token(tokenizer, at, name, sizeof name)) return false;
    at = tokenizer.nextToken();
    if (at < 0) return false;  // a setting without its value changes nothing
    if (strcmp(name, "orvlink") == 0) {
        // Any other value than exactly "on" switches the link off. The mode belongs to this
        // object, not to the DCB, so the port stays open.
        linkMode = strcmp(text, "orvlink on") == 0;
        return false;
    }
    if (!token(tokenizer, at, argument, sizeof argument)) throw "serialPort:: the setting's value is too long.";
    if (!setting(name, argument)) return false;
    if (isOpen) {
        closePort();
        openPort();
    }
    return false;
}

void serialPort::helptext(char* out) {
    orv::writeText(out,
                   "serialPort: direct access to the serial ports of this computer. Double-click the object to "
                   "open a dialog with the port settings. Tick \"Orv Link\" when the object only links two "
                   "computers that both run Orv: then whole values travel; otherwise 8-bit values are sent and "
                   "received. Received data comes out of the output by itself.\n\nInputs:\n"
                   "1: start with a non-zero value, stop with zero (preferably from a checkBox).\n"
                   "2: the value to send.\n\nThis object only works on Windows.");
}

void serialPort::tooltips(char* out, int kind, int port) {
    static const char* const ins[] = {"start/stop", "serial sending"};
    static const char* const outs[] = {"serial receiving"};
    hardware::tip(out, kind, port, ins, 2, outs, 1);
}
