// A stand-in for the patch editor: started as
//     vst_fake_editor <word> <script> <transcript>
// it writes the word it was given, then for each line of the script one
// command ended by a carriage return and a line feed in one write, reads
// the reply line and records it; then "DONE", and it waits until its input
// closes or it is ended. A script line "(quit)" ends it at once, as an
// editor closed by its user.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

static std::string readReply() {
    std::string reply;
    char c;
    while (read(0, &c, 1) == 1) {
        reply += c;
        if (c == '\n') break;
    }
    return reply;
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::ofstream out(argv[3]);
    out << "word:" << argv[1] << "|" << std::endl;
    std::ifstream script(argv[2]);
    std::string line;
    while (std::getline(script, line)) {
        if (line == "(quit)") return 0;
        std::string command = line + "\r\n";
        if (write(1, command.data(), command.size()) != (ssize_t)command.size()) return 3;
        std::string reply = readReply();
        // The raw reply with its line feed shown, so a missing or doubled
        // one is seen.
        std::string shown;
        for (char c : reply) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        out << shown << std::endl;
    }
    out << "DONE" << std::endl;
    char c;
    while (read(0, &c, 1) == 1) {
    }
    return 0;
}
