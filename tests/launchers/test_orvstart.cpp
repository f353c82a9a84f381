// OrvStart: its path and version rules, and the program itself with a
// Java runtime (the real one for the editor's start when this machine has
// one, scripts standing for old or broken runtimes) and a page opener that
// only records what it was asked to open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvStartCore.h"

namespace fs = std::filesystem;
using orvstart::JavaVersion;

namespace {

// Each row gives the full command line and, in `own`, the part holding only the program's
// arguments; what precedes that part is the program path. The rows fix the odd cases: a drive
// colon separates like a slash, so "C:OrvStart.exe" gives folder "C"; a bare name gives "."; a
// program in the root keeps "/"; a dot in a folder name is not taken for an extension. When `own`
// is longer than the line, the name is empty and the folder is ".".
TEST(OrvStartPath, SplitsFolderAndBaseNameFromTheFullCommandLine) {
    struct Case {
        const char *full, *own, *folder, *name;
    } cases[] = {
        {"\"C:\\Orv\\OrvStart.exe\" song.orv", "song.orv", "C:\\Orv", "OrvStart"},
        {"\"/opt/orv/OrvStart\"", "", "/opt/orv", "OrvStart"},
        {"\"/opt/orv/MyPatch.exe\"  ", "", "/opt/orv", "MyPatch"},
        {"\"/opt/my.orv/Orv\" a b", "a b", "/opt/my.orv", "Orv"},
        {"\"C:OrvStart.exe\"", "", "C", "OrvStart"},
        {"\"OrvStart.exe\"", "", ".", "OrvStart"},
        {"\"/OrvStart\"", "", "/", "OrvStart"},
        {"/opt/orv/OrvStart x", "x", "/opt/orv", "OrvStart"},  // unquoted program path
        {"", "longer than the line", ".", ""},
    };
    for (const Case& c : cases) {
        std::string name, folder;
        orvstart::splitModulePath(name, c.full, c.own, folder);
        EXPECT_EQ(folder, c.folder) << c.full;
        EXPECT_EQ(name, c.name) << c.full;
    }
}

// The limit is 1.5, and the first number alone can pass it: "17.0.15" is accepted while "1.4.2_05"
// is not. Quotes decide between the two refusals: "beta" in quotes counts as TooOld, whereas a
// number without quotes, an empty text or null is Unreadable.
TEST(OrvStartVersion, NeedsAQuotedVersionOf15OrLater) {
    struct Case {
        const char* text;
        JavaVersion result;
    } cases[] = {
        {"java version \"1.4.2_05\"\nJava(TM) 2 Runtime Environment", JavaVersion::TooOld},
        {"java version \"1.5.0\"", JavaVersion::Accepted},
        {"java version \"1.6.0_45\"", JavaVersion::Accepted},
        {"openjdk version \"17.0.15\" 2025-04-15", JavaVersion::Accepted},
        {"java version \"beta\"", JavaVersion::TooOld},
        {"java version 1.6.0", JavaVersion::Unreadable},
        {"", JavaVersion::Unreadable},
        {nullptr, JavaVersion::Unreadable},
    };
    for (const Case& c : cases) EXPECT_EQ(orvstart::checkJavaVersion(c.text), c.result) << (c.text ? c.text : "null");
}

// A folder of its own per test, removed afterwards.
class TempFolder {
public:
    fs::path path;
    TempFolder() {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orvstart-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
};

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so a script is complete and no longer open for writing
// before a test runs it.
void writeFile(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all);
}

// A file that does not exist reads as an empty string. run() relies on this: when the page opener
// was not called there is no record, and `opened` stays empty.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// `folder` goes in as the program's folder and comes back as the one holding the archive. With
// only program/Orv.jar present it is changed to the program folder; once Orv.jar also lies beside
// the program, that one wins and the folder stays as it was.
TEST(OrvStartArchive, FoundBesideTheProgramOrInItsProgramFolder) {
    TempFolder t;
    std::string folder = t.path.string();
    EXPECT_FALSE(orvstart::findArchive(folder, "Orv"));
    writeFile(t.path / "program" / "Orv.jar", "x");
    EXPECT_TRUE(orvstart::findArchive(folder, "Orv"));
    EXPECT_EQ(folder, (t.path / "program").string());
    // The call before has rewritten `folder`, so it must be set back before the next search.
    folder = t.path.string();
    writeFile(t.path / "Orv.jar", "x");
    EXPECT_TRUE(orvstart::findArchive(folder, "Orv"));
    EXPECT_EQ(folder, t.path.string());
}

struct Outcome {
    // Stays -1 when the program could not be started, ran past the time limit or was ended by a
    // signal.
    int exitCode = -1;
    std::string messages;  // standard error: the message box
    std::string opened;    // what the page opener was given
};

int countOf(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Runs a copy of OrvStart named `name` in <temp>/app, with <temp>/bin first
// on the PATH, and waits (bounded) for it to end.
class OrvStartProgram : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, in declaration order.
    TempFolder temp;
    fs::path app = temp.path / "app";
    fs::path bin = temp.path / "bin";
    fs::path record = temp.path / "editor.txt";
    fs::path openedRecord = temp.path / "opened.txt";

    void SetUp() override {
        // ORV_BIN_DIR names the folder of the built programs; without it the current folder is
        // used. If OrvStart is not there, the assertion fails in SetUp and googletest does not run
        // the test body.
        const char* dir = std::getenv("ORV_BIN_DIR");
        fs::path built = fs::path(dir ? dir : ".") / "OrvStart";
        ASSERT_TRUE(fs::exists(built)) << built;
        fs::create_directories(app);
        // The same binary under two names, because the archive it looks for follows the name it
        // was started by.
        for (const char* name : {"OrvStart", "MyPatch"}) fs::copy_file(built, app / name);
        // The opener appends one line per argument, so a page opened twice would show as two lines
        // and fail the comparison.
        writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + openedRecord.string() + "'\n", true);
    }

