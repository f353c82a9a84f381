// OrvStart: checks that a Java runtime of version 1.5 or later answers,
// then starts the editor's archive that lies beside this program (or in
// its "program" subfolder) under this program's own base name, passing
// this program's arguments on.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "OrvStartCore.h"
#include "WinProcess.h"

namespace {

// What `java -version` writes on its standard error, read until the quoted
// version is complete, the output ends or the buffer is full.
std::string readJavaVersion() {
    char text[orvstart::VERSION_TEXT_SIZE];
    DWORD got = 0;
    try {
        // Detached, and not ended when released: the runtime ends by itself.
        Process java(orvstart::JAVA_RUNTIME, "-version", nullptr, false, false);
        while (got < sizeof text - 1) {
            DWORD n = 0;
            if (!ReadFile(java.childStderr, text + got, sizeof text - 1 - got, &n, nullptr) || n == 0) break;
            got += n;
            text[got] = 0;
            const char* quote = std::strchr(text, '"');
            if (quote && std::strchr(quote + 1, '"')) break;
        }
    } catch (...) {
        return "";
    }
    return std::string(text, got);
}

// The path this program was started by; one found on the PATH is taken
// from the system.
std::string programPath(const char* argv0) {
    if (argv0 && std::strchr(argv0, '/')) return argv0;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return argv0 ? argv0 : "OrvStart";
    return std::string(self, n);
}

}  // namespace

int main(int argc, char** argv) {
    std::string versionText = readJavaVersion();
    std::vector<std::string> own(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The full command line as the system would give it: the program path
    // in double quotes, then the program's own command line.
    std::string full = "\"";
    full.append(programPath(argc > 0 ? argv[0] : nullptr)).push_back('"');
    for (const std::string& a : own) full.append(" ").append(a);
    return orvstart::startEditor(versionText, full, own);
}
