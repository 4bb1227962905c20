/*
 * Checks parseInt32 against a table that pairs each text with the int32 it must give, or with an
 * empty optional where the text must be refused. One parameterised body does the comparison, and
 * gtest makes a separate test of each entry, so a wrong case does not hide the others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/numeric_conversion.h"

namespace {

struct Case {
    std::string text;
    std::optional<int32_t> expected;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case. The
// quotes make empty text and leading spaces visible in a failure.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class NumericConversion : public ::testing::TestWithParam<Case> {};

TEST_P(NumericConversion, ReadsWholeTextOrFails)
{
    const Case& c = GetParam();
    EXPECT_EQ(parseInt32(c.text), c.expected) << "text: \"" << c.text << "\"";
}

const std::optional<int32_t> fail = std::nullopt;

// A hexadecimal pattern is taken as signed first and negated afterwards: $FFFFFFFF is -1, so
// -$FFFFFFFF is 1, while negating $80000000 wraps back to INT32_MIN. Names come from the index, as
// texts like "-$" are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Table, NumericConversion,
    ::testing::Values(
        // nothing to read
        Case{"", fail}, Case{"+", fail}, Case{"-", fail}, Case{"$", fail}, Case{"0x", fail}, Case{"x", fail},
        Case{"-$", fail}, Case{"   ", fail},
        // spaces: leading spaces only, no tab, nothing after the digits
        Case{" 12", 12}, Case{"   5", 5}, Case{"12 ", fail}, Case{"\t12", fail}, Case{"1 2", fail},
        Case{"- 1", fail},
        // signs: at most one, before any prefix
        Case{"+7", 7}, Case{"-7", -7}, Case{"+-1", fail}, Case{"--1", fail}, Case{"0x-1", fail},
        Case{"$+1", fail},
        // decimal range of int32
        Case{"2147483647", 2147483647}, Case{"2147483648", fail}, Case{"-2147483648", INT32_MIN},
        Case{"-2147483649", fail}, Case{"99999999999999999999", fail}, Case{"007", 7}, Case{"0", 0},
        Case{"-0", 0},
        // other characters
        Case{"1e3", fail}, Case{"12a4", fail}, Case{"1.0", fail}, Case{"0012", 12}, Case{"-123", -123},
        // hexadecimal: prefixes $ x X 0x 0X, either case, 32-bit two's-complement patterns
        Case{"$1F", 31}, Case{"$ff", 255}, Case{"0X1f", 31}, Case{"0x1F", 31}, Case{"x10", 16}, Case{"X10", 16},
        Case{"-0x10", -16}, Case{"$FFFFFFFF", -1}, Case{"-$FFFFFFFF", 1}, Case{"$80000000", INT32_MIN},
        Case{"-$80000000", INT32_MIN}, Case{"$100000000", fail}, Case{"$000000000001", 1}, Case{"$1G", fail},
        Case{"0x 1", fail}, Case{"00x1", fail}, Case{"  -x7fffffff", -2147483647}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

} // namespace