    // A runtime script that prints `versionText` for -version and, as the
    // editor's launcher, records its folder and arguments.
    void fakeJava(const std::string& versionText) {
        // The version text goes to standard error with no line feed added, and must hold no single
        // quote because the script wraps it in them. The record is written under another name and
        // then moved into place, so a test that sees the file sees all of it.
        writeFile(bin / "java",
                  "#!/bin/sh\n"
                  "if [ \"$1\" = -version ]; then printf '%s' '" + versionText + "' >&2; exit 0; fi\n"
                  "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record.string() + ".part'\n"
                  "mv '" + record.string() + ".part' '" + record.string() + "'\n",
                  true);
    }

    Outcome run(const std::string& name, const std::vector<std::string>& args, const std::string& path) {
        Outcome out;
        fs::path errors = temp.path / "stderr.txt";
        std::vector<std::string> argv = {(app / name).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        // These pointers lead into the strings of `argv`, which must not change or grow from here
        // until the spawn.
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // This is the child's whole environment; nothing is inherited from the test. A runtime on
        // the machine's own PATH is therefore found only if `path` names its folder.
        std::vector<std::string> env = {"PATH=" + path, "ORV_TEST_RECORD=" + record.string(),
                                        "HOME=" + temp.path.string()};
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating matters because one test calls run() several times in the same folder, and
        // messages of an earlier run must not be counted again.
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child starts in the temporary folder and not in `app`, so a record naming `app` or
        // its program folder shows that OrvStart chose the folder itself.
        posix_spawn_file_actions_addchdir_np(&actions, temp.path.c_str());
        pid_t pid = -1;
        int err = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(err, 0);
        // Without a child `pid` is still -1, and waitpid(-1) would wait for any child of the test
        // process.
        if (err) return out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs; its pid or an error ends the loop.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Waits again after the kill so that no zombie is left behind.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "OrvStart did not end";
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        out.messages = readFile(errors);
        // Read once, without polling, so the tests expect the opener to have finished by the time
        // OrvStart ends.
        out.opened = readFile(openedRecord);
        return out;
    }

    // The editor's record (folder, then arguments), once it has appeared.
    std::vector<std::string> editorRecord(int timeoutMs) {
        // The editor may still be starting when OrvStart has ended, hence the polling. If no
        // record appears in time, the result is an empty list, which fails the caller's
        // comparison.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        std::istringstream in(readFile(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The test's folder comes first so that a fake java hides an installed one; the system folders
    // supply mv for the scripts and possibly the real runtime.
    std::string withBin() const { return bin.string() + ":/usr/bin:/bin"; }
};

// The line feed is the one the fake opener prints after its argument.
const std::string DOWNLOAD_PAGE = std::string(orvstart::JAVA_DOWNLOAD_PAGE) + "\n";

// A tiny editor: records its folder and its arguments.
void buildEditorJar(const fs::path& jar, const fs::path& work) {
    // Java does not pass the archive's name to main, so the program writes the fixed lines "-jar"
    // and "(jar)" in its place. That keeps the layout of the fake runtime's record: folder,
    // "-jar", archive, then arguments.
    writeFile(work / "Editor.java",
              "import java.io.*;\n"
              "public class Editor {\n"
              "  public static void main(String[] args) throws Exception {\n"
              "    String path = System.getenv(\"ORV_TEST_RECORD\");\n"
              "    try (PrintWriter w = new PrintWriter(new FileWriter(path + \".part\"))) {\n"
              "      w.println(System.getProperty(\"user.dir\"));\n"
              "      w.println(\"-jar\");\n"
              "      w.println(\"(jar)\");\n"
              "      for (String a : args) w.println(a);\n"
              "    }\n"
              "    new File(path + \".part\").renameTo(new File(path));\n"
              "  }\n"
              "}\n");
    // The line feed at the end is needed: the jar tool does not take in a last manifest line
    // without one.
    writeFile(work / "manifest.txt", "Main-Class: Editor\n");
    std::string cmd = "cd '" + work.string() + "' && javac Editor.java && jar cfm '" + jar.string() +
                      "' manifest.txt Editor.class";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(OrvStartProgram, StartsTheEditorWithTheRealRuntimeAndPassesItsArgumentsOn) {
    if (std::system("command -v javac >/dev/null && command -v jar >/dev/null && command -v java >/dev/null") != 0)
        GTEST_SKIP() << "no Java development kit on this machine";
    buildEditorJar(app / "OrvStart.jar", temp.path / "src");
    Outcome o = run("OrvStart", {"my song.orv", "--x"}, withBin());
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.messages, "");
    std::vector<std::string> expected = {app.string(), "-jar", "(jar)", "my song.orv", "--x"};
    // A real runtime is given 15 seconds to start, against 5 for the script.
    EXPECT_EQ(editorRecord(15000), expected);
    EXPECT_EQ(o.opened, "");
}

// OrvStart.jar beside the program is a decoy. The expected record shows that MyPatch looks for its
// own name, runs in the folder where that archive lies and passes the archive as a bare file name.
TEST_F(OrvStartProgram, EditorInTheProgramFolderRunsThereUnderTheProgramsOwnName) {
    fakeJava("java version \"1.5.0\"");
    writeFile(app / "program" / "MyPatch.jar", "x");
    writeFile(app / "OrvStart.jar", "x");
    Outcome o = run("MyPatch", {"a b"}, withBin());
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.messages, "");
    std::vector<std::string> expected = {(app / "program").string(), "-jar", "MyPatch.jar", "a b"};
    EXPECT_EQ(editorRecord(5000), expected);
}

TEST_F(OrvStartProgram, EveryFailureShowsOneMessageAndOpensTheDownloadPageWhenJavaIsTheCause) {
    const std::string installMessage = std::string("You must first install Sun's Java Virtual Machine.\nDownload it at ") +
                                       orvstart::JAVA_DOWNLOAD_PAGE + " .";
    // An empty version text is not the same as null: the first is a runtime that prints nothing,
    // the second no runtime, yet both lead to the install message. The last row has a good runtime
    // but no archive, so Java is not to blame and no page opens.
    struct Case {
        const char* runtime;  // the version text of a fake runtime; null: no runtime on the PATH
        bool withArchive;
        std::string message;
        bool opensPage;
    } cases[] = {
        {"java version \"1.4.2_05\"", true, "You must have a recent upgrade of Sun's Java software.", true},
        {"no version here", true,
         "There was a problem starting Java. Make sure that Sun's Java is correctly installed.", true},
        {"", true, installMessage, true},  // prints nothing at all
        {nullptr, true, installMessage, true},
        {"java version \"1.6.0\"", false, "Please do not move around with the files inside the program folders.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The rows share one fixture, so what the previous row left is removed first; removing a
        // file that is not there is no error. The opener's record must go too, since it is
        // appended to.
        fs::remove(bin / "java");
        fs::remove(openedRecord);
        fs::remove(app / "OrvStart.jar");
        if (c.runtime) fakeJava(c.runtime);
        if (c.withArchive) writeFile(app / "OrvStart.jar", "x");
        // Without a runtime, only the test's own folder is on the PATH.
        Outcome o = run("OrvStart", {}, c.runtime ? withBin() : bin.string());
        // A startup problem is told only by the message; the exit code is 0 as after a good start.
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.messages, "Startup problem\n" + c.message + "\n");
        EXPECT_EQ(countOf(o.messages, "Startup problem"), 1);
        EXPECT_EQ(o.opened, c.opensPage ? DOWNLOAD_PAGE : "");
        // The fake runtime writes this record when called for anything but -version, so its
        // absence shows that no editor was started.
        EXPECT_FALSE(fs::exists(record));
    }
}

}  // namespace
