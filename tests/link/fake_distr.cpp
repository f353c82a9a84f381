// A stand-in child for the link libraries' tests, run as "./OrvDistr" from a
// test's folder. It logs every command it is sent (one line each, to
// "commands.log") and answers from a few rules:
//   "_newobj=hang"  never answers; "_newobj=die"  ends at once;
//   "_newobj=..."   "ok:<n>", n counting up from $ORV_FAKE_FIRST (0);
//   "_geterror"     $ORV_FAKE_ERROR (empty);
//   "(exit)"        ends without a reply; anything else "ok".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DistrFramer.h"

int main() {
    const char* first = getenv("ORV_FAKE_FIRST");
    int next = first ? atoi(first) : 0;
    const char* error = getenv("ORV_FAKE_ERROR");
    FILE* log = fopen("commands.log", "a");
    if (!log) return 1;
    DistrFramer framer;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n <= 0) return 0;
        framer.feed(
            chunk, (size_t)n,
            [&](const char* command) {
                fprintf(log, "%s\n", command);
                fflush(log);
                std::string reply = "ok";
                if (strcmp(command, "(exit)") == 0) exit(0);
                if (strcmp(command, "_newobj=die") == 0) exit(0);
                if (strcmp(command, "_newobj=hang") == 0) execl("/bin/sleep", "sleep", "60", (char*)nullptr);
                if (strncmp(command, "_newobj=", 8) == 0) reply = "ok:" + std::to_string(next++);
                if (strcmp(command, "_geterror") == 0) reply = error ? error : "";
                reply += "\n";
                if (write(1, reply.data(), reply.size()) < 0) exit(1);
            },
            [] {});
    }
}
