/*
 * Turns an http address into the path of a local file, fetched by a background thread. The first
 * request for an address takes a slot, starts a URLcacher_helper and throws a "started" text;
 * later ones throw "still downloading" until the thread publishes a path, or "_" and a reason, in
 * files[slot]. A failure is thrown once and frees the slot, so the request after it starts afresh.
 * Slots and folder name change under one lock, while clean empties them under it and ends the
 * threads outside it.
 */
#include "URLcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Networker.h"
#include "ObjectHelpers.h"

URLcacher urlcacher;

static const char* const PROBLEM = "Orv had a problem downloading %s: %s";
static const char* const STILL = "Orv is still downloading %s.";

URLcacher::URLcacher() {
    for (auto& f : files) f.store(nullptr);
}

// The folder lives under TMPDIR (or /tmp), private to this user and process.
static bool makeFolder(char* folder, size_t size) {
    if (folder[0]) return true;
    const char* base = getenv("TMPDIR");
    char t[120];  // and the closing "/" must fit the folder
    // snprintf returns the length it wanted, so a result of 119 characters or more falls back to
    // /tmp. With the 17 characters added here, TMPDIR may have up to 101. The longest name, 118
    // characters, plus slash and zero makes 120 bytes, which fit the 128 of folder.
    if (!base || !base[0] || snprintf(t, sizeof t, "%s/orv-cache-XXXXXX", base) >= (int)sizeof t - 1)
        snprintf(t, sizeof t, "/tmp/orv-cache-XXXXXX");
    if (!mkdtemp(t)) return false;
    snprintf(folder, size, "%s/", t);
    return true;
}

static bool validAddress(const char* name) {
    size_t n = strlen(name);
    // The limit of 1023 characters matches the helper's url[1024], so its copy of the address is
    // never cut short.
    if (n > URLcacher::MAX_ADDRESS) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7f) return false;  // no header lines smuggled into the request
    }
    return true;
}

const char* URLcacher::cache(const char* name, bool mayWait) {
    if (strncmp(name, "http://", 7) != 0) return name;
    if (!validAddress(name)) {
        static thread_local char shown[64];
        snprintf(shown, sizeof shown, "%.60s", name);
        for (char* p = shown; *p; p++)
            if ((unsigned char)*p < 0x20 || *p == 0x7f) *p = '?';
        throw orv::formatText(PROBLEM, shown, "the address is not valid");
    }
    std::unique_lock<std::mutex> held(lock, std::defer_lock);
    if (mayWait) held.lock();
    else if (!held.try_lock()) throw orv::formatText(STILL, name);
    for (int i = 0; i < SLOTS; i++) {
        if (!urls[i] || strcmp(urls[i], name) != 0) continue;
        // Acquire pairs with the release in publish, so the text behind the pointer is complete
        // once the pointer is seen. Null means the thread has not published yet.
        char* entry = files[i].load(std::memory_order_acquire);
        if (!entry) throw orv::formatText(STILL, name);
        if (entry[0] != '_') {
            // A reset may free the entry as soon as the lock goes.
            static thread_local char path[1024];
            snprintf(path, sizeof path, "%s", entry);
            return path;
        }
        // The message is built first because entry + 1, the reason, is freed a few lines down.
        const char* text = orv::formatText(PROBLEM, name, entry + 1);
        free(urls[i]);
        urls[i] = nullptr;
        files[i].store(nullptr);
        free(entry);
        // The download published its end and holds nothing more: the join is short.
        delete helpers[i];
        helpers[i] = nullptr;
        throw text;
    }
    int slot = -1;
    for (int i = 0; i < SLOTS && slot < 0; i++)
        if (!urls[i]) slot = i;
    // Finished downloads keep their slots until clean runs, so the 129th different address gets
    // null even when nothing is downloading.
    if (slot < 0) return nullptr;
    // The folder comes before the slot is claimed, so a failure here leaves the slot free.
    if (!makeFolder(folder, sizeof folder)) throw orv::formatText(PROBLEM, name, "no folder for the download");
    // The address must be in its slot before the helper is made, since the helper's constructor
    // copies it from there.
    urls[slot] = strdup(name);
    // The thread starts inside the constructor and may finish before helpers[slot] is assigned.
    // That is harmless because publish needs the lock held here, so it compares itself with the
    // slot only after the assignment.
    helpers[slot] = new URLcacher_helper(this, slot);
    throw orv::formatText("Orv started downloading %s.", name);
}

