/*
 * Runs a table of argument lists through SplitCommandLine, with --count as the option that takes a
 * value and --json as the flag. A row with a refusal text must give no result and exactly that
 * text. Other rows must match in positionals, values, flags and the help and version switches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_line.h"

namespace {

TEST(SplitCommandLine, TakesOptionsFlagsAndPositionalsOrRefusesWithOneReason)
{
    struct Case {
        std::vector<std::string> args;
        std::string refused; // empty: taken
        std::vector<std::string> positionals;
        std::map<std::string, std::string> values;
        std::set<std::string> flags;
        bool help = false;
        bool version = false;
    };
    // Repeating a flag is harmless, while repeating an option is refused even when its two
    // spellings are mixed, as in --count 1 --count=2.
    const Case cases[] = {
        {{"read", "3", "--count", "5", "--json"}, "", {"3"}, {{"--count", "5"}}, {"--json"}},
        {{"read", "--count=5", "3"}, "", {"3"}, {{"--count", "5"}}, {}},
        {{"read", "--count=", "3"}, "", {"3"}, {{"--count", ""}}, {}},           // an empty value is the caller's to refuse
        {{"read", "--count", "--json"}, "", {}, {{"--count", "--json"}}, {}},    // a value is the next word, whatever it is
        {{"read", "-5"}, "", {"-5"}, {}, {}},                                    // one dash: a positional (a negative number)
        {{"read", "--json", "--json"}, "", {}, {}, {"--json"}},
        {{"read", "3", "-h"}, "", {"3"}, {}, {}, true},
        {{"read", "--version"}, "", {}, {}, {}, false, true},
        {{"read", "--counts", "5"}, "unknown option --counts"},
        {{"read", "--json=1"}, "unknown option --json=1"},
        {{"read", "3", "--count"}, "--count needs a value"},
        {{"read", "--count", "1", "--count=2"}, "--count given twice"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string error;
        // Splitting starts at index 1, past the command word, so "read" appears in no row's
        // positionals.
        const auto line = SplitCommandLine(c.args, 1, {"--count"}, {"--json"}, error);
        if (!c.refused.empty()) {
            EXPECT_FALSE(line);
            EXPECT_EQ(error, c.refused);
            continue;
        }
        // Ends the whole test, not just this row, because the checks below dereference the result.
        ASSERT_TRUE(line) << error;
        EXPECT_EQ(line->positionals, c.positionals);
        EXPECT_EQ(line->values, c.values);
        EXPECT_EQ(line->flags, c.flags);
        EXPECT_EQ(line->help, c.help);
        EXPECT_EQ(line->version, c.version);
    }
}

} // namespace
