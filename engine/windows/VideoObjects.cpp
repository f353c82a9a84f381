/*
 * Lets the video objects drive a Java child process by text lines, one command and one reply at a
 * time. An object's constructor asks for a new item and keeps the id that comes back; its later
 * commands carry that id through send to sendVideoLine, which starts the child when needed and
 * puts the reply in the same buffer. One lock guards the child and its state, which decides
 * whether a command is sent, dropped or answered with a throw. Apart from this, videoMessage packs
 * a command and its data into the single float that the objects' kin takes apart.
 */
#include "VideoObjects.h"

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "ObjectHelpers.h"
#include "WinEngine.h"
#include "WinProcess.h"
#include "WinThreads.h"

int videoBridgeReplyMs = 10000;
// The longer limit is for the first reply, which includes the start of the Java process.
int videoBridgeStartMs = 15000;

namespace {

const char* const kCantInitialise =
    "QuickTime objects:: can't initialise Quicktime, you might need to install Sun's Java and QuickTime - as "
    "explained in the manual!! - first.";
const char* const kCrashed = "QuickTime objects:: appearently quicktime has crashed. Restart Orv immediately.";

bool startsWith(const char* text, const char* word) { return strncmp(text, word, strlen(word)) == 0; }

// Copies the bridge's error output to the engine's, so that a bridge that
// writes much there never blocks on a full pipe. When the engine's own
// error output is full, the bridge's text is dropped rather than waited for.
class ErrorCopier : public Runnable {
public:
    explicit ErrorCopier(HANDLE from) : from(from) {}
    // The thread works with this object's members, so it is stopped before they go.
    ~ErrorCopier() override { stop(); }

    void run() override {
        // On Linux a pipe that poll reports as writable has room for PIPE_BUF bytes, so a chunk of
        // this size does not block in write.
        char chunk[PIPE_BUF];
        while (!stopRequested()) {
            DWORD available = 0;
            // Looking first keeps ReadFile from blocking, so a stop request is noticed within
            // about 10 ms even when the child writes nothing.
            if (!PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                Sleep(10);
                continue;
            }
            DWORD got = 0;
            if (!ReadFile(from, chunk, available < sizeof chunk ? available : (DWORD)sizeof chunk, &got, nullptr))
                break;
            struct pollfd out = {STDERR_FILENO, POLLOUT, 0};
            if (poll(&out, 1, 0) == 1 && (out.revents & POLLOUT)) {
                ssize_t ignored = write(STDERR_FILENO, chunk, got);
                (void)ignored;
            }
        }
    }

private:
    HANDLE from;
};

// REPLIED needs a whole line. ENDED means that a pipe failed, TIMED_OUT that the child was silent
// or too slow.
enum class Exchange { REPLIED, ENDED, TIMED_OUT };

// The process-wide bridge: one child, one exchange at a time.
class Bridge {
public:
    // The methods below do not take the lock themselves: the functions that call them hold it for
    // the whole exchange.
    std::mutex lock;
    VideoBridgeState state = VideoBridgeState::ABSENT;

    ~Bridge() { release(); }

    // Starts the child; false when it cannot be started.
    bool start() {
        // With CLASSPATH set to "/a.jar" the path becomes "/a.jar:" followed by the folder and
        // Orvqj.jar. The folder has to end with its separator, as none is added.
        const char* classPath = getenv("CLASSPATH");
        std::string path = classPath && *classPath ? std::string(classPath) + ":" : std::string();
        path += std::string(videoBridgeFolder) + "Orvqj.jar";
        std::string line = commandLineWord("java") + " " + commandLineWord("-classpath") + " " +
                           commandLineWord(path) + " " + commandLineWord("QJmain");
        try {
            process.reset(new Process(line.c_str(), "", "", false, true));
            copier.reset(new ErrorCopier(process->childStderr));
            copier->start();
        } catch (...) {
            // The process may already run when the copier fails to start, so both are released.
            release();
            return false;
        }
        pendingCount = 0;
        state = VideoBridgeState::RUNNING;
        // The exit hook is set only once there is a child to end.
        videoBridgeExit = endVideoBridge;
        return true;
    }

    bool childRuns() {
        DWORD code = 0;
        return process && GetExitCodeProcess(process->processHandle, &code) && code == STILL_ACTIVE;
    }

    // Ends the child (exit code 1) and closes its handles.
    void release() {
        // The copier reads a handle that belongs to the process, so it goes first. The state is
        // left for the caller to set.
        copier.reset();
        process.reset();
        // Bytes left from the old child would otherwise be taken for the first reply of the next
        // one.
        pendingCount = 0;
    }

