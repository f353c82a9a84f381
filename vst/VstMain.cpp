#include "VstMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Factory.h"
#include "GuiLinkThread.h"
#include "PluginLoader.h"
#include "TopEngine.h"
#include "VstEngineEffect.h"
#include "Win32.h"
#include "WinProcess.h"
#include "WinRegistry.h"

FileNameRules readFileNameRules(const char* fileName) {
    FileNameRules r;
    if (!fileName) return r;
    int n = (int)strlen(fileName);
    const char* base = strrchr(fileName, '/');
    base = base ? base + 1 : fileName;
    const char* dot = strrchr(base, '.');
    int ext = dot ? (int)(fileName + n - dot) : 0;
    int before = n - ext - 1;  // the character just before the extension
    if (n > ext + 2 && fileName[before] == 'i') r.instrument = true;
    int at = r.instrument ? before - 1 : before;
    if (n > ext + (r.instrument ? 3 : 2)) {
        char c = fileName[at];
        if (c == '4' || c == '6' || c == '8') r.channels = c - '0';
    }
    return r;
}

bool companionPath(const char* fileName, char* out, int size) {
    if (!fileName || !fileName[0]) return false;
    int n = (int)strlen(fileName);
    // A bare name is made a path in the current folder, so the loader
    // never searches the system's library path for it.
    const char* prefix = strchr(fileName, '/') ? "" : "./";
    int p = (int)strlen(prefix);
    if (n + p + 1 > size) return false;
    memcpy(out, prefix, (size_t)p);
    memcpy(out + p, fileName, (size_t)n + 1);
    out[p + n - 1] = 'c';
    return true;
}

bool getOpenCommand(char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    // Too long a command is refused whole: a cut one would start something else.
    return getRegistryString(HKEY_CLASSES_ROOT, "OrvFile\\shell\\open\\command", nullptr, buffer, (DWORD)size);
}

bool getGuiCommand(char* buffer, int size) {
    if (!getOpenCommand(buffer, size)) return false;
    char* at = strstr(buffer, "\"%1\"");
    if (!at) return false;
    memcpy(at, "VST ", 4);
    return true;
}

namespace {

// Blanks and tabs separate words, double quotes group; a backslash or a
// control character refuses the line, so that no word is read two ways.
bool splitWords(const char* line, std::vector<std::string>& words) {
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (!*p) return !words.empty();
        std::string word;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            unsigned char c = (unsigned char)*p++;
            if (c < 0x20 || c == 0x7f || c == '\\') return false;
            if (c == '"')
                quoted = !quoted;
            else
                word += (char)c;
        }
        if (quoted) return false;
        words.push_back(word);
    }
}

bool executableFile(const std::string& path) {
    struct stat st;
    return path.size() > 1 && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

Process* startEditor(const char* commandLine) {
    std::vector<std::string> words;
    if (!commandLine || !splitWords(commandLine, words) || !executableFile(words[0])) return nullptr;
    // Each word quoted again: the child's argument vector is exactly the
    // words checked here.
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "\"" : " \"") + w + "\"";
    return new Process(line.c_str(), nullptr, nullptr, false, true);
}

namespace {

// The folder of the library's own file, for the companion's own
// create-by-name calls.
void folderOf(const char* fileName, char* out, size_t size) {
    const char* slash = strrchr(fileName, '/');
    size_t n = slash ? (size_t)(slash - fileName) : 0;
    if (!slash || n == 0 || n >= size) {
        snprintf(out, size, "%s", slash ? "/" : ".");
        return;
    }
    memcpy(out, fileName, n);
    out[n] = 0;
}

Baseclass* companionModel(const char* fileName) {
    char path[256];
    if (!companionPath(fileName, path, sizeof path)) return nullptr;
    char folder[256];
    folderOf(fileName, folder, sizeof folder);
    // The built-in factory knows no such name; the loader then takes the
    // library at that path.
    if (Baseclass* b = giveobject(path, folder)) return b;
    snprintf(folderHieronder, sizeof folderHieronder, "%s", folder);
    return dynamicslist.getModelAt(path, givealways_voorHieronder, delalways);
}

}  // namespace

AEffect* makeInstance(audioMasterCallback host, const char* fileName) {
    Baseclass* model = nullptr;
    GuiLinkThread* link = nullptr;
    try {
        if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
        FileNameRules rules = readFileNameRules(fileName);
        model = companionModel(fileName);
        bool embedded = model == nullptr;
        char command[256];
        if (embedded) {
            if (!getGuiCommand(command, sizeof command)) return nullptr;
            model = new TopEngine(true, nullptr);
            model->kin((float)rules.channels, 99);
        }
        link = new GuiLinkThread(model);
        if (embedded) {
            link->process = startEditor(command);
            if (!link->process) throw "VST: the editor's open command is refused.";
            link->start();
        }
        VstEngineEffect* effect = new VstEngineEffect(host, (int32_t)model->kins, model, link, rules.instrument);
        return effect->getAeffect();
    } catch (...) {
        // The thread goes before the model it may be calling into.
        delete link;
        if (model) {
            try {
                delalways(model);
            } catch (...) {
            }
        }
        return nullptr;
    }
}
