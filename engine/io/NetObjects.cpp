#include "NetObjects.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "OSC.h"
#include "ObjectHelpers.h"
#include "Sockets.h"
#include "Widgets.h"

using orv::isWord;
using orv::writeText;

const char* const HTTPARAM_MARKER = "orv:HTTParam";

static const char* setting(const char* name, const char* fallback, size_t limit) {
    const char* v = getenv(name);
    return v && v[0] && strlen(v) < limit ? v : fallback;
}

const char* defaultWebServer() { return setting("ORV_WEB_SERVER", "localhost", sizeof Networker::host); }
const char* supportAddress() { return setting("ORV_SUPPORT_ADDRESS", "helpdesk@localhost", 128); }

namespace {

const char* const CLIENT_STARTED = "TCP:: successfully created a client.";
const char* const AGENT_AND_REST[] = {
    " HTTP/1.1\n",
    "User-Agent: Mozilla/3.0 (compatible; Orv)\n",
    "Host: unknown\nAccept: text/html,*/*\n",
    "Accept-Encoding: identity\n\n",
};

// "_UP" and "_DWN": inputs and outputs one more or one less.
bool changeForm(Baseclass* b, const char* text, unsigned fewestToShrink) {
    if (isWord(text, "_UP")) {
        if (b->kins < 9) orv::setPorts(b, 0, 0, b->kins + 1, b->kouts + 1);
        return true;
    }
    if (isWord(text, "_DWN")) {
        if (b->kins >= fewestToShrink && b->kouts > 0) orv::setPorts(b, 0, 0, b->kins - 1, b->kouts - 1);
        return true;
    }
    return false;
}

// Value inputs, the last input that acts, numbered outputs.
void valueTooltips(const Baseclass* b, char* out, int kind, int port, const char* last) {
    if (port < 0) return;
    if (kind == PORT_KIN && (unsigned)port + 1 == b->kins) writeText(out, last);
    else if (kind == PORT_KIN && (unsigned)port < b->kins) snprintf(out, 2048, "input nr %i", port);
    else if (kind == PORT_KOUT && (unsigned)port < b->kouts) snprintf(out, 2048, "output nr %i", port);
}

void sendText(Networker& net, const char* text) { net.write((void*)text, (long)strlen(text)); }

void sendRequestEnd(Networker& net) {
    for (const char* piece : AGENT_AND_REST) sendText(net, piece);
}

// Starts a TCP client; any other outcome is the caller's failure text.
void connectClient(Networker& net, const char* failure) {
    try {
        net.go(true);
    } catch (const char* t) {
        if (t && strcmp(t, CLIENT_STARTED) == 0) return;
    }
    throw failure;
}

}  // namespace

// OSCparam

OSCparam::OSCparam() {
    orv::setPorts(this, 0, 0, 2, 1);
    inbox[INBOX] = 0;
}

bool OSCparam::kin(float value, unsigned input) {
    if (input + 1 < kins) {
        if (input < (unsigned)VALUES) {
            values[input] = value;
            changed[input] = true;
        }
        return false;
    }
    char storage[INBOX];
    OSCbuf_struct b;
    OSC_initBuffer(&b, sizeof storage, storage);
    OSC_openBundle(&b, OSCTT_Immediately());
    bool any = false;
    for (int k = 0; k < VALUES; k++) {
        if (!changed[k]) continue;
        OSC_writeAddress(&b, "/orv/param");
        OSC_writeIntArg(&b, k);
        OSC_writeFloatArg(&b, values[k]);
        changed[k] = false;
        any = true;
    }
    if (!any) return false;
    OSC_closeAllBundles(&b);
    write(OSC_getPacket(&b), OSC_packetSize(&b));
    return false;
}

bool OSCparam::kout(float& value, unsigned output) {
    if (!autopull || output >= (unsigned)VALUES) return false;
    if (received[output].pending) {
        value = received[output].value;
        received[output].pending = false;
        return true;
    }
    if (!tcp && !udp) return false;
    receiveOnce();
    return false;
}

namespace {
// One parse of the first `size` bytes; null when they are no packet.
std::unique_ptr<NiceData> tryParse(const char* data, int size) {
    std::unique_ptr<NiceData> d(new NiceData);
    try {
        NiceParser(data, size, d.get());
    } catch (const char*) {
        return nullptr;
    }
    return d;
}
}  // namespace

