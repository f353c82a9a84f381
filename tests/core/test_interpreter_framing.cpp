#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandFramer.h"

namespace {

// One read: its bytes, and whether it filled the reader's buffer.
struct Read {
    std::string bytes;
    bool filled = false;
};

// Each read in turn; "!" stands for a discarded, over-long command.
std::vector<std::string> frame(const std::vector<Read>& reads) {
    CommandFramer framer;
    std::vector<std::string> out;
    for (const Read& r : reads)
        framer.feed(r.bytes.data(), r.bytes.size(), r.filled, [&](const char* c) { out.push_back(c); },
                    [&] { out.push_back("!"); });
    return out;
}

TEST(CommandFramer, SplitsReadsIntoCommands) {
    const std::string longLine(3000, 'a');
    const std::string limit(2047, 'b');
    struct {
        std::vector<Read> reads;
        std::vector<std::string> commands;
    } cases[] = {
        {{{"_geterror"}}, {"_geterror"}},                              // a read without a line feed
        {{{"_geterror\n"}}, {"_geterror"}},
        {{{"_xdversion\n_geterror\n"}}, {"_xdversion", "_geterror"}},  // two commands in one read
        {{{"_xdversion\n_geterror"}}, {"_xdversion", "_geterror"}},
        {{{"_help\r\n"}}, {"_help"}},
        {{{"\n"}}, {""}},                                              // an empty line still gets a reply
        {{{"a\n\nb\n"}}, {"a", "", "b"}},
        {{{limit + "\n"}}, {limit}},
        {{{limit + "b\n_xdversion\n"}}, {"!", "_xdversion"}},
        {{{longLine + "\n_geterror\n"}}, {"!", "_geterror"}},
        {{{longLine + "\r\n"}, {"x\n"}}, {"!", "x"}},
        // One command per write without line feeds: the end of a read ends
        // an over-long command too.
        {{{longLine}, {"_xdversion"}, {longLine}, {longLine}, {"(exit)"}}, {"!", "_xdversion", "!", "!", "(exit)"}},
        // Only a read that filled the buffer goes on in the next one.
        {{{longLine, true}, {longLine, true}, {"aaa\n_geterror\n"}}, {"!", "_geterror"}},
        {{{longLine, true}, {"aaa"}, {"_geterror"}}, {"!", "_geterror"}},
        {{{"_xdversion\n_ge", true}, {"terror"}}, {"_xdversion", "_geterror"}},
        {{{limit + "\r", true}, {"\n_help"}}, {limit, "_help"}},
        {{{limit, true}, {"b"}}, {"!"}},
    };
    for (auto& c : cases) EXPECT_EQ(frame(c.reads), c.commands) << c.reads[0].bytes.substr(0, 30);
}

}  // namespace
