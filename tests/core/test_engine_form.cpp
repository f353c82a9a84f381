// The Mac engine form's side of the form seam: the Windows additions are
// unknown names here, and it answers no command in a form of its own.
#include <gtest/gtest.h>

#include "EngineForm.h"
#include "TopEngine.h"

namespace {

TEST(MacForm, TheWindowsAdditionsAreUnknownNamesInTheMacFactory) {
    EXPECT_EQ(formFactoryRowCount, 0);
    for (const char* name : {"midiToDisk", "midiFromDisk", "joystick", "cd", "serialPort", "application",
                             "videoMessage", "scene", "movie", "image", "text", "effectLayer", "effectFilter",
                             "lightport", "color2ledpar"})
        EXPECT_EQ(giveobject(name, nullptr), nullptr) << name;
}

TEST(MacForm, VstdirHasNothingToLookUp) {
    TopEngine e(false, nullptr);
    char buffer[2048] = "_vstdir";
    e.conversate(buffer);
    EXPECT_STREQ(buffer, "_");
}

}  // namespace