    // Writes `line` with a line feed in one write and reads one reply line
    // of at most VIDEO_REPLY_MAX characters into `reply`.
    Exchange exchange(const char* line, char* reply, int boundMs) {
        // A command longer than VIDEO_COMMAND_SIZE - 1 is cut. The line feed takes the place of
        // the final zero, which is not sent.
        size_t n = strnlen(line, VIDEO_COMMAND_SIZE - 1);
        memcpy(outgoing, line, n);
        outgoing[n] = '\n';
        if (process->send(outgoing, (int)n + 1) != (int)n + 1) return Exchange::ENDED;
        return readLine(reply, boundMs);
    }

private:
    std::unique_ptr<Process> process;  // the running bridge
    std::unique_ptr<ErrorCopier> copier;
    char outgoing[VIDEO_COMMAND_SIZE + 1];
    // Bytes read after the last reply line: the start of the next reply.
    char pending[2048];
    size_t pendingCount = 0;

    // Gathers bytes in `pending` until a line feed is found. With "12\\r\\n34" waiting, the reply
    // is "12" and "34" stays as the start of the next one. `reply` needs VIDEO_REPLY_MAX + 1
    // bytes, and is complete only when REPLIED is returned.
    Exchange readLine(char* reply, int boundMs) {
        size_t kept = 0;
        uint64_t deadline = orv::monotonicMs() + (uint64_t)(boundMs > 0 ? boundMs : 0);
        for (;;) {
            char* lf = (char*)memchr(pending, '\n', pendingCount);
            size_t take = lf ? (size_t)(lf - pending) : pendingCount;
            // A full buffer without a line feed is emptied too, which guarantees that the read
            // below has room for at least one byte.
            if (lf || pendingCount == sizeof pending) {
                size_t line = take;
                if (lf && line > 0 && pending[line - 1] == '\r') line--;
                // Once the reply is full `room` is 0, and the rest of the line is read but not
                // kept. Reading it matters: it would otherwise look like the next reply.
                size_t room = VIDEO_REPLY_MAX - kept;
                size_t copy = line < room ? line : room;
                memcpy(reply + kept, pending, copy);
                kept += copy;
                // A line longer than the buffer: its rest is dropped.
                size_t used = lf ? take + 1 : take;
                memmove(pending, pending + used, pendingCount - used);
                pendingCount -= used;
                if (lf) {
                    reply[kept] = 0;
                    return Exchange::REPLIED;
                }
            }
            // Checked after the buffer, so a line that is already here counts even when the time
            // is up.
            if (orv::monotonicMs() >= deadline) return Exchange::TIMED_OUT;
            DWORD available = 0;
            // Asking how much is there keeps receive from blocking past the deadline.
            if (!PeekNamedPipe(process->childStdout, nullptr, 0, nullptr, &available, nullptr))
                return Exchange::ENDED;
            if (available == 0) {
                Sleep(1);
                continue;
            }
            size_t room = sizeof pending - pendingCount;
            // Takes no more than is waiting and no more than still fits in the buffer.
            int got = process->receive(pending + pendingCount, (int)(available < room ? available : room));
            if (got <= 0) return Exchange::ENDED;
            pendingCount += (size_t)got;
        }
    }
};

Bridge& bridge() {
    // Made on first use and destroyed at program exit, which releases a child that is still there.
    static Bridge b;
    return b;
}

}  // namespace