namespace {
const char BUNDLE_START[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

// The first place at or after `from` where a bundle can begin: a whole
// "#bundle" and its zero, or its first bytes at the end of the data; n
// when there is none.
int nextBundleStart(const char* data, int from, int n) {
    for (int i = from; i < n; i++) {
        const char* hash = (const char*)memchr(data + i, '#', (size_t)(n - i));
        if (!hash) break;
        i = (int)(hash - data);
        if (memcmp(hash, BUNDLE_START, (size_t)std::min(8, n - i)) == 0) return i;
    }
    return n;
}
}  // namespace

// The length of the bundle at the head of the stream, which has no length
// prefix: it ends after its last element, where the next four bytes can be
// no element size (the next bundle, or stray bytes), or with the data. 0
// while it is still arriving, -1 when it cannot fit in the inbox. The walk
// goes on where the last call left it.
int OSCparam::headBundleLength(int n) {
    if (n < 16) return 0;
    int pos = std::max(walkedTo, 16);
    for (;;) {
        walkedTo = pos;
        if (pos == n) return n;
        if (n - pos < 4) return pos + 4 > INBOX ? pos : 0;
        int32_t size = (int32_t)OSC_wordAt(inbox + pos);
        if (size < 0 || size % 4 != 0) return pos;
        if (size > n - pos - 4) return size > INBOX - pos - 4 ? -1 : 0;
        pos += 4 + size;
    }
}

void OSCparam::consume(int bytes) {
    walkedTo = 0;
    if (bytes > 0) read(inbox, bytes);
}

// Each byte of the stream is looked at a bounded number of times, however
// long it waits: a bundle is parsed once it is whole, bytes before a bundle
// start are dropped (they can carry no value), and so is a bundle that does
// not parse, up to the next bundle start.
void OSCparam::receiveStream() {
    int n = peek(inbox, INBOX);
    if (n < 2) return;
    if (int start = nextBundleStart(inbox, 0, n)) {
        consume(start);
        n = peek(inbox, INBOX);
    }
    int length = headBundleLength(n);
    if (length == 0) return;
    std::unique_ptr<NiceData> d = length > 0 ? tryParse(inbox, length) : nullptr;
    if (!d) {
        consume(nextBundleStart(inbox, 1, n));
        return;
    }
    // Consumed first, so a packet that fails below is not read again.
    consume(length);
    distribute(*d);
}

void OSCparam::receiveOnce() {
    if (!udpMode) {
        receiveStream();
        return;
    }
    int n = read(inbox, INBOX);
    if (n <= 0) return;
    std::unique_ptr<NiceData> d = tryParse(inbox, n);
    if (d) distribute(*d);
}

void OSCparam::distribute(const NiceData& d) {
    for (int a = 0; d.hasValue(a); a++) {
        if (d.argTypes[a] != OSC_ARG_ELEMENT) continue;
        const NiceData& e = *d.argValues[a].element;
        if (e.argCount < 1) throw "NiceParser:: getArgumentType(): this argument number is too high.";
        if (e.argTypes[0] != OSC_ARG_INT) continue;
        if (e.argCount < 2) throw "NiceParser:: getArgumentType(): this argument number is too high.";
        int k = e.argValues[0].i;
        if (k < 0 || k >= VALUES) continue;
        // An untyped 0.0 reads as the integer 0: an integer value counts as its number.
        if (e.argTypes[1] == OSC_ARG_FLOAT) received[k].value = e.argValues[1].f;
        else if (e.argTypes[1] == OSC_ARG_INT) received[k].value = (float)e.argValues[1].i;
        else continue;
        received[k].pending = true;
    }
}

bool OSCparam::conversate(char* text) {
    if (!text) return false;
    if (changeForm(this, text, 2)) return false;
    if (isWord(text, "_noautopull")) {
        autopull = false;
        return false;
    }
    walkedTo = 0;  // the stream may be another one, or read, after this
    return Networker::conversate(text);
}

void OSCparam::helptext(char* out) {
    writeText(out,
              "OSCparam: sends and receives parameters on a network through the OpenSoundControl protocol with "
              "TCP or UDP.\nA value on the last input sends the values that changed on the other inputs, each as "
              "an OSC message \"/orv/param\" with the input number and the value; received values come out at the "
              "output of their number. OSC messages for OSCparam should be incapsulated in a bundle and formatted "
              "as an address, an integer port 0 to 9 and a float value.\nSet it up with '_mode Client' or "
              "'_mode Server', '_prot TCP' or '_prot UDP', '_host <name>' and '_port <number>'. standAlone: it is "
              "also a plain TCP or UDP client or server. Simply send '_go' to start the transmission or '_stop' to "
              "stop it. Typed text is sent as it is ('_sets <n>' sets how many bytes), '_get' shows what was "
              "received and '_gets' how many bytes.\nOSCparam does automatic pulling, disable this with "
              "'_noautopull' before you use OSCparam as a networker. PAGE_UP and PAGE_DWN change the number of "
              "inputs and outputs.");
}

void OSCparam::tooltips(char* out, int kind, int port) { valueTooltips(this, out, kind, port, "send!"); }

// HTTParam

HTTParam::HTTParam() {
    orv::setPorts(this, 0, 0, 2, 1);
    net.port = 80;
    snprintf(net.host, sizeof net.host, "%s", defaultWebServer());
}

bool HTTParam::kin(float value, unsigned input) {
    if (input + 1 < kins) {
        if (input < (unsigned)VALUES) {
            values[input] = value;
            changed[input] = true;
        }
        return false;
    }
    connectClient(net, "HTTParam: could not create a connection.");
    try {
        exchange();
    } catch (const char*) {
        net.stop();
        throw "HTTParam:: could not communicate with the server.";
    }
    net.stop();
    return true;
}

// One line within the exchange's time; false when none came.
bool HTTParam::readLineBy(unsigned deadline) {
    int left = (int)(deadline - timeGetTime());
    if (left <= 0) return false;
    net.lineTimeoutMs = left;
    return net.readLine(lineBuffer, sizeof lineBuffer) >= 0;
}

void HTTParam::exchange() {
    sendText(net, "GET ");
    sendText(net, script);
    char query[2048];
    int used = 0;
    for (int k = 0; k < VALUES; k++) {
        if (!changed[k]) continue;
        if (used == 0) query[used++] = '?';
        int w = snprintf(query + used, sizeof query - (size_t)used, "i%i=%f&", k, values[k]);
        if (w > 0) used = used + w < (int)sizeof query ? used + w : (int)sizeof query - 1;
        changed[k] = false;
    }
    if (used > 0) net.write(query, used);
    sendRequestEnd(net);

    const char* const LOST = "HTTParam: no reply from the server.";
    const unsigned deadline = timeGetTime() + (unsigned)EXCHANGE_MS;
    for (int lines = 0;; lines++) {
        if (lines >= MAX_HEADER_LINES || !readLineBy(deadline)) throw LOST;
        if (strcmp(lineBuffer, HTTPARAM_MARKER) == 0) break;
    }
    for (int lines = 0; lines < 12; lines++) {
        if (!readLineBy(deadline)) throw LOST;
        if (strcmp(lineBuffer, "end") == 0) break;
        if (lineBuffer[0] != 'o') continue;
        // "o<k>=<value>": the value starts at the fourth character.
        errno = 0;
        char* after = nullptr;
        long k = strtol(lineBuffer + 1, &after, 10);
        if (after == lineBuffer + 1 || errno != 0 || k < 0 || k >= VALUES || strlen(lineBuffer) <= 3) continue;
        receivedValues[k] = (float)atof(lineBuffer + 3);
        receivedPending[k] = true;
    }
}

bool HTTParam::kout(float& value, unsigned output) {
    if (output >= (unsigned)VALUES || !receivedPending[output]) return false;
    value = receivedValues[output];
    receivedPending[output] = false;
    return true;
}

bool HTTParam::conversate(char* text) {
    if (!text) return false;
    if (strncmp(text, "http", 4) == 0) {
        const char* const INVALID = "HTTParam:: this is not a valid address.";
        size_t n = strlen(text);
        const char* slash = n > 8 ? strchr(text + 8, '/') : nullptr;
        if (!slash) throw INVALID;
        size_t hostLength = (size_t)(slash - (text + 7));
        // The address becomes the request line and the Host: keep it whole.
        for (const char* p = text + 7; *p; p++)
            if ((unsigned char)*p <= ' ' || (unsigned char)*p == 0x7f) throw INVALID;
        if (hostLength >= sizeof net.host || strlen(slash) >= sizeof script) throw INVALID;
        memcpy(net.host, text + 7, hostLength);
        net.host[hostLength] = 0;
        snprintf(script, sizeof script, "%s", slash);
        return false;
    }
    changeForm(this, text, 3);
    return false;
}

void HTTParam::helptext(char* out) {
    writeText(out,
              "HTTParam: a value on the last input sends the values that changed on the other inputs to a web "
              "script in one HTTP request, and the values in the script's reply come out at the outputs of their "
              "number.\nThe communication is one-way: the web server cannot contact Orv, it only answers. Type "
              "the script's address (http://host/path) to use another script. PAGE_UP and PAGE_DWN change the "
              "number of inputs and outputs.");
}

void HTTParam::tooltips(char* out, int kind, int port) {
    valueTooltips(this, out, kind, port, "communicate with the server");
}

// mailOrv

mailOrv::mailOrv() : net(new Networker) {
    net->port = 80;
    snprintf(net->host, sizeof net->host, "%s", defaultWebServer());
}

mailOrv::~mailOrv() { delete net; }

bool mailOrv::conversate(char* text) {
    if (!text) return false;
    for (char* p = text; *p; p++) {
        if (*p == '\n' || *p == '\r') *p = '~';
        else if (*p == ' ') *p = '_';
    }
    connectClient(*net, "mailOrv: could not create a connection.");
    // What is left that would break the request line or the query travels
    // percent-encoded; the script reads the same text back.
    static const char HEX[] = "0123456789ABCDEF";
    char encoded[3 * 2048 + 1];
    size_t used = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p && used + 3 < sizeof encoded; p++) {
        if (*p <= ' ' || *p >= 0x7f || *p == '%' || *p == '&' || *p == '#' || *p == '+') {
            encoded[used++] = '%';
            encoded[used++] = HEX[*p >> 4];
            encoded[used++] = HEX[*p & 15];
        } else {
            encoded[used++] = (char)*p;
        }
    }
    encoded[used] = 0;
    try {
        sendText(*net, "GET /orv/mailOrv.php?ms='");
        sendText(*net, encoded);
        sendText(*net, "'");
        sendRequestEnd(*net);
        net->stop();
    } catch (const char*) {
        net->stop();
        throw orv::formatText("mailOrv: there is a networkproblem, please mail to %s", supportAddress());
    }
    return false;
}

