#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandFramer.h"

namespace {

// Each read in turn; "!" stands for a discarded, over-long command.
std::vector<std::string> frame(const std::vector<std::string>& reads) {
    CommandFramer framer;
    std::vector<std::string> out;
    for (const std::string& r : reads)
        framer.feed(r.data(), r.size(), [&](const char* c) { out.push_back(c); }, [&] { out.push_back("!"); });
    return out;
}

TEST(CommandFramer, SplitsReadsIntoCommands) {
    const std::string longLine(3000, 'a');
    const std::string limit(2047, 'b');
    struct {
        std::vector<std::string> reads;
        std::vector<std::string> commands;
    } cases[] = {
        {{"_geterror"}, {"_geterror"}},                              // a read without a line feed
        {{"_geterror\n"}, {"_geterror"}},
        {{"_xdversion\n_geterror\n"}, {"_xdversion", "_geterror"}},  // two commands in one read
        {{"_xdversion\n_geterror"}, {"_xdversion", "_geterror"}},
        {{"_help\r\n"}, {"_help"}},
        {{"\n"}, {""}},                                              // an empty line still gets a reply
        {{"a\n\nb\n"}, {"a", "", "b"}},
        {{limit + "\n"}, {limit}},
        {{limit + "b\n_xdversion\n"}, {"!", "_xdversion"}},
        {{longLine + "\n_geterror\n"}, {"!", "_geterror"}},
        // An over-long command across reads is discarded up to its line feed, never split.
        {{longLine, longLine, "aaa\n_geterror\n"}, {"!", "_geterror"}},
        {{longLine + "\r\n", "x\n"}, {"!", "x"}},
    };
    for (auto& c : cases) EXPECT_EQ(frame(c.reads), c.commands) << c.reads[0].substr(0, 30);
}

}  // namespace
