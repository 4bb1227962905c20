// The recording formats, each writer against its reader: the CSV of the
// scope and quendrixctl read --csv, and the JSON lines of quendrixctl read
// --json. The JSON reader's table of bad lines is tests/tools/vcard/recording_test.cpp.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "card/inputs.h"
#include "recordings/inputs_csv.h"
#include "recordings/inputs_jsonl.h"

namespace {

// Builds inputs from literals, with bit n-1 of digital for INn, so a test can put the values next
// to the text they should give.
card::Inputs inputsOf(std::array<uint8_t, 8> analog, uint16_t digital)
{
    card::Inputs inputs;
    inputs.analog = analog;
    inputs.digital = digital;
    return inputs;
}

// Every analog byte value and every digital input, each on and off somewhere.
std::vector<card::Inputs> everyValue()
{
    std::vector<card::Inputs> all;
    // As v runs from 0 to 255, each analog input goes through all byte values, shifted by 37 from
    // one input to the next so that swapped columns show: for v = 250 the first is 250 and the
    // second 287 & 0xFF = 31. The factor 67 is odd, so the 256 digital masks all differ; v = 1
    // gives 67, which is IN1, IN2 and IN7.
    for (unsigned v = 0; v < 256; ++v) {
        card::Inputs inputs;
        for (size_t i = 0; i < 8; ++i) inputs.analog[i] = static_cast<uint8_t>((v + i * 37) & 0xFF);
        inputs.digital = static_cast<uint16_t>((v * 67) & 0x3FF);
        all.push_back(inputs);
    }
    return all;
}

// Round trip from the append functions to parseRows. The writer takes microseconds, the file keeps
// three decimals of a second, and the reader gives milliseconds back.
TEST(InputsCsv, RowsReadBackAsWritten)
{
    // appendRow writes no header, and parseRows refuses a text that does not start with one.
    std::string text = std::string(inputs_csv::header()) + "\n";
    const auto all = everyValue();
    const int64_t wall0 = 1'767'350'000'000'000; // microseconds: 2026-01-02 10:33:20 UTC
    // The step is not a whole number of milliseconds, so rounding is tested on most rows: row 1 at
    // 1234567 µs is read back as 1235 ms.
    for (size_t i = 0; i < all.size(); ++i)
        inputs_csv::appendRow(text, static_cast<int64_t>(i) * 1234567, 3, all[i], wall0 + static_cast<int64_t>(i) * 1234567);
    // Chosen so that rounding carries into the whole seconds: 999999500 µs must become 1000.000,
    // not 999.1000 or 999.999.
    inputs_csv::appendUnpluggedRow(text, 999'999'500, 65535, wall0 + 999'999'500);
    std::string error;
    const auto rows = inputs_csv::parseRows(text, error);
    ASSERT_TRUE(rows.has_value()) << error;
    ASSERT_EQ(rows->size(), all.size() + 1);
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& row = (*rows)[i];
        // Adding 500 before the integer division rounds halves up: (1234567 + 500) / 1000 is 1235.
        EXPECT_EQ(row.tMs, (static_cast<int64_t>(i) * 1234567 + 500) / 1000) << i; // to the nearest millisecond
        EXPECT_EQ(row.wallMs, (wall0 + static_cast<int64_t>(i) * 1234567 + 500) / 1000) << i;
        EXPECT_EQ(row.card, 3);
        EXPECT_FALSE(row.unplugged);
        EXPECT_EQ(row.inputs.analog, all[i].analog) << i;
        EXPECT_EQ(row.inputs.digital, all[i].digital) << i;
    }
    EXPECT_TRUE(rows->back().unplugged);
    EXPECT_EQ(rows->back().card, 65535);
    EXPECT_EQ(rows->back().tMs, 1'000'000);
    // wall0 is a whole number of milliseconds, so the wall time rounds up just as t does.
    EXPECT_EQ(rows->back().wallMs, wall0 / 1000 + 1'000'000);
}