// `buffer` holds the command on entry and the reply on return, so it needs room for
// VIDEO_REPLY_MAX + 1 characters. "new movie" may come back as "3". A dropped command stays in the
// buffer unchanged.
void sendVideoLine(char* buffer) {
    Bridge& b = bridge();
    char reply[VIDEO_REPLY_MAX + 1];
    {
        std::lock_guard<std::mutex> g(b.lock);
        bool isNew = startsWith(buffer, "new"), isDel = startsWith(buffer, "del");
        if (b.state == VideoBridgeState::ENDED) {
            // What the objects of an ended bridge say has no one to go to.
            if (!isNew) return;
            // A new object after an orderly end may start another bridge, so the state goes back
            // to the one that starts it.
            b.state = VideoBridgeState::ABSENT;
        }
        if (b.state == VideoBridgeState::FAILED) {
            // A failed start is not tried again until resetVideoBridge. New objects can still be
            // made without an error, and the first other command throws.
            if (isNew) return;
            throw kCantInitialise;
        }
        bool starting = b.state == VideoBridgeState::ABSENT;
        if (starting && !b.start()) {
            b.state = VideoBridgeState::FAILED;
            return;  // the command is dropped without an error
        }
        // A child can end between two commands, and one that was just started can end at once. The
        // first counts as a crash, the second as a failed start.
        if (b.state == VideoBridgeState::RUNNING && !b.childRuns()) {
            b.release();
            b.state = starting ? VideoBridgeState::FAILED : VideoBridgeState::CRASHED;
        }
        if (b.state == VideoBridgeState::RUNNING) {
            // A bridge that never answers its first line did not start; one
            // that stops answering later has crashed.
            if (b.exchange(buffer, reply, starting ? videoBridgeStartMs : videoBridgeReplyMs) == Exchange::REPLIED) {
                memcpy(buffer, reply, strlen(reply) + 1);
            } else {
                // After a timeout the child is not used again: its late answer would be read as
                // the reply to the next command and shift each reply by one.
                b.release();
                b.state = starting ? VideoBridgeState::FAILED : VideoBridgeState::CRASHED;
            }
        }
        if (b.state == VideoBridgeState::FAILED) return;
        if (b.state == VideoBridgeState::CRASHED) {
            // Objects can still be created and deleted after a crash; other commands throw.
            if (isNew || isDel) return;
            throw kCrashed;
        }
    }
    // A reply that begins with an underscore is an error text: "_no file" is thrown as " no file".
    if (buffer[0] == '_') {
        // The object's buffer may be gone by the time the text is caught.
        static thread_local char text[VIDEO_REPLY_MAX + 1];
        snprintf(text, sizeof text, " %s", buffer + 1);
        throw static_cast<const char*>(text);
    }
}

// Gives the child a chance to prepare for its end and waits for the answer, but releases it
// whatever the answer is. Without a running bridge it does nothing, so a second call is harmless.
void endVideoBridge() {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> g(b.lock);
    if (b.state != VideoBridgeState::RUNNING) return;
    if (b.childRuns()) {
        char reply[VIDEO_REPLY_MAX + 1];
        b.exchange("exitprepare", reply, videoBridgeReplyMs);
    }
    b.release();
    b.state = VideoBridgeState::ENDED;
}

VideoBridgeState videoBridgeState() {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> g(b.lock);
    return b.state;
}

// The way out of FAILED and CRASHED: the next command that finds the state ABSENT starts a new
// child. Unlike endVideoBridge it sends no farewell.
void resetVideoBridge() {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> g(b.lock);
    b.release();
    b.state = VideoBridgeState::ABSENT;
}

bool isVideoObjectName(const char* name) {
    static const char* const names[] = {"scene", "movie", "image", "effectLayer", "effectFilter"};
    for (const char* n : names)
        if (strcmp(name, n) == 0) return true;
    return false;
}

// ---- The displayable objects ------------------------------------------------

BaseclassVideo::BaseclassVideo(const VideoType& t) : type(t) {
    kins = t.inputs;
    kouts = t.outputs;
    commandBuffer[0] = 0;
    // The reply to this command is the object's id. An error reply throws from here, and the
    // object is then not created.
    send("new %s", t.name);
    // Without a bridge the buffer keeps the command, which reads as 0.
    videoId = (int)strtol(commandBuffer, nullptr, 10);
}

BaseclassVideo::~BaseclassVideo() {
    try {
        // An exception that left a destructor would end the program, so a bridge error is dropped
        // here.
        send("del %i", videoId);
    } catch (...) {
    }
}

// Formats into commandBuffer, which holds the reply afterwards, so callers read the result there.
// Text beyond the buffer's size is cut.
void BaseclassVideo::send(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(commandBuffer, sizeof commandBuffer, format, ap);
    va_end(ap);
    // One command, one line.
    for (char* p = commandBuffer; *p; p++)
        if (*p == '\n' || *p == '\r') *p = ' ';
    sendVideoLine(commandBuffer);
}

// Splits off the one command that the bridge takes by name and sends the others as a number with
// the object's id added.
bool BaseclassVideo::kin(float value, unsigned) {
    // Written as a negated comparison so that NaN, which fails each comparison, is refused as
    // well.
    if (!(std::fabs(value) <= (float)VIDEO_MESSAGE_MAX))
        throw "QuickTime objects:: a videoMessage beyond 16777216 can't carry its command and data exactly.";
    int v = orv::toInt(value);
    // Command 100 chooses a source: 868 is 3 * 256 + 100, so it sends index 3 - 1 = 2.
    if (v % 256 == 100) send("setsource %i %i", videoId, v / 256 - 1);
    else send("%lld", (long long)v * 256 + videoId);
    return false;
}

