// OrvStart's pieces: where the editor's archive lies, whether the Java
// runtime is recent enough, the one message box of a failed start, and
// starting a program by an argument vector (no shell, no quoting).
#pragma once
#include <string>
#include <vector>

namespace orvstart {

constexpr const char* JAVA_DOWNLOAD_PAGE = "https://www.java.com/download/";
// The runtime asked for its version, and its launcher that runs the
// editor (this platform has no separate windowed launcher).
constexpr const char* JAVA_RUNTIME = "java";
constexpr const char* EDITOR_LAUNCHER = "java";
// The program that opens a web page on this platform.
constexpr const char* PAGE_OPENER = "xdg-open";
constexpr int VERSION_TEXT_SIZE = 256;

// From the full command line (the program path in double quotes, then the
// program's own command line) and the program's own command line: `folder`
// is the program path up to its last "/", ":" or "\" (from the second
// character on when the first is a double quote), `name` the file name
// after it without its extension.
void splitModulePath(std::string& name, const std::string& fullCommandLine, const std::string& commandLine,
                     std::string& folder);

enum class JavaVersion { Accepted, Unreadable, TooOld };
// What `java -version` printed: a number after the first double quote,
// 1.5 or later.
JavaVersion checkJavaVersion(const char* text);

// The archive "<folder>/<name>.jar", else "<folder>/program/<name>.jar"
// (then `folder` gains "/program"); false when neither can be opened.
bool findArchive(std::string& folder, const std::string& name);

// Starts `argv` (argv[0] searched on the PATH) in `workingFolder`, without
// waiting for it; false when it cannot be started.
bool startProgram(const std::vector<std::string>& argv, const std::string& workingFolder, int* pid = nullptr);

// The message box "Startup problem" with `message`, or with the default
// text when it is null; then, when asked, the download page is opened.
// Returns 0, the program's exit code.
int showStartupProblem(const char* message, bool openDownloadPage);

// The whole start: version check through `versionText` (what the runtime
// printed, empty when it could not be run), archive, editor.
int startEditor(const std::string& versionText, const std::string& fullCommandLine,
                const std::vector<std::string>& ownArguments);

}  // namespace orvstart