void mailOrv::helptext(char* out) {
    writeText(out,
              "mailOrv: type a text and it is sent as an e-mail to the helpdesk (through the mail script of the "
              "web server).");
}

// orvChat

orvChat::orvChat(unsigned short number) : objectNumber(number), tokenizer(nullptr, ' ') {
    orv::setPorts(this, 0, 0, 1, 1);
}

bool orvChat::kin(float value, unsigned input) {
    DummyGUI::setFeedBackTwo(objectNumber, value, input);
    return false;
}

namespace {
// A number of the protocol: the decimal integer of a float's bits.
bool bitsToken(const char* s, float& out) {
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (end == s || errno != 0) return false;
    uint32_t bits = (uint32_t)v;
    memcpy(&out, &bits, sizeof out);
    return true;
}
}  // namespace

bool orvChat::conversate(char* text) {
    if (!text) return false;
    if (text[0] == '_') {
        changeForm(this, text, 2);
        return false;
    }
    tokenizer.reset(text);
    int a = tokenizer.nextToken();
    int b = tokenizer.nextToken();
    Entry e;
    if (a < 0 || b < 0 || !bitsToken(tokenizer.text + a, e.value) || !bitsToken(tokenizer.text + b, e.output))
        return false;
    ring[ringWrite] = e;
    // An output that was never polled (or is no output) drops the value;
    // so does a full ring, which would otherwise read as empty.
    const bool known = e.output >= 0.0f && e.output < (float)OUTPUTS && e.output == (float)(int)e.output;
    const int next = (ringWrite + 1) % RING;
    if (known && polled[(int)e.output] && next != ringRead) ringWrite = next;
    return false;
}

bool orvChat::kout(float& value, unsigned output) {
    if (output < (unsigned)OUTPUTS) polled[output] = true;
    if (ringRead == ringWrite) return false;
    const Entry& e = ring[ringRead];
    if (e.output != (float)output) return false;
    value = e.value;
    ringRead = (ringRead + 1) % RING;
    return true;
}

void orvChat::helptext(char* out) {
    writeText(out,
              "orvChat: a simple chatbox and a powerfull low-level exchange facility. The information that goes "
              "in a certain input, comes out at the same output number on the other side of the chat.\nPAGE_UP "
              "and PAGE_DWN change the number of inputs and outputs.");
}

Baseclass* newOrvChat(int number) { return new orvChat((unsigned short)number); }
