// The link thread between a running editor and a model: commands without
// their line ends, replies with exactly one line feed, the end of the
// editor, and the host's audio running beside the editor's commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GuiLinkThread.h"
#include "TopEngine.h"
#include "VstEngineEffect.h"
#include "VstMain.h"
#include "VstTestSupport.h"

namespace {

// Answers "lf" with a reply that ends in a line feed, "quiet" with none
// (the command is echoed), "throw" by throwing.
struct Talker : Baseclass {
    std::vector<std::string> heard;
    bool conversate(char* text) override {
        heard.push_back(text);
        if (strcmp(text, "lf") == 0) strcpy(text, "line\n");
        if (strcmp(text, "throw") == 0) throw "Talker:: no";
        return true;
    }
};

std::vector<std::string> replies(const std::string& transcript) {
    std::vector<std::string> lines;
    std::stringstream s(transcript);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

struct Editor {
    TempFolder dir;
    std::string script = dir / "script", transcript = dir / "transcript";
    explicit Editor(const std::string& commands) { writeFile(script, commands); }
    Process* start() {
        return startEditor(("\"" + std::string(ORV_FAKE_EDITOR) + "\" VST " + script + " " + transcript).c_str());
    }
};

bool waitUntil(const std::function<bool()>& done, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(GuiLinkThread, CommandsLoseTheirLineEndsAndRepliesGetOneLineFeed) {
    Editor editor("_open\nlf\nquiet\nthrow\n\n");
    Talker model;
    auto link = std::make_unique<GuiLinkThread>(&model);
    link->process = editor.start();
    ASSERT_NE(link->process, nullptr);
    link->start();
    std::vector<std::string> r = replies(waitForText(editor.transcript, "DONE"));
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[1], "_open\\n");        // echoed, with the line feed added
    EXPECT_EQ(r[2], "line\\n");         // already ended: no second line feed
    EXPECT_EQ(r[3], "quiet\\n");
    EXPECT_EQ(r[4], "_Talker:: no\\n");  // a thrown text is the reply, the thread goes on
    EXPECT_EQ(r[5], "\\n");              // an empty line still gets its reply
    EXPECT_TRUE(link->running);
    link.reset();  // ends the editor, then the thread
    EXPECT_EQ(model.heard, (std::vector<std::string>{"_open", "lf", "quiet", "throw", ""}));
}

TEST(GuiLinkThread, EditorThatEndsEndsTheThread) {
    Editor editor("lf\n(quit)\n");
    Talker model;
    GuiLinkThread link(&model);
    link.process = editor.start();
    ASSERT_NE(link.process, nullptr);
    link.start();
    EXPECT_TRUE(waitUntil([&] { return !link.running; }));
    EXPECT_EQ(model.heard, (std::vector<std::string>{"lf"}));
}

TEST(GuiLinkThread, OneReadOfSeveralLinesIsSeveralCommands) {
    Talker model;
    GuiLinkThread link(&model);  // no editor: replies go nowhere
    char buffer[GuiLinkThread::COMMAND_SIZE + 2];
    const char text[] = "a\r\nb\nc";
    memcpy(buffer, text, sizeof text - 1);
    EXPECT_TRUE(link.handleRead(buffer, (int)sizeof text - 1));
    EXPECT_EQ(model.heard, (std::vector<std::string>{"a", "b", "c"}));
    // A full read without a line end goes on in the next read: here a
    // command too long for the engine, discarded whole, never cut in two.
    memset(buffer, 'x', GuiLinkThread::COMMAND_SIZE);
    model.heard.clear();
    EXPECT_TRUE(link.handleRead(buffer, GuiLinkThread::COMMAND_SIZE));
    buffer[0] = 'y';
    EXPECT_TRUE(link.handleRead(buffer, 1));
    buffer[0] = 'z';
    EXPECT_TRUE(link.handleRead(buffer, 1));
    EXPECT_EQ(model.heard, (std::vector<std::string>{"z"}));
    // The longest command with its line end across two reads is one command.
    memset(buffer, 'w', GuiLinkThread::COMMAND_SIZE - 1);
    buffer[GuiLinkThread::COMMAND_SIZE - 1] = '\r';
    model.heard.clear();
    EXPECT_TRUE(link.handleRead(buffer, GuiLinkThread::COMMAND_SIZE));
    buffer[0] = '\n';
    EXPECT_TRUE(link.handleRead(buffer, 1));
    EXPECT_EQ(model.heard, (std::vector<std::string>{std::string(GuiLinkThread::COMMAND_SIZE - 1, 'w')}));
}

// The editor builds and tears down objects while the host's audio thread
// runs blocks: both go through the one lock.
TEST(GuiLinkThread, HostAudioAndEditorCommandsConcurrently) {
    std::string commands = "_newobj=audioIn\n_newobj=audioOut\n_newwire=0,30,1,10\n_newwire=0,31,1,11\n_open\n";
    for (int i = 0; i < 40; i++) commands += "_newobj=oscil\n_delobj=2\n";
    Editor editor(commands);
    TopEngine* engine = new TopEngine(true, nullptr);
    GuiLinkThread* link = new GuiLinkThread(engine);
    link->process = editor.start();
    ASSERT_NE(link->process, nullptr);
    link->start();
    auto host = [](AEffect*, int32_t request, int32_t, intptr_t, void*, float) -> intptr_t {
        return request == audioMasterVersion ? 2400 : 0;
    };
    VstEngineEffect* effect = new VstEngineEffect(host, 8, engine, link, false);
    AEffect* e = effect->getAeffect();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> l(128, 0.5f), r(128, 0.5f), ol(128), orr(128);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        while (!done) {
            e->processReplacing(e, in, out, 128);
            e->setParameter(e, 1, 0.25f);
        }
    });
    std::string t = waitForText(editor.transcript, "DONE", 60);
    done = true;
    audio.join();
    EXPECT_NE(t.find("DONE"), std::string::npos);
    EXPECT_EQ(t.find("_"), std::string::npos) << t;  // no refusal among the replies
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}
