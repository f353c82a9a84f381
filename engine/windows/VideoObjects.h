// The video bridge and the objects that speak to it.
//
// The bridge is a child program ("java -classpath <CLASSPATH>:<folder>Orvqj.jar
// QJmain") that shows movies, images, texts and effects. It is started on
// the first video command and takes one text line per command, answering
// each with one line. The displayable objects ("scene", "movie", "image",
// "text", "effectLayer", "effectFilter") announce themselves to it and
// forward their videoMessages and file lists; "videoMessage" builds and
// splits the values they take: (data + 1) * 256 + command.
#pragma once
#include "Baseclass.h"

// The longest reply kept; the rest of a longer line is dropped.
constexpr int VIDEO_REPLY_MAX = 1023;
// Room for the longest line an object sends: "setlist <id> " and a whole
// conversate text.
constexpr int VIDEO_COMMAND_SIZE = 2048 + 32;
// The largest videoMessage a float carries exactly: up to 2^24 every whole
// number is a float.
constexpr int VIDEO_MESSAGE_MAX = 16777216;

// Sends the zero-terminated line in `buffer` and leaves the reply line in
// it (`buffer` holds at least VIDEO_REPLY_MAX + 1 bytes). Starts the bridge
// on first use. While there is no bridge to talk to, a "new" line (and,
// after a crash, a "del" line) returns at once with the buffer unchanged;
// other lines throw the bridge's texts. A reply beginning with "_" is
// thrown with a blank in place of the "_". Safe to call from several
// threads: one exchange at a time.
void sendVideoLine(char* buffer);

// "(exit)": a running bridge is sent "exitprepare" and ended. Objects of
// the ended bridge are then silent; a new object starts a new bridge.
void endVideoBridge();

enum class VideoBridgeState { ABSENT, RUNNING, CRASHED, FAILED, ENDED };
VideoBridgeState videoBridgeState();

// How long a reply may take, and the first reply after a start, in
// milliseconds: a bridge that misses the bound has hung and counts as
// crashed (as failed at its start).
extern int videoBridgeReplyMs;
extern int videoBridgeStartMs;

// Tests: ends any bridge and forgets a failed start.
void resetVideoBridge();

// The names whose objects are video objects for wiring ("text" is not).
bool isVideoObjectName(const char* name);

// What one displayable type is: its name, control ports and help.
struct VideoType {
    const char* name;
    unsigned inputs;
    unsigned outputs;
    const char* help;
};

class BaseclassVideo : public Baseclass {
public:
    char commandBuffer[VIDEO_COMMAND_SIZE];
    int videoId = 0;  // the bridge's id for this object; 0 when it never answered

    ~BaseclassVideo() override;
    bool kin(float value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

    // A wire from this object to `other` was made / removed.
    void makeLink(BaseclassVideo* other);
    void delLink(BaseclassVideo* other);

protected:
    // Announces the object to the bridge ("new <type>").
    explicit BaseclassVideo(const VideoType& type);

private:
    const VideoType& type;
    void send(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

namespace video {

class scene : public BaseclassVideo {
public:
    scene();
};
class movie : public BaseclassVideo {
public:
    movie();
};
class image : public BaseclassVideo {
public:
    image();
};
class text : public BaseclassVideo {
public:
    text();
};
class effectLayer : public BaseclassVideo {
public:
    effectLayer();
};
class effectFilter : public BaseclassVideo {
public:
    effectFilter();
};

}  // namespace video

// Builds videoMessages from a command and data (create mode: two inputs,
// the second fires) or splits them (extract mode, after "_UP").
class videoMessage : public Baseclass {
public:
    int command = 0;
    int message = 0;

    videoMessage();
    bool kin(float value, unsigned port) override;
    bool kout(float& value, unsigned port) override;
    bool conversate(char* text) override;
    void helptext(char* out) override;
    void tooltips(char* out, int kind, int port) override;

private:
    bool extracting() const { return kins == 1; }
};