// The reply replaces the caller's text, which therefore needs room for VIDEO_REPLY_MAX + 1
// characters. If the command was dropped, the caller gets the command itself back.
bool BaseclassVideo::conversate(char* text) {
    if (!text) return false;
    send("setlist %i %s", videoId, text);
    memcpy(text, commandBuffer, strnlen(commandBuffer, VIDEO_REPLY_MAX));
    text[strnlen(commandBuffer, VIDEO_REPLY_MAX)] = 0;
    return true;
}

void BaseclassVideo::helptext(char* out) { orv::writeText(out, type.help); }

// Ports that the object's type does not have leave `out` untouched.
void BaseclassVideo::tooltips(char* out, int kind, int port) {
    if (kind == PORT_KIN && port == 0 && kins > 0) orv::writeText(out, "videoMessage input");
    else if (kind == PORT_KIN && port == 1 && kins > 1) orv::writeText(out, "give object reference");
    else if (kind == PORT_KOUT && port == 0 && kouts > 0) orv::writeText(out, "object reference");
}

void BaseclassVideo::makeLink(BaseclassVideo* other) { send("makelink %i %i", videoId, other->videoId); }

void BaseclassVideo::delLink(BaseclassVideo* other) { send("dellink %i %i", videoId, other->videoId); }

namespace video {

// A macro rather than a constant, because the help texts below are put together from adjacent
// string literals.
#define VIDEO_GENERAL_COMMANDS                                                                                    \
    "General commands: 0 and 1 location X and Y of the upper left corner, 2 and 3 shear in X and Y (1000 = "      \
    "twice), 4 and 5 width and height scaling (1000 = unscaled), 6 and 7 absolute width and height in pixels, 8 " \
    "right and 9 ground perspective, 10 scaling, 11 rotate (degrees, relative), 12 and 13 rotation point X and "  \
    "Y, 16 reset parameters 0 to 15, 30 transfer (transparency) mode, 31 to 35 graphics mode red, green, blue, "  \
    "alpha, all (0 to 255), 40 enable (0 disables), 41 layer (1 frontmost, 32767 background), 99 reset "          \
    "parameters 0 to 99, 100 set and activate the source from the file list (until then the object is not "       \
    "active)."

#define VIDEO_STEERING                                                                                            \
    "Its first input takes videoMessages (build them with a videoMessage object: command and data). "             \
    "Double-click to give its file list.\n"

namespace {

// The first string is sent in the "new" command, so it has to be the word the bridge knows. The
// two numbers become the counts of inputs and outputs; a scene has no output.
const VideoType kScene = {
    "scene", 2, 0,
    "scene: an output window of the video bridge, which shows the movies, images, texts and effects whose "
    "object reference arrives at its second input. " VIDEO_STEERING
    "Its own commands: 6 width (default 320), 7 height (default 240), 110 full screen, 111 leave full screen, "
    "112 background refresh mode and colour (0 none and black, the default; 1 none and white; 2 refresh and "
    "black; 3 refresh and white), 113 frame rate (default 30).\n" VIDEO_GENERAL_COMMANDS};
const VideoType kMovie = {
    "movie", 1, 1,
    "movie: a video file played by the video bridge; wire its object reference to a scene. " VIDEO_STEERING
    "Its own commands: 101 start, 102 stop, 103 set the time (in timescale ticks, milliseconds by default), 104 "
    "playback speed (1000 normal), 105 negative playback speed, 106 timescale (ticks per second, 1000 by "
    "default), 107 mute (1.0) or unmute (0.0), 108 volume (1000 normal).\n" VIDEO_GENERAL_COMMANDS};
const VideoType kImage = {
    "image", 1, 1,
    "image: a picture file shown by the video bridge; wire its object reference to a scene. " VIDEO_STEERING
        VIDEO_GENERAL_COMMANDS};
const VideoType kText = {
    "text", 1, 1,
    "text: a text layer shown by the video bridge. " VIDEO_STEERING VIDEO_GENERAL_COMMANDS};
const VideoType kEffectLayer = {
    "effectLayer", 1, 1,
    "effectLayer: an effect of the video bridge that stands on its own; wire its object reference to a scene. "
    VIDEO_STEERING "Its own command: 101 type (0 water ripple, 1 clouds, 2 fire).\n" VIDEO_GENERAL_COMMANDS};
const VideoType kEffectFilter = {
    "effectFilter", 2, 1,
    "effectFilter: an effect of the video bridge applied to the movie, image or layer whose object reference "
    "arrives at its second input; wire its own object reference to a scene. " VIDEO_STEERING
    "Its own command: 101 type (0 alpha gain, 1 colour tint, 2 solarise, 3 colour sync, 4 emboss, 5 edge "
    "detection, 6 RGB colour balance, 7 film noise, 8 general convolution, 9 HSL colour balance, 10 blur, 11 "
    "sharpen).\n" VIDEO_GENERAL_COMMANDS};

}  // namespace

scene::scene() : BaseclassVideo(kScene) {}
movie::movie() : BaseclassVideo(kMovie) {}
image::image() : BaseclassVideo(kImage) {}
text::text() : BaseclassVideo(kText) {}
effectLayer::effectLayer() : BaseclassVideo(kEffectLayer) {}
effectFilter::effectFilter() : BaseclassVideo(kEffectFilter) {}

}  // namespace video

