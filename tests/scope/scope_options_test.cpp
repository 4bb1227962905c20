// The scope's command line: what each form gives, and the one-line message
// of each mistake.

#include <gtest/gtest.h>

#include "scope/scope_options.h"

namespace {

// Each row states the whole result, not just the option it gives, so a default that shifts shows
// up too: no card, an empty record path, a span of 10 and no help. Rows with the card before,
// after and between options keep its place free, and both spellings of a value, `--span 600` and
// `--span=30`, are held.
TEST(ScopeOptions, ReadsEachForm)
{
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
        // Declared inside the loop, so text left by one row can't show up in the failure message
        // of the next.
        std::string error;
        const auto options = ParseScopeOptions(c.args, error);
        // ASSERT rather than EXPECT, because the lines below dereference the result; a failed row
        // ends the test here.
        ASSERT_TRUE(options.has_value()) << testing::PrintToString(c.args) << ": " << error;
        // An absent card is mapped to -1 to compare it in one line. No real card can be mistaken
        // for it, as the parser refuses `-1` as out of range.
        EXPECT_EQ(options->card ? *options->card : -1, c.card) << testing::PrintToString(c.args);
        EXPECT_EQ(options->recordPath, c.record) << testing::PrintToString(c.args);
        EXPECT_EQ(options->spanSeconds, c.span) << testing::PrintToString(c.args);
        EXPECT_EQ(options->help, c.help) << testing::PrintToString(c.args);
        // No row names a file to open or a profile, so both paths must stay empty whatever else is
        // given.
        EXPECT_TRUE(options->openPath.empty()) << testing::PrintToString(c.args);
        EXPECT_TRUE(options->profilePath.empty()) << testing::PrintToString(c.args);
    }
    std::string error;
    // Opening a file goes together with a span, a trigger and a profile, whereas a card or
    // `--record` beside `--open` is refused in the next test. The card must therefore stay unset
    // here.
    const auto opened =
        ParseScopeOptions({"--open", "run.jsonl", "--span", "30", "--trigger", "in3:rising", "--profile", "bench.toml"}, error);
    ASSERT_TRUE(opened.has_value()) << error;
    EXPECT_EQ(opened->openPath, "run.jsonl");
    EXPECT_EQ(opened->profilePath, "bench.toml");
    EXPECT_FALSE(opened->card.has_value());
    EXPECT_EQ(opened->spanSeconds, 30);
    EXPECT_TRUE(opened->trigger.has_value());
}

// The messages are compared word for word, so a change of wording in the parser needs the same
// change in this table. Numeric limits are tried just past their ends: card 65536 and -1, level 0
// and 256, pre-trigger 101 and -1, inputs in0, in11 and an9.
TEST(ScopeOptions, RefusesMistakesWithTheirCause)
{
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
        {{"--trigger", "in3"}, "--trigger in3 is not INPUT:EDGE[:LEVEL] (for example in3:rising or an2:falling:100)"},
        {{"--trigger", "in3:rising:5:6"}, "--trigger in3:rising:5:6 is not INPUT:EDGE[:LEVEL] (for example in3:rising or an2:falling:100)"},
        {{"--trigger", "in11:rising"}, "--trigger in11:rising: no input in11 (in1..in10, an1..an8)"},
        {{"--trigger", "an9:rising"}, "--trigger an9:rising: no input an9 (in1..in10, an1..an8)"},
        {{"--trigger", "in0:rising"}, "--trigger in0:rising: no input in0 (in1..in10, an1..an8)"},
        {{"--trigger", "out1:rising"}, "--trigger out1:rising: no input out1 (in1..in10, an1..an8)"},
        {{"--trigger", "in3:up"}, "--trigger in3:up: the edge is rising or falling"},
        {{"--trigger", "in3:rising:5"}, "--trigger in3:rising:5: a digital input takes no level"},
        {{"--trigger", "an1:rising:0"}, "--trigger an1:rising:0: the level is 1..255"},
        {{"--trigger", "an1:rising:256"}, "--trigger an1:rising:256: the level is 1..255"},
        {{"--trigger", "an1:rising", "--trigger", "in1:falling"}, "--trigger given twice"},
        {{"--trigger=in1:rising", "--pre-trigger", "101"}, "--pre-trigger 101 is not a percentage 0..100"},
        {{"--trigger=in1:rising", "--pre-trigger", "-1"}, "--pre-trigger -1 is not a percentage 0..100"},
        {{"--trigger=in1:rising", "--trigger-mode", "once"}, "--trigger-mode once is not one of auto, normal, single"},
        {{"--pre-trigger", "10"}, "--pre-trigger and --trigger-mode need --trigger"},
        {{"--trigger-mode", "single"}, "--pre-trigger and --trigger-mode need --trigger"},
        {{"--open"}, "--open needs a value"},
        {{"--open="}, "--open needs a file name"},
        {{"--profile"}, "--profile needs a value"},
        {{"--profile="}, "--profile needs a file name"},
        {{"--open", "a.csv", "3"}, "--open shows a file, not a card: it takes neither CARD nor --record"},
        {{"--open", "a.csv", "--record", "b.csv"}, "--open shows a file, not a card: it takes neither CARD nor --record"},
    };
    for (const auto& c : cases) {
        std::string error;
        // EXPECT is enough here, since the result is not dereferenced: one wrong row still lets
        // its message and the remaining rows be checked.
        EXPECT_FALSE(ParseScopeOptions(c.args, error).has_value()) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
    }
}

