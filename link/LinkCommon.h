// What the two link libraries and OrvDistr share: the start arguments, one
// reply line read against a deadline, and the parsing of replies.
#pragma once
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvlink {

// OrvDistr is started with this word as both of its arguments: it then
// knows that it serves a link library on its standard streams.
constexpr const char* START_WORD = "orvlinkchild";
// The command and reply buffer of the protocol.
constexpr int BUFFER = 2048;
// A reply that takes longer means the child has stopped serving.
constexpr int REPLY_TIMEOUT_MS = 10000;

// A float on the protocol: the signed decimal of its 32-bit pattern.
inline int32_t floatBits(float value) {
    int32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Composes a command into a protocol buffer; `tooLong` is thrown when it
// does not fit, so that a cut command is never sent.
template <class... Args>
void compose(char (&buffer)[BUFFER], const char* tooLong, const char* format, Args... args) {
    int n = snprintf(buffer, BUFFER, format, args...);
    if (n < 0 || n >= BUFFER) throw tooLong;
}

// A reply that begins with "_" is an error: its text, without the "_" and
// the closing line feed, is thrown. The text lives in the reply buffer.
inline void throwErrorReply(char* reply) {
    if (reply[0] != '_') return;
    size_t n = strlen(reply);
    if (n > 0 && reply[n - 1] == '\n') reply[--n] = 0;
    if (n > 0 && reply[n - 1] == '\r') reply[--n] = 0;
    throw (const char*)reply + 1;
}

// One command stays one line.
inline void flattenLines(char* text) {
    for (; *text; text++)
        if (*text == '\n') *text = ' ';
}

// Drops the line feed (and a carriage return before it) that ends a reply.
inline void chopLine(char* text) {
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[--n] = 0;
    if (n > 0 && text[n - 1] == '\r') text[--n] = 0;
}

// A decimal number that fills the text (blanks and one line feed may
// follow), or false.
inline bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\r' || *end == '\n') end++;
    return *end == 0;
}

// The object number of an "ok:<n>" reply to "_newobj="; false when the
// reply is not of that form.
inline bool newObjectNumber(const char* reply, long& number) {
    return strncmp(reply, "ok:", 3) == 0 && parseNumber(reply + 3, number);
}

// A "_geterror" reply is "<text>,<object number>". Cuts the text at its last
// comma and gives the number; -1 for an empty list (a reply shorter than 2
// characters), an error reply, or no number after a last comma.
inline long splitErrorReply(char* reply) {
    if (strlen(reply) < 2 || reply[0] == '_') return -1;
    char* comma = strrchr(reply, ',');
    long number;
    if (!comma || !parseNumber(comma + 1, number) || number < 0) return -1;
    *comma = 0;
    return number;
}

// The two link engines share these exchanges; `Engine` has a commandText
// buffer, compose(format, ...), exchange() (throws "_" replies) and
// conversate(buffer).
struct ObjectLimit {
    long count;             // object numbers from 0 to count - 1
    const char* noNumber;   // thrown when the reply carries no number
    const char* tooMany;    // thrown for a number beyond the limit
};

// Asks the child for a new object: its number, or -1 when the description
// made none (a name beginning "nr" sets the rate). A number beyond the
// limit is refused, and the object deleted in the child again.
template <class Engine>
long newObjectIn(Engine& engine, const char* description, const ObjectLimit& limit) {
    engine.compose("_newobj=%s", description);
    engine.exchange();
    long n;
    if (!newObjectNumber(engine.commandText, n)) throw limit.noNumber;
    if (n < 0) return -1;
    if (n >= limit.count) {
        engine.compose("_delobj=%i", (int)n);
        engine.conversate(engine.commandText);
        throw limit.tooMany;
    }
    return n;
}

// Runs "_geterror": the object number of the oldest error, its text left in
// commandText, or -1 when there is none within `count` objects.
template <class Engine>
long errorIn(Engine& engine, long count) {
    engine.compose("_geterror");
    engine.conversate(engine.commandText);
    long n = splitErrorReply(engine.commandText);
    return n < count ? n : -1;
}

// Copies an error text into an error record's 128 characters.
inline void copyErrorText(char* out, const char* text) {
    size_t n = strnlen(text, 127);
    memcpy(out, text, n);
    out[n] = 0;
}

// Reads replies line by line from a child's output. The read primitive is
// the caller's: readSome(buffer, max, msLeft) gives the bytes read (> 0),
// 0 at the end of the stream or on an error, -1 when nothing came in time.
class ReplyLines {
public:
    enum { LOST = 0, LATE = -1 };

    // One line into `out` (`size` bytes): at most size - 1 characters with
    // its line feed, then a zero; the rest of a longer line is dropped up to
    // its line feed. The length, LOST when the stream ended first, LATE when
    // the line did not end within `timeoutMs`.
    template <class ReadSome>
    int readLine(char* out, int size, int timeoutMs, ReadSome readSome) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int len = 0;
        for (;;) {
            int used = 0;
            while (used < have) {
                char c = pending[used++];
                if (len < size - 1) out[len++] = c;
                if (c == '\n') {
                    memmove(pending, pending + used, (size_t)(have - used));
                    have -= used;
                    out[len] = 0;
                    return len;
                }
            }
            have = 0;
            long msLeft =
                (long)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (msLeft <= 0) return LATE;
            int n = readSome(pending, (int)sizeof pending, (int)msLeft);
            if (n < 0) return LATE;
            if (n == 0) return LOST;
            have = n;
        }
    }

private:
    char pending[BUFFER];
    int have = 0;
};

}  // namespace orvlink
