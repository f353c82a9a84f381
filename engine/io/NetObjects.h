// Objects that carry patch values over the network (OSC, a web script,
// mail) and the patch side of the editor's chat box.
#pragma once
#include "Baseclass.h"
#include "Containers.h"
#include "Networker.h"

struct NiceData;

// Settings: the web server of HTTParam and mailOrv (ORV_WEB_SERVER,
// default "localhost") and the support address of the mail failure text
// (ORV_SUPPORT_ADDRESS).
const char* defaultWebServer();
const char* supportAddress();

// The line the HTTParam script prints before its "o<k>=<value>" lines.
extern const char* const HTTPARAM_MARKER;

// Sends its inputs as OSC messages and puts received values on its
// outputs; as a Networker it is also the patch's plain TCP/UDP endpoint.
class OSCparam : public Networker, public Baseclass {
public:
    static constexpr int VALUES = 9;
    static constexpr int INBOX = 10000;

    bool autopull = true;
    float values[VALUES] = {0};
    bool changed[VALUES] = {false};
    char inbox[INBOX + 1];
    struct Received {
        float value;
        bool pending;
    } received[VALUES] = {};

    OSCparam();

    bool kin(float value, unsigned input) override;
    bool kout(float& value, unsigned output) override;
    bool isK_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    int walkedTo = 0;  // the head bundle's elements are walked up to here

    void receiveOnce();
    void receiveStream();
    int headBundleLength(int n);
    void consume(int bytes);
    void distribute(const NiceData& d);
};

// Sends its changed inputs to a web script and reads the values back.
class HTTParam : public Baseclass {
public:
    static constexpr int VALUES = 10;
    // Bounds of one exchange, which blocks the control thread.
    static constexpr int EXCHANGE_MS = 10000;
    static constexpr int MAX_HEADER_LINES = 256;

    float values[VALUES] = {0};
    bool changed[VALUES] = {false};
    bool receivedPending[VALUES] = {false};
    float receivedValues[VALUES] = {0};
    Networker net;
    char lineBuffer[1024] = {0};
    char script[128] = "/orv/HTTParam.php";

    HTTParam();

    bool kin(float value, unsigned input) override;
    bool kout(float& value, unsigned output) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    void exchange();
    bool readLineBy(unsigned deadline);
};

// Sends a text typed in the editor to the mail web script.
class mailOrv : public Baseclass {
public:
    Networker* net;
    char lineBuffer[128] = {0};

    mailOrv();
    ~mailOrv() override;

    bool conversate(char* text) override;
    void helptext(char* out) override;
};

// Values to the editor through the feedback ring, values from the editor
// through conversate.
class orvChat : public Baseclass {
public:
    static constexpr int RING = 16;
    static constexpr int OUTPUTS = 9;

    struct Entry {
        float value;
        float output;
    } ring[RING] = {};
    bool polled[OUTPUTS] = {false};
    int ringWrite = 0;
    int ringRead = 0;
    unsigned short objectNumber;
    StringTokenizer tokenizer;

    explicit orvChat(unsigned short number);

    bool kin(float value, unsigned input) override;
    bool kout(float& value, unsigned output) override;
    bool isK_Osc() override { return true; }
    bool conversate(char* text) override;
    void helptext(char* out) override;
};

// Maker for the engine-bound name table, given the object's number.
Baseclass* newOrvChat(int number);
