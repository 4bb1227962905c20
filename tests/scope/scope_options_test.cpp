// The scope's command line: what each form gives, and the one-line message
// of each mistake.

#include <gtest/gtest.h>

#include "scope/scope_options.h"

namespace {

// Runs ParseScopeOptions over two tables, one of argument lists it must accept and one of lists it
// must refuse. An accepted list gives an optional holding the options; a refused one gives an
// empty optional and puts its message in error, which is compared word for word. Failures print
// the arguments, so the row at fault is known.
TEST(ScopeOptions, ReadsEachForm)
{
    // The rows cover defaults, hexadecimal (0x1F is 31), the largest card number, both ways of
    // giving a value, and options before or after the card.
    struct Case {
        std::vector<std::string> args;
        int card; // -1: none
        std::string record;
        int span;
        bool help;
    } cases[] = {
        {{}, -1, "", 10, false},
        {{"3"}, 3, "", 10, false},
        {{"0x1F"}, 31, "", 10, false},
        {{"65535"}, 65535, "", 10, false},
        {{"3", "--record", "run.csv"}, 3, "run.csv", 10, false},
        {{"--record=run.csv", "7"}, 7, "run.csv", 10, false},
        {{"--record", "--odd name.csv"}, -1, "--odd name.csv", 10, false}, // a value may start with dashes
        {{"--span", "600", "2"}, 2, "", 600, false},
        {{"--span=30"}, -1, "", 30, false},
        {{"5", "--help"}, 5, "", 10, true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto options = ParseScopeOptions(c.args, error);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(options.has_value()) << testing::PrintToString(c.args) << ": " << error;
        EXPECT_EQ(options->card ? *options->card : -1, c.card) << testing::PrintToString(c.args);
        EXPECT_EQ(options->recordPath, c.record) << testing::PrintToString(c.args);
        EXPECT_EQ(options->spanSeconds, c.span) << testing::PrintToString(c.args);
        EXPECT_EQ(options->help, c.help) << testing::PrintToString(c.args);
    }
}

TEST(ScopeOptions, RefusesMistakesWithTheirCause)
{
    // A single dash does not make an option: -1 is read as a card number and fails on its range,
    // while --rate is unknown. A span of 45 lies between allowed values and is still refused.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"three"}, "card 'three' is not a number"},
        {{"65536"}, "card 65536 is out of range 0..65535"},
        {{"-1"}, "card -1 is out of range 0..65535"},
        {{"3", "4"}, "unexpected argument 4"},
        {{"--record"}, "--record needs a value"},
        {{"--record="}, "--record needs a file name"},
        {{"--record", "a.csv", "--record", "b.csv"}, "--record given twice"},
        {{"--span", "45"}, "--span 45 is not one of 10, 30, 60, 120, 300, 600"},
        {{"--span", "ten"}, "--span ten is not one of 10, 30, 60, 120, 300, 600"},
        {{"--rate", "5"}, "unknown option --rate"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseScopeOptions(c.args, error).has_value()) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
    }
}

} // namespace