const char* URLcacher::getFile(const char* address) {
    const char* path = cache(address);
    if (!path) throw orv::formatText(PROBLEM, address, "the cache is full");
    return path;
}

void URLcacher::clean() {
    // The slots are emptied at once; the downloads are stopped and their
    // files removed after the lock is given back, so nobody waits for a
    // download to end. New downloads meanwhile land in a new folder.
    URLcacher_helper* stopping[SLOTS];
    char* entries[SLOTS];
    char oldFolder[sizeof folder];
    {
        // The lock must be gone before a helper is deleted: deleting it waits for its thread,
        // which may itself be waiting for this lock in publish.
        std::lock_guard<std::mutex> held(lock);
        for (int i = 0; i < SLOTS; i++) {
            stopping[i] = helpers[i];
            helpers[i] = nullptr;
            free(urls[i]);
            urls[i] = nullptr;
            // Takes over the entry, to be freed below. A thread that publishes later finds its
            // slot no longer its own and frees its entry itself.
            entries[i] = files[i].exchange(nullptr);
        }
        memcpy(oldFolder, folder, sizeof folder);
        folder[0] = 0;
    }
    // Every download thread ends before any file goes.
    for (URLcacher_helper* h : stopping) delete h;
    for (char* entry : entries) {
        if (entry && entry[0] != '_') unlink(entry);
        free(entry);
    }
    // rmdir removes only an empty folder, so it has to follow the removal of the files.
    if (oldFolder[0]) rmdir(oldFolder);
}

// Runs while cache holds the owner's lock. All copies are made before start, because the new
// thread reads them without that lock.
URLcacher_helper::URLcacher_helper(URLcacher* o, int s)
    : slot(s), owner(o), timeoutMs(o->timeoutMs), maxBytes(o->maxBytes) {
    snprintf(url, sizeof url, "%s", o->urls[s]);
    snprintf(folder, sizeof folder, "%s", o->folder);
    start();
}

URLcacher_helper::~URLcacher_helper() {
    // The thread has to end first, as it sets localFile and may still be writing the file.
    stop();
    if (localFile[0]) unlink(localFile);
}

void URLcacher_helper::run() {
    char path[1024];
    snprintf(path, sizeof path, "%stmp%i", folder, slot);
    // Only success is published here, as a heap copy that the slot then owns; doURL has already
    // published the reason for a failure.
    if (doURL(url, path, slot)) publish(strdup(path));
}

void URLcacher_helper::publish(char* entry) {
    std::lock_guard<std::mutex> held(owner->lock);
    // A reset took the slot away: this download's file goes with it.
    if (owner->helpers[slot] != this) {
        free(entry);
        return;
    }
    owner->files[slot].store(entry, std::memory_order_release);
}

// Publishes the reason of a failed download, so the next request reports it once.
bool URLcacher_helper::failed(const char* why) {
    // Two bytes more than the reason: the leading "_" and the closing zero.
    char* entry = (char*)malloc(strlen(why) + 2);
    if (entry) {
        entry[0] = '_';
        strcpy(entry + 1, why);
    }
    publish(entry);
    return false;
}

namespace {

// Why a read of the reply ended without a line.
const char* lineFailure(const Networker& net, const std::atomic<bool>& stop, bool timedOut) {
    // A stop is looked at first, so a download that was told to end reports that rather than a
    // closed connection or a timeout.
    if (stop.load()) return "the download was stopped";
    if (net.tcp && net.tcp->closedByPeer) return "the connection closed early";
    if (timedOut) return "the server did not answer in time";
    return "the reply is not HTTP";
}

// Accepts decimal digits with blanks around them: " 512 " gives 512, while "", "-5" and "12 3" are
// refused and leave out untouched.
bool parseLength(const char* v, long long& out) {
    while (*v == ' ' || *v == '\t') v++;
    if (*v < '0' || *v > '9') return false;
    long long n = 0;
    for (; *v >= '0' && *v <= '9'; v++) {
        // Tested before the multiplication: n is then at most 2^50, and ten times that plus 9 is
        // still far below the limit of long long.
        if (n > (1LL << 50)) return false;
        n = n * 10 + (*v - '0');
    }
    while (*v == ' ' || *v == '\t') v++;
    if (*v) return false;
    out = n;
    return true;
}

}  // namespace

