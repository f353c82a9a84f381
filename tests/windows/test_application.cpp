// The application object: a program of the user's, its data lines as
// control outputs, its other lines as the next command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Application.h"
#include "Factory.h"
#include "win_test_support.h"

namespace {

// The checks reach the object in two ways. Those that only need conversate hand it a line through
// say and look at the result at once. Those that need a real program use runScript, which stores a
// shell command line and starts it with a 1 on control input 0. What that program prints arrives
// on the reader thread, so these checks poll with nextValue, commandLineOf and eventually instead
// of reading once. Reading an output with kout also removes the value, so the order of the reads
// matters.
void say(application& a, const char* text) {
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", text);
    a.conversate(buffer);
}

// Starts a shell script as the object's program.
void runScript(application& a, const std::string& script) {
    // The script is put between double quotes, so it can use single quotes itself but no plain
    // double ones.
    say(a, ("sh -c \"" + script + "\"").c_str());
    a.kin(1.0f, 0);
}

// The command line, read under the object's lock (the reader thread writes it).
std::string commandLineOf(application& a) {
    std::lock_guard<std::mutex> g(a.lock);
    return a.commandLine;
}

// The next value of an output, polled as the control thread would.
bool nextValue(application& a, unsigned port, float& v, int ms = 5000) {
    return eventually([&] { return a.kout(v, port); }, ms);
}

TEST(ApplicationReaderThread, ADataLineFeedsItsOutputNewestValueFirst) {
    application a;
    runScript(a, "printf '<3 0.5 0.7\\n'");
    float v = 0;
    ASSERT_TRUE(nextValue(a, 3, v));
    EXPECT_FLOAT_EQ(v, 0.7f);
    ASSERT_TRUE(a.kout(v, 3));
    EXPECT_FLOAT_EQ(v, 0.5f);
    EXPECT_FALSE(a.kout(v, 3));
    EXPECT_FALSE(a.kout(v, 0));
}

// Numbers wrap into 0 to 9: 13 gives output 3, -1 gives output 9, and 0 stays 0.
TEST(ApplicationReaderThread, OutputNumbersWrapAtTenAndEachLineIsItsOwn) {
    application a;
    runScript(a, "printf '<13 1.5\\n<-1 2\\n<0 3\\n'");
    float v = 0;
    ASSERT_TRUE(nextValue(a, 0, v));
    EXPECT_FLOAT_EQ(v, 3.0f);
    ASSERT_TRUE(nextValue(a, 3, v));
    EXPECT_FLOAT_EQ(v, 1.5f);
    ASSERT_TRUE(nextValue(a, 9, v));
    EXPECT_FLOAT_EQ(v, 2.0f);
}

// A queue holds sixteen values. 1 to 15 stay, while 16 to 20 replace one another in the last
// place, so the reads give 20, then 15 down to 1.
TEST(ApplicationReaderThread, AFullQueueKeepsReplacingItsNewestEntry) {
    application a;
    char line[2048] = "<2";
    for (int i = 1; i <= 20; i++) snprintf(line + strlen(line), 16, " %d", i);
    say(a, line);
    float v = 0;
    ASSERT_TRUE(a.kout(v, 2));
    EXPECT_FLOAT_EQ(v, 20.0f);
    for (int expected = 15; expected >= 1; expected--) {
        ASSERT_TRUE(a.kout(v, 2));
        EXPECT_FLOAT_EQ(v, (float)expected);
    }
    EXPECT_FALSE(a.kout(v, 2));
    say(a, "<4 1 2");
    // Suspending empties the queues: neither the 1 nor the 2 just sent to output 4 is left.
    a.suspend();
    EXPECT_FALSE(a.kout(v, 4));
}

// An unset CLASSPATH becomes nothing, which leaves two spaces, and only the first %CLASSPATH% is
// replaced.
TEST(ApplicationReaderThread, TheCommandLineGetsTheStartWordAndTheClassPath) {
    application a;
    unsetenv("CLASSPATH");
    say(a, "java -cp %CLASSPATH% Main");
    EXPECT_STREQ(a.commandLine, "java -cp  Main OrvApplication");
    setenv("CLASSPATH", "/lib/a.jar", 1);
    say(a, "java -cp %CLASSPATH% Main %CLASSPATH%");
    EXPECT_STREQ(a.commandLine, "java -cp /lib/a.jar Main %CLASSPATH% OrvApplication");
    unsetenv("CLASSPATH");
    // With the 15 characters of " OrvApplication" this makes 1035. The refusal must leave the
    // earlier command line as it was.
    std::string tooLong(1020, 'x');
    char buffer[2048];
    snprintf(buffer, sizeof buffer, "%s", tooLong.c_str());
    EXPECT_THROW(a.conversate(buffer), const char*);
    EXPECT_STREQ(a.commandLine, "java -cp /lib/a.jar Main %CLASSPATH% OrvApplication");
}

TEST(ApplicationReaderThread, ALineFromTheProgramBecomesTheNextCommandLine) {
    application a;
    runScript(a, "echo _UP; echo printf again");
    EXPECT_TRUE(eventually([&] { return commandLineOf(a) == "printf again OrvApplication"; }))
        << commandLineOf(a);
    // _UP was printed first, so it has been dealt with once the second line shows.
    EXPECT_EQ(a.kouts, 1u);  // the program does not change the ports
}

TEST(ApplicationReaderThread, AProgramThatCannotStartIsTheObjectsError) {
    application a;
    say(a, "/nonexistent/program");
    try {
        a.kin(1.0f, 0);
        FAIL();
    } catch (const char* text) {
        EXPECT_STREQ(text, "application:: could not start your application.");
    }
    EXPECT_EQ(a.process, nullptr);
    EXPECT_FALSE(a.running);
}

TEST(ApplicationReaderThread, ZeroLetsTheProgramGoWithoutEndingIt) {
    application a;
    // exec keeps the process id that the shell printed, so the id names the sleep, which holds the
    // output open in silence.
    say(a, "sh -c \"echo $$; exec sleep 30\"");
    a.kin(1.0f, 0);
    ASSERT_NE(a.process, nullptr);
    EXPECT_TRUE(a.running);
    // The first line is the program's id; it becomes the command line.
    ASSERT_TRUE(eventually([&] { return atoi(commandLineOf(a).c_str()) > 0; }));
    pid_t pid = atoi(commandLineOf(a).c_str());
    a.kin(0.0f, 0);  // returns although the program prints nothing more
    EXPECT_EQ(a.process, nullptr);
    EXPECT_FALSE(a.running);
    EXPECT_TRUE(processRuns(pid));
    kill(pid, SIGKILL);  // the test's own program
}

TEST(ApplicationReaderThread, PortsTooltipsAndTheFactoryRow) {
    Baseclass* b = giveobject("application", nullptr);
    ASSERT_NE(b, nullptr);
    application* a = dynamic_cast<application*>(b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kins, 1u);
    EXPECT_EQ(a->kouts, 1u);
    EXPECT_TRUE(a->isK_Osc());
    // Twelve steps each way run past both ends of the range, one to nine outputs.
    for (int i = 0; i < 12; i++) say(*a, "_UP");
    EXPECT_EQ(a->kouts, 9u);
    for (int i = 0; i < 12; i++) say(*a, "_DWN");
    EXPECT_EQ(a->kouts, 1u);
    say(*a, "_UP");
    char out[2048] = {0};
    a->tooltips(out, PORT_KIN, 0);
    EXPECT_STREQ(out, "on/off");
    out[0] = 0;
    a->tooltips(out, PORT_KOUT, 1);
    EXPECT_STREQ(out, "output from your application at port 1");
    out[0] = 0;
    // With two outputs the last port is 1, so port 2 has no text.
    a->tooltips(out, PORT_KOUT, 2);
    EXPECT_STREQ(out, "");
    a->helptext(out);
    EXPECT_NE(strstr(out, "The first control input is for starting or stopping your application (typically for a "
                          "checkBox). With PAGE UP/DOWN you can add more outputs for your data."),
              nullptr);
    delete b;
}

}  // namespace
