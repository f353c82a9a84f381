/*
 * Turns the output of a version query and a command line into a running Java editor, or into a
 * message on standard error. startEditor drives the steps in order: the version text is judged,
 * the program path is split into folder and name, the archive is looked for, and only then is the
 * launcher spawned. Each failed step ends in showStartupProblem, whose 0 becomes the result, so a
 * caller can't tell failure from success by it.
 */
#include "OrvStartCore.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvstart {

namespace {

bool canOpen(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The opener hands the page to a browser and ends; it is not waited for
// longer than this.
constexpr int OPENER_WAIT_MS = 5000;

// Polls every 10 ms, because waitpid has no timeout of its own. An opener still running at the
// deadline is left running, and one that can't be started is ignored.
void openPage(const char* address) {
    int pid = -1;
    if (!startProgram({PAGE_OPENER, address}, ".", &pid)) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OPENER_WAIT_MS);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void splitModulePath(std::string& name, const std::string& fullCommandLine, const std::string& commandLine,
                     std::string& folder) {
    std::string path = fullCommandLine;
    // Only the length of commandLine counts; its text is not compared. With "/opt/ed/Orv.x" in
    // quotes followed by a b, 3 characters go, then the blank and closing quote, and the result is
    // folder /opt/ed and name Orv.
    path.resize(path.size() > commandLine.size() ? path.size() - commandLine.size() : 0);
    while (!path.empty() && (path.back() == '"' || path.back() == ' ')) path.pop_back();
    size_t begin = (!path.empty() && path[0] == '"') ? 1 : 0;
    size_t sep = path.find_last_of("/:\\");
    std::string dir, file;
    if (sep == std::string::npos || sep < begin) {
        // A bare file name lies in the current folder.
        dir.push_back('.');
        file.assign(path, begin);
    } else {
        // A separator right at the start means the root folder, which would otherwise come out as
        // an empty string.
        if (sep > begin)
            dir.assign(path, begin, sep - begin);
        else
            dir.push_back('/');
        file.assign(path, sep + 1);
    }
    // Only the last extension goes: Orv.a.b gives Orv.a, and a name without a dot stays whole.
    size_t dot = file.rfind('.');
    if (dot != std::string::npos) file.resize(dot);
    folder = std::move(dir);
    name = std::move(file);
}

JavaVersion checkJavaVersion(const char* text) {
    const char* quote = text ? std::strchr(text, '"') : nullptr;
    if (!quote) return JavaVersion::Unreadable;
    // strtod stops at the second dot, so 1.4.2 reads as 1.4 and is too old, while 17.0.1 reads as
    // 17.0 and passes. Text that is no number reads as 0, also too old.
    return std::strtod(quote + 1, nullptr) >= 1.5 ? JavaVersion::Accepted : JavaVersion::TooOld;
}

bool findArchive(std::string& folder, const std::string& name) {
    if (canOpen(folder + "/" + name + ".jar")) return true;
    if (!canOpen(folder + "/program/" + name + ".jar")) return false;
    folder += "/program";
    return true;
}

bool startProgram(const std::vector<std::string>& argv, const std::string& workingFolder, int* pid) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which must outlive the spawn call; argv must not be
    // empty, since its first entry names the program.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder changes in the child only; this is why startEditor can pass the bare archive name
    // after -jar.
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t child = -1;
    int err = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return false;
    if (pid) *pid = child;
    return true;
}

int showStartupProblem(const char* message, bool openDownloadPage) {
    std::string text = message ? message
                               : std::string("You must first install Sun's Java Virtual Machine.\nDownload it at ") +
                                     JAVA_DOWNLOAD_PAGE + " .";
    // This platform's message box: the title and the text on standard error.
    std::fprintf(stderr, "Startup problem\n%s\n", text.c_str());
    std::fflush(stderr);
    if (openDownloadPage) openPage(JAVA_DOWNLOAD_PAGE);
    return 0;
}

int startEditor(const std::string& versionText, const std::string& fullCommandLine,
                const std::vector<std::string>& ownArguments) {
    if (versionText.empty()) return showStartupProblem(nullptr, true);
    switch (checkJavaVersion(versionText.c_str())) {
        case JavaVersion::Unreadable:
            return showStartupProblem(
                "There was a problem starting Java. Make sure that Sun's Java is correctly installed.", true);
        case JavaVersion::TooOld:
            return showStartupProblem("You must have a recent upgrade of Sun's Java software.", true);
        case JavaVersion::Accepted:
            break;
    }

    std::string commandLine;
    // Joined with single blanks exactly as the full command line was built, or splitModulePath
    // would cut at the wrong place.
    for (size_t i = 0; i < ownArguments.size(); ++i) commandLine += (i ? " " : "") + ownArguments[i];
    std::string name, folder;
    splitModulePath(name, fullCommandLine, commandLine, folder);
    if (!findArchive(folder, name))
        return showStartupProblem("Please do not move around with the files inside the program folders.", false);

    // The own arguments go on as they came, each one argument of the editor.
    std::vector<std::string> argv = {EDITOR_LAUNCHER, "-jar", name + ".jar"};
    argv.insert(argv.end(), ownArguments.begin(), ownArguments.end());
    if (!startProgram(argv, folder)) return showStartupProblem(nullptr, true);
    return 0;
}

}  // namespace orvstart
