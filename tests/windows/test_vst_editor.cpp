// A hosted effect's own editor in its window, under a virtual X server the
// test starts: opened by "_effEditOpen", counted while it is open, closed by
// its close box or with the object; without a display the editor thread
// ends at once with one error text; X errors from an editor end nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EngineForm.h"
#include "PluginLoader.h"
#include "TopEngine.h"
#include "VstEditorThread.h"
#include "VstPlugin.h"
#include "WinEngine.h"
#include "vst_test_support.h"
#include "win_test_support.h"

namespace {

std::unique_ptr<VstPlugin> make(const std::string& type) {
    char name[256];
    snprintf(name, sizeof name, "%s", type.c_str());
    Baseclass* b = giveobject_plugin(name, (char*)".");
    VstPlugin* p = dynamic_cast<VstPlugin*>(b);
    EXPECT_NE(p, nullptr) << type;
    if (!p) delalways(b);
    return std::unique_ptr<VstPlugin>(p);
}

void openEditor(VstPlugin& p) {
    char text[2048] = "_effEditOpen";
    EXPECT_FALSE(p.conversate(text));
}

bool editorRunning(VstPlugin& p) { return p.editor && p.editor->running; }

// The control thread's rounds: the object's control output, as the engine
// polls it.
std::string tick(VstPlugin& p) {
    float v;
    return thrown([&] { p.kout(v, 0); });
}

}  // namespace

TEST(VstEditor, WithoutADisplayTheEditorThreadEndsAtOnceWithOneErrorText) {
    std::string old = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", ":65000", 1);  // no server there
    auto p = make("te_editor");
    ASSERT_NE(p, nullptr);
    openEditor(*p);
    EXPECT_TRUE(eventually([&] { return !editorRunning(*p); }));
    EXPECT_EQ(vstEditorWindows.load(), 0);
    EXPECT_EQ(tick(*p),
              "te_editor.so:: the editor window could not be opened: there is no X display (DISPLAY is not set, or its "
              "server does not answer).");
    EXPECT_EQ(tick(*p), "") << "one text";
    EXPECT_EQ(effectLog("te_editor").find("editOpen"), std::string::npos);
    if (old.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", old.c_str(), 1);
}

TEST(VstEditor, AnEffectWithoutEditorOpensNothing) {
    auto p = make("te_gain3");
    ASSERT_NE(p, nullptr);
    openEditor(*p);
    EXPECT_EQ(p->editor, nullptr);
}

TEST(VstEditor, TheWindowOpensWithTheEditorInsideIsCountedAndClosesByItsCloseBox) {
    VirtualDisplay x;
    SKIP_WITHOUT_DISPLAY(x);
    auto p = make("te_editor");
    ASSERT_NE(p, nullptr);
    clearEffectLog("te_editor");
    openEditor(*p);
    Window w = x.waitForWindow(p->displayName);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(eventually([&] { return x.childCount(w) == 1 && x.mapped(w); })) << "the editor's window inside";
    EXPECT_EQ(vstEditorWindows.load(), 1);
    EXPECT_NE(effectLog("te_editor").find("editRect\neditOpen\neditIdle\n"), std::string::npos);

    // Asked again while open: the same window comes to the front.
    openEditor(*p);
    EXPECT_EQ(vstEditorWindows.load(), 1);
    EXPECT_EQ(x.findWindow(p->displayName), w);

    x.closeBox(w);
    EXPECT_TRUE(x.waitUntilGone(p->displayName));
    EXPECT_TRUE(eventually([&] { return !editorRunning(*p) && vstEditorWindows.load() == 0; }));
    EXPECT_NE(effectLog("te_editor").find("editClose\n"), std::string::npos);
    // The next parameter input lets the ended thread go; a new open makes a new one.
    p->kin(0.5f, 0);
    EXPECT_EQ(p->editor, nullptr);
    openEditor(*p);
    EXPECT_NE(x.waitForWindow(p->displayName), 0u);
    EXPECT_EQ(vstEditorWindows.load(), 1);
    x.closeBox(x.findWindow(p->displayName));
    EXPECT_TRUE(eventually([&] { return vstEditorWindows.load() == 0; }));
}

TEST(VstEditor, DeletingTheObjectClosesItsEditorFirst) {
    VirtualDisplay x;
    SKIP_WITHOUT_DISPLAY(x);
    auto p = make("te_editor");
    ASSERT_NE(p, nullptr);
    std::string title = p->displayName;
    openEditor(*p);
    ASSERT_NE(x.waitForWindow(title), 0u);
    void* keep = dlopen(effectPath("te_editor").c_str(), RTLD_NOW | RTLD_NOLOAD);  // for its log
    clearEffectLog("te_editor");
    p.reset();
    EXPECT_EQ(vstEditorWindows.load(), 0);
    std::string log = effectLog("te_editor");
    EXPECT_EQ(log.substr(log.find("editClose")), "editClose\nmains 0\nclose\n") << log;
    dlclose(keep);
    EXPECT_TRUE(x.waitUntilGone(title));
}

// An editor that makes an X protocol error, as some do on a display
// without a window manager: the error is recorded, the program goes on and
// the window still closes cleanly.
TEST(VstEditor, AnXErrorFromAnEditorIsRecordedAndEndsNothing) {
    VirtualDisplay x;
    SKIP_WITHOUT_DISPLAY(x);
    auto p = make("te_xerror");
    ASSERT_NE(p, nullptr);
    unsigned long before = x11ErrorCount();
    openEditor(*p);
    Window w = x.waitForWindow(p->displayName);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(eventually([&] { return x11ErrorCount() > before; }));
    x.closeBox(w);
    EXPECT_TRUE(x.waitUntilGone(p->displayName));
    EXPECT_TRUE(eventually([&] { return vstEditorWindows.load() == 0; }));
    EXPECT_NE(effectLog("te_xerror").find("editClose\n"), std::string::npos);
}

// A real editor (IEM's, made with JUCE, which makes X protocol errors on a
// display without a window manager).
TEST(VstEditor, ARealPluginsEditorOpensAndClosesCleanly) {
    VirtualDisplay x;
    SKIP_WITHOUT_DISPLAY(x);
    if (!haveFile(IEM_TOOLBOX)) GTEST_SKIP() << "iem-plugin-suite-vst is not installed";
    InstalledCopy copy(IEM_TOOLBOX, "iem_toolbox");  // where the loader looks
    {
        auto p = make(copy.type);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->displayName, "IEM - ToolBox");
        EXPECT_EQ(formPluginKind(p.get()), KIND_VSTEDITOR);
        openEditor(*p);
        Window w = x.waitForWindow("IEM - ToolBox");
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(eventually([&] { return x.childCount(w) >= 1; }, 10000)) << "the editor draws inside";
        EXPECT_EQ(vstEditorWindows.load(), 1);
        for (int i = 0; i < 64; i++) tick(*p);  // idle rounds
        x.closeBox(w);
        EXPECT_TRUE(x.waitUntilGone("IEM - ToolBox"));
        EXPECT_TRUE(eventually([&] { return vstEditorWindows.load() == 0; }));
        openEditor(*p);
        ASSERT_NE(x.waitForWindow("IEM - ToolBox"), 0u);
    }  // deleted with its editor open
    EXPECT_EQ(vstEditorWindows.load(), 0);
    EXPECT_TRUE(x.waitUntilGone("IEM - ToolBox"));
}