bool URLcacher_helper::doURL(const char* address, const char* file, int) {
    // Set before anything can fail, so the destructor knows which file to remove.
    snprintf(localFile, sizeof localFile, "%s", file);
    const int timeout = timeoutMs;

    // "http://" host [":" port] "/" path
    const char* hostStart = address + 7;
    const char* slash = strchr(hostStart, '/');
    if (!slash || slash == hostStart) return failed("the address has no path");
    char hostPort[128];
    if ((size_t)(slash - hostStart) >= sizeof hostPort) return failed("the host name is too long");
    memcpy(hostPort, hostStart, (size_t)(slash - hostStart));
    hostPort[slash - hostStart] = 0;

    Networker net;
    char* colon = strchr(hostPort, ':');
    size_t hostLen = colon ? (size_t)(colon - hostPort) : strlen(hostPort);
    if (hostLen == 0 || hostLen >= sizeof net.host) return failed("the host name is too long");
    memcpy(net.host, hostPort, hostLen);
    net.host[hostLen] = 0;
    net.port = 80;
    if (colon) {
        long p = 0;
        const char* d = colon + 1;
        if (!*d) return failed("the port is not valid");
        for (; *d; d++) {
            // Checking p before it grows keeps it below 655360 however many digits follow. "70000"
            // gets through the loop and is refused by the range check after it.
            if (*d < '0' || *d > '9' || p > 65535) return failed("the port is not valid");
            p = p * 10 + (*d - '0');
        }
        if (p < 1 || p > 65535) return failed("the port is not valid");
        net.port = (int)p;
    }

    char request[1024];
    size_t w = 0;
    for (const char* s = slash; *s; s++) {
        const char* piece = *s == ' ' ? "%20" : nullptr;
        size_t len = piece ? 3 : 1;
        // The test keeps one byte for the closing zero. A space takes three bytes, so "/a b"
        // becomes the six characters "/a%20b".
        if (w + len >= sizeof request) return failed("the address is too long");
        if (piece) memcpy(request + w, piece, 3);
        else request[w] = *s;
        w += len;
    }
    request[w] = 0;

    net.isClient = true;
    net.useUDP = false;
    try {
        net.go(true);
    } catch (const char* text) {
        // go reports by throwing, success included: this one text means connected, and any other
        // ends the download.
        if (strcmp(text, "TCP:: successfully created a client.") != 0) return failed("could not connect");
    }
    net.cancel = &stopFlag;

    char hostLine[160];
    // Uses hostPort, not net.host, so a port given in the address is repeated in the header, as in
    // "Host: name:8080".
    snprintf(hostLine, sizeof hostLine, "Host: %s\n", hostPort);
    // The empty line after the last header ends the request. Identity encoding is asked for
    // because the body goes to the file undecoded.
    const char* pieces[] = {"GET ", request, " HTTP/1.1\n", hostLine,
                            "User-Agent: Mozilla/3.0 (compatible; Orv)\n", "Accept: */*\n",
                            "Accept-Encoding: identity\n\n"};
    for (const char* p : pieces) {
        // The socket is non-blocking: wait for room instead of failing on a full buffer.
        size_t left = strlen(p);
        unsigned t0 = timeGetTime();
        while (left > 0) {
            int n = net.tcp->writeBuffer(p, (long)left, 0);
            if (n > 0) {
                p += n;
                left -= (size_t)n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failed("the request could not be sent");
            // The unsigned difference stays right when the clock wraps: from 4294967290 to 10 is
            // 16 ms. The time runs per piece and is not renewed by a partial send.
            if (stopFlag.load() || (int)(timeGetTime() - t0) > timeout) return failed("the request could not be sent");
            usleep(2000);
        }
    }

    // The reply's head: a status line, header lines, an empty line, all in
    // one bounded time.
    const unsigned headStart = timeGetTime();
    auto readHeadLine = [&](char* line) -> int {
        // A line may use only what is left for the whole head: with a timeout of 10000 ms and 9200
        // gone, the next line gets 800.
        int left = timeout - (int)(timeGetTime() - headStart);
        net.lineTimeoutMs = left > 0 ? left : 0;
        int n = net.readLine(line, 1024);
        // Without the carriage return the blank line that ends the head has length 0, which is
        // what the header loop stops at.
        if (n >= 0 && n > 0 && line[n - 1] == '\r') line[--n] = 0;
        return n;
    };
    char line[1024];
    int n = readHeadLine(line);
    if (n < 0) return failed(lineFailure(net, stopFlag, (int)(timeGetTime() - headStart) >= timeout));
    // Characters 9 to 11 must be a code from 100 to 599, followed by a space or the end. A short
    // line fails at its closing zero, so nothing beyond it is looked at.
    if ((strncmp(line, "HTTP/1.1 ", 9) != 0 && strncmp(line, "HTTP/1.0 ", 9) != 0) || line[9] < '1' ||
        line[9] > '5' || line[10] < '0' || line[10] > '9' || line[11] < '0' || line[11] > '9' ||
        (line[12] != 0 && line[12] != ' '))
        return failed("the reply is not HTTP");
    // Redirects count as failures too. The status line itself, such as "HTTP/1.1 404 Not Found",
    // becomes the reason.
    if (strncmp(line + 9, "200", 3) != 0) {
        char status[127];  // with its "_" and zero, at most 128 bytes
        size_t len = strlen(line) < sizeof status - 1 ? strlen(line) : sizeof status - 1;
        memcpy(status, line, len);
        status[len] = 0;
        return failed(status);
    }
    long long expected = -1;
    for (int headers = 0;; headers++) {
        if (headers >= 100) return failed("the reply is not HTTP");
        n = readHeadLine(line);
        if (n < 0) return failed(lineFailure(net, stopFlag, (int)(timeGetTime() - headStart) >= timeout));
        if (n == 0) break;
        char* value = strchr(line, ':');
        if (!value) return failed("the reply is not HTTP");
        *value++ = 0;
        if (strcasecmp(line, "Content-Length") == 0) {
            long long len;
            // A repeated Content-Length is accepted only if it gives the same number.
            if (!parseLength(value, len) || (expected >= 0 && expected != len))
                return failed("the reply has a bad Content-Length");
            expected = len;
        } else if (strcasecmp(line, "Transfer-Encoding") == 0) {
            while (*value == ' ' || *value == '\t') value++;
            // A chunked body would put its chunk sizes into the file, since the bytes are copied
            // as they come.
            if (strcasecmp(value, "identity") != 0) return failed("the reply's transfer encoding is not supported");
        }
    }
    // Without a length, expected is -1 and passes; the copy loop then checks the running total.
    if (expected > maxBytes) return failed("the file is too big");

    // Never follows or reuses what is already there.
    unlink(file);
    int out = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return failed("the file could not be written");
    // Once the file is open, a failure in the copy loop must also close and remove it before the
    // reason is published.
    auto fail = [&](const char* why) {
        ::close(out);
        unlink(file);
        return failed(why);
    };

    char buf[2048];
    long long total = 0;
    unsigned t0 = timeGetTime();
    while (expected < 0 || total < expected) {
        if (stopFlag.load()) return fail("the download was stopped");
        long want = sizeof buf;
        // Never asks for more than the stated length, so the loop ends even if the server keeps
        // the connection open. For 5000 bytes, full reads would be 2048, 2048 and 904.
        if (expected >= 0 && expected - total < want) want = (long)(expected - total);
        int got = net.tcp->readBuffer(buf, want, 0);
        if (got > 0) {
            for (int done = 0; done < got;) {
                ssize_t k = ::write(out, buf + done, (size_t)(got - done));
                if (k <= 0) return fail("the file could not be written");
                done += (int)k;
            }
            total += got;
            if (total > maxBytes) return fail("the file is too big");
            // Each piece received restarts the clock, so the timeout bounds the server's silence
            // and not the whole download.
            t0 = timeGetTime();
            continue;
        }
        if (got < 0) return fail("the connection closed early");
        if (net.tcp->closedByPeer) {
            if (expected < 0) break;  // no length: the file ends with the connection
            return fail("the connection closed early");
        }
        if ((int)(timeGetTime() - t0) > timeout) return fail("the server did not answer in time");
        // A short wait, so that the stop flag is looked at again after about 20 ms.
        net.tcp->waitReadable(20);
    }
    // Closing can report a write error that came late. The fail helper is not used here because it
    // would close the descriptor again.
    if (::close(out) != 0) {
        unlink(file);
        return failed("the file could not be written");
    }
    return true;
}
