// What the plug-in entry decides for each instance: its channel count and
// role from the library's own file name, its model (a companion library
// beside it, or an embedded engine with the editor started beside it),
// and the effect the host gets.
#pragma once
#include "Vst2.h"

class Process;

struct FileNameRules {
    int channels = 2;
    bool instrument = false;
};

// The character before the extension (before a final "i" for an
// instrument) gives 4, 6 or 8 channels, any other 2; the extension is the
// text from the last dot of the file's own name.
FileNameRules readFileNameRules(const char* fileName);

// The file name with its last character replaced by "c"; false when there
// is none or it does not fit.
bool companionPath(const char* fileName, char* out, int size);

// The default value of HKEY_CLASSES_ROOT\OrvFile\shell\open\command.
bool getOpenCommand(char* buffer, int size);
// The open command with its first quoted "%1" overwritten by "VST ".
bool getGuiCommand(char* buffer, int size);

// Starts the editor from its command line without a shell: the line is
// split into words, each checked, the program must be an absolute path to
// an executable file. Null when refused; the Process texts are thrown
// when the child cannot be made.
Process* startEditor(const char* commandLine);

// One instance for `host`, as the entry makes it for the library whose
// file name is `fileName`; null when none can be made. Never throws.
AEffect* makeInstance(audioMasterCallback host, const char* fileName);