// ---- videoMessage -------------------------------------------------------------

videoMessage::videoMessage() {
    // Starts in building mode, with command and data in and one message out; conversate exchanges
    // the port counts for splitting.
    kins = 2;
    kouts = 1;
}

// When building, the command input only stores its value; the data input makes the message and
// returns true. The command must therefore arrive first, and it stays in use for later data. When
// splitting, each accepted value returns true.
bool videoMessage::kin(float value, unsigned port) {
    if (extracting()) {
        if (!(std::fabs(value) <= (float)VIDEO_MESSAGE_MAX))
            throw "videoMessage:: a value beyond 16777216 can't carry its command and data exactly.";
        message = orv::toInt(value);
        return true;
    }
    if (value < 0.0f) throw "videoMessage:: negative value's are not allowed.";
    if (port == 0) {
        command = orv::toInt(value);
        return false;
    }
    if (port != 1) return false;
    // Command 256 would read as command 0 with the next data, and above
    // 2^24 the float loses the command.
    long long m = ((long long)orv::toInt(value) + 1) * 256 + command;
    // Data 65535 with command 0 gives exactly 16777216 and passes; with command 1 it is one too
    // many.
    if (command > 255 || m > VIDEO_MESSAGE_MAX)
        throw "videoMessage:: the command must be 0 to 255 and (data + 1) * 256 + command at most 16777216, or "
              "one value can't carry them exactly.";
    message = (int)m;
    return true;
}

// Undoes the packing: 256357 gives command 256357 % 256 = 101 and data 1001 - 1 = 1000. A bare
// 100, which was never given data, shows data -1.
bool videoMessage::kout(float& value, unsigned port) {
    if (!extracting()) {
        if (port != 0) return false;
        value = (float)message;
        return true;
    }
    if (port == 0) value = (float)(message % 256);
    else if (port == 1) value = (float)(message / 256 - 1);
    else return false;
    return true;
}

bool videoMessage::conversate(char* text) {
    // The test of the present mode makes a repeated key change nothing.
    if (orv::isWord(text, "_UP") && !extracting()) {
        kins = 1;
        kouts = 2;
    } else if (orv::isWord(text, "_DWN") && extracting()) {
        kins = 2;
        kouts = 1;
    }
    return false;
}

void videoMessage::helptext(char* out) {
    orv::writeText(out,
                   "videoMessage: builds the values that steer the video objects (scene, movie, image, text, "
                   "effectLayer, effectFilter): a command at the first input and its data at the second, which "
                   "sends (data + 1) * 256 + command. The commands are listed in the help of each video object. "
                   "One value carries a command from 0 to 255 and data from 0 to 65535 (65535 only with command "
                   "0).\nWith PAGE UP it splits videoMessages back into command and data; PAGE DOWN builds them "
                   "again.");
}

void videoMessage::tooltips(char* out, int kind, int port) {
    static const char* const create[2][2] = {{"command (0-256)", "data & generate! (0-65535)"},
                                             {"videoMessage output", nullptr}};
    static const char* const extract[2][2] = {{"videoMessage input", nullptr},
                                              {"command (0-256)", "data (0-65535)"}};
    // Checked before the lookup, as kind and port index the tables. There the first index is 0 for
    // inputs and 1 for outputs, and a null entry is a port this mode lacks.
    if ((kind != PORT_KIN && kind != PORT_KOUT) || port < 0 || port > 1) return;
    const char* t = (extracting() ? extract : create)[kind == PORT_KOUT][port];
    if (t) orv::writeText(out, t);
}