TEST(InputsCsv, TheRowsOfTheFormatAgainstWhatTheyHold)
{
    // 21 columns: t, card, eight analog inputs, ten digital ones and wall. Spelled out here and
    // not taken from the code under test, so that a changed column order fails.
    const std::string header = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall";
    // The files written before wall was recorded: the same rows without it.
    const std::string before = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
    EXPECT_EQ(inputs_csv::header(), header);
    std::string written;
    inputs_csv::appendRow(written, 51000, 3, inputsOf({17, 34, 51, 68, 85, 102, 119, 136}, 0x20F), 1'767'350'000'051'400);
    EXPECT_EQ(written, "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\n");
    std::string marker;
    // An unplugged row keeps t, card and wall and leaves all 18 input fields empty, so it has as
    // many fields as any other row.
    inputs_csv::appendUnpluggedRow(marker, 2'345'000, 3, 1'767'350'002'345'000);
    EXPECT_EQ(marker, "2.345,3,,,,,,,,,,,,,,,,,,,1767350002.345\n");

    // The header decides how many fields a row must have, 21 with wall or 20 without, and a row of
    // the other kind is refused. A blank line counts as one empty field and is an error, where the
    // JSON reader skips it. A row with just some inputs empty is not taken as unplugged: it fails
    // at an1. Numbers must be written plainly, so 017 is refused. The row of 5000 digits is
    // refused for its length before its fields are counted.
    const struct {
        std::string text;
        const char* error; // empty: read
        size_t rows;
        std::optional<int64_t> wallMs; // of the first row
    } cases[] = {
        {header + "\n" + written, "", 1, 1'767'350'000'051},
        // quendrixctl's stdout on Windows, and a last row without its line end.
        {header + "\r\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,5.000\r\n-0.001,3,,,,,,,,,,,,,,,,,,,-0.001", "", 2, 5000},
        {header + "\n", "", 0, {}},
        {before + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\n2.345,3,,,,,,,,,,,,,,,,,,", "", 2, {}},
        {"", "the recording is empty: no header", 0, {}},
        {"t,card\n", "line 1: not the header t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall", 0, {}},
        {header + "\n\n", "line 2: 1 field, not 21", 0, {}},
        {header + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1", "line 2: 20 fields, not 21", 0, {}},
        {before + "\n" + written, "line 2: 21 fields, not 20", 0, {}},
        {header + "\n0.05,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,0.000", "line 2: t is not seconds with three decimals (0.05)", 0, {}},
        {header + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000", "line 2: wall is not seconds with three decimals (1767350000)", 0, {}},
        {header + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,", "line 2: wall is not seconds with three decimals ()", 0, {}},
        {header + "\n0.051,65536,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,0.000", "line 2: card is not a card number 0 to 65535", 0, {}},
        {header + "\n0.051,3,17,34,51,68,85,102,119,256,1,1,1,1,0,0,0,0,0,1,0.000", "line 2: an8 is not 0 to 255", 0, {}},
        {header + "\n0.051,3,017,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,0.000", "line 2: an1 is not 0 to 255", 0, {}},
        {header + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,2,0.000", "line 2: in10 is not 0 or 1", 0, {}},
        {header + "\n0.051,3,,,,,,,,,,,,,,,,,,1,0.000", "line 2: an1 is not 0 to 255", 0, {}},
        {header + "\n" + written + std::string(5000, '1'), "line 3: longer than 4096 characters", 0, {}},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto rows = inputs_csv::parseRows(c.text, error);
        // An empty error text marks a case that must be read, and its rows and first wall time are
        // then checked.
        if (*c.error) {
            EXPECT_FALSE(rows.has_value()) << c.text.substr(0, 80);
            EXPECT_EQ(error, c.error) << c.text.substr(0, 80);
        } else {
            ASSERT_TRUE(rows.has_value()) << error;
            EXPECT_EQ(rows->size(), c.rows) << c.text.substr(0, 80);
            // The file with a header alone is good and has no rows, so front() must not be called
            // on it.
            if (!rows->empty()) EXPECT_EQ(rows->front().wallMs, c.wallMs) << c.text.substr(0, 80);
        }
    }
    std::string twoRows = header + "\n" + written + written;
    std::string error;
    EXPECT_FALSE(inputs_csv::parseRows(twoRows, error, 1).has_value());
    EXPECT_EQ(error, "line 3: more than 1 rows");
}

TEST(InputsJsonl, LinesReadBackAsWritten)
{
    std::string text;
    const auto all = everyValue();
    // Report 100 is preceded by a line telling of 42 lost reports, which the reader must keep with
    // that report and not count as one.
    for (size_t i = 0; i < all.size(); ++i) {
        const double t = 0.0137 * static_cast<double>(i);
        if (i == 100) inputs_jsonl::appendLostLine(text, t, 7, 42, 1767350000.0 + t);
        inputs_jsonl::appendReportLine(text, t, 7, all[i], 1767350000.0 + t);
    }
    // 9.0 is later than the last report, 255 * 0.0137 = 3.4935, so the time does not go backwards.
    // With no report after it, the loss is expected on the last one.
    inputs_jsonl::appendLostLine(text, 9.0, 7, 5, 1767350009.0); // after the last report
    std::string error;
    const auto reports = inputs_jsonl::parseRecording(text, error);
    ASSERT_TRUE(reports.has_value()) << error;
    ASSERT_EQ(reports->size(), all.size()); // the loss line holds no report
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ((*reports)[i].inputs.analog, all[i].analog) << i;
        EXPECT_EQ((*reports)[i].inputs.digital, all[i].digital) << i;
        EXPECT_NEAR((*reports)[i].t, 0.0137 * static_cast<double>(i), 0.0005 + 1e-9) << i; // three decimals
        // The slack is wider than for t because a double of this size cannot hold a time more
        // finely than about 2.4e-7 seconds.
        EXPECT_NEAR((*reports)[i].wall, 1767350000.0 + 0.0137 * static_cast<double>(i), 0.0005 + 1e-6) << i;
        EXPECT_EQ((*reports)[i].card, 7) << i;
        EXPECT_EQ((*reports)[i].lostBefore, i == 100 ? 42u : i == all.size() - 1 ? 5u : 0u) << i;
    }
}

// Pins the text itself: key order, three rounded decimals, no spaces, and a newline after each
// line, the last one included.
TEST(InputsJsonl, TheLinesQuendrixctlPrints)
{
    std::string text;
    inputs_jsonl::appendReportLine(text, 0.051, 3, inputsOf({17, 34, 51, 68, 85, 102, 119, 136}, 0x20F), 1767350000.0514);
    inputs_jsonl::appendLostLine(text, 2.345, 3, 150, 1767350002.345);
    inputs_jsonl::appendReportLine(text, 12345.6786, 65535, inputsOf({0, 0, 0, 0, 0, 0, 0, 255}, 677), 1767362345.6786);
    EXPECT_EQ(text, R"({"t":0.051,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1],"wall":1767350000.051})"
                    "\n"
                    R"({"t":2.345,"card":3,"lost":150,"wall":1767350002.345})"
                    "\n"
                    R"({"t":12345.679,"card":65535,"analog":[0,0,0,0,0,0,0,255],"digital":[1,0,1,0,0,1,0,1,0,1],"wall":1767362345.679})"
                    "\n");
}

TEST(InputsJsonl, CardAndWallAreKeptWhenTheyAreNumbersAndIgnoredOtherwise)
{
    // The unusable values are text, a list, an object, a number too large for 16 bits and a
    // fraction. Each row must still give its report, with card 0 and wall NaN.
    const struct {
        const char* line;
        uint16_t card;
        double wall; // NaN: none
    } cases[] = {
        {R"({"t":1,"card":3,"wall":1767350000.5,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})", 3, 1767350000.5},
        // a recording of before wall, as vcard --replay has always read it
        {R"({"t":1,"card":65535,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})", 65535, NAN},
        {R"({"t":1,"card":"x","wall":"noon","analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})", 0, NAN},
        {R"({"t":1,"card":70000,"wall":[1],"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})", 0, NAN},
        {R"({"t":1,"card":2.5,"wall":{"s":1},"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})", 0, NAN},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto reports = inputs_jsonl::parseRecording(c.line, error);
        ASSERT_TRUE(reports.has_value()) << c.line << ": " << error;
        EXPECT_EQ(reports->front().card, c.card) << c.line;
        // A missing wall is NaN, which equals nothing, itself included, so it needs a test of its
        // own.
        if (std::isnan(c.wall)) EXPECT_TRUE(std::isnan(reports->front().wall)) << c.line;
        else EXPECT_EQ(reports->front().wall, c.wall) << c.line;
    }
}

} // namespace