// Covers what a trigger turns into once accepted, including the values filled in when parts are
// left out. The row with `IN10:Falling` keeps capitals accepted, and the last row puts
// `--trigger-mode` before `--trigger`, so the rule that the mode needs a trigger can't depend on
// their order.
TEST(ScopeOptions, ReadsTheTrigger)
{
    struct Case {
        std::vector<std::string> args;
        // Counts from 0 with the analog inputs first and the digital ones after them: an1 is 0,
        // an8 is 7, in1 is kAnalogChannels and in3 is kAnalogChannels + 2.
        int channel;
        TriggerEdge edge;
        // Left out, they become 128 and 50. A digital input also reports 128, although giving it a
        // level is refused. The rows with 1 and 255, and with 0 and 100, hold the ends of both
        // ranges as accepted.
        int level, pre;
        // Normal when no mode is given.
        TriggerMode mode;
    } cases[] = {
        {{"--trigger", "in3:rising"}, kAnalogChannels + 2, TriggerEdge::Rising, 128, 50, TriggerMode::Normal},
        {{"--trigger=IN10:Falling"}, kAnalogChannels + 9, TriggerEdge::Falling, 128, 50, TriggerMode::Normal},
        {{"--trigger", "an1:falling:1", "--pre-trigger", "0"}, 0, TriggerEdge::Falling, 1, 0, TriggerMode::Normal},
        {{"--trigger", "an8:rising:255", "--pre-trigger=100", "--trigger-mode", "single"},
         7, TriggerEdge::Rising, 255, 100, TriggerMode::Single},
        {{"--trigger-mode=auto", "--trigger", "in1:rising", "4"}, kAnalogChannels, TriggerEdge::Rising, 128, 50,
         TriggerMode::Auto},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto options = ParseScopeOptions(c.args, error);
        ASSERT_TRUE(options.has_value()) << testing::PrintToString(c.args) << ": " << error;
        // A second check is needed because the trigger is optional inside the options: parsing may
        // succeed and still leave it empty.
        ASSERT_TRUE(options->trigger.has_value()) << testing::PrintToString(c.args);
        EXPECT_EQ(options->trigger->channel, c.channel) << testing::PrintToString(c.args);
        EXPECT_EQ(options->trigger->edge, c.edge) << testing::PrintToString(c.args);
        EXPECT_EQ(options->trigger->level, c.level) << testing::PrintToString(c.args);
        EXPECT_EQ(options->trigger->preTriggerPercent, c.pre) << testing::PrintToString(c.args);
        EXPECT_EQ(options->trigger->mode, c.mode) << testing::PrintToString(c.args);
    }
    std::string error;
    // Without `--trigger` the optional stays empty instead of holding a trigger made of defaults.
    EXPECT_FALSE(ParseScopeOptions({"3"}, error)->trigger.has_value());
}

} // namespace
