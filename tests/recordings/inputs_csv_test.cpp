// The CSV of the scope and quendrixctl read --csv: the writer's rows read
// back by the reader, and the reader's table of good and bad rows.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "card/inputs.h"
#include "recordings/inputs_csv.h"
#include "tests/recordings/input_cases.h"

namespace {

// Writer and reader are checked against each other here, so the text in between isn't looked at; a
// mistake both shared would pass, which is why a later test compares rows with literal text.
TEST(InputsCsv, RowsReadBackAsWritten)
{
    // The header comes without its line end, so each test adds one before the first row.
    std::string text = std::string(inputs_csv::header()) + "\n";
    const auto all = everyValue();
    const int64_t wall0 = 1'767'350'000'000'000; // microseconds: 2026-01-02 10:33:20 UTC
    // The step of 1234567 microseconds is no whole number of milliseconds, so the rows round both
    // ways: row 1 is 1234.567 ms and reads back as 1235, row 2 is 2469.134 ms and reads back as
    // 2469. The wall time gets the same offset, so both columns must round alike.
    for (size_t i = 0; i < all.size(); ++i)
        inputs_csv::appendRow(text, static_cast<int64_t>(i) * 1234567, 3, all[i], wall0 + static_cast<int64_t>(i) * 1234567);
    // The edges in one marker: the highest card number, and a time exactly halfway between two
    // milliseconds, 999999.5 ms, which has to round up and carry into 1000.000 seconds. It is also
    // later than the last report, which is at 314.814585 seconds.
    inputs_csv::appendUnpluggedRow(text, 999'999'500, 65535, wall0 + 999'999'500);
    std::string error;
    const auto rows = inputs_csv::parseRows(text, error);
    // An ASSERT, not an EXPECT: the lines below dereference rows, so the test must end here when
    // parsing failed.
    ASSERT_TRUE(rows.has_value()) << error;
    ASSERT_EQ(rows->size(), all.size() + 1);
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& row = (*rows)[i];
        // Adding 500 before the integer division rounds to the nearest millisecond, halves up;
        // this holds because no time here is negative.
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
    EXPECT_EQ(rows->back().wallMs, wall0 / 1000 + 1'000'000);
}

// A recording that goes on through an unplug and a return: the markers
// alternate per card, and a report of the card after its unplug marker
// stands for its return, so the next marker is an unplug again.
TEST(InputsCsv, MarkersReadAsUnplugAndReturnInTurnPerCard)
{
    // One set of inputs serves for every report, as only the order of reports and markers matters
    // here. For v = 0 the analog bytes are 0, 37, 74, 111, 148, 185, 222 and 3, so a swapped
    // column would show.
    const card::Inputs inputs = everyValue().front();
    constexpr int64_t kWall = 1'767'350'000'000'000;
    std::string text = std::string(inputs_csv::header()) + "\n";
    inputs_csv::appendRow(text, 1000, 3, inputs, kWall + 1000);
    inputs_csv::appendUnpluggedRow(text, 2000, 3, kWall + 2000);
    // A reader that kept one plugged state for all cards would take this marker for a return, and
    // then card 3's return for an unplug.
    inputs_csv::appendUnpluggedRow(text, 3000, 7, kWall + 3000); // another card's marker between card 3's two
    inputs_csv::appendReturnedRow(text, 4000, 3, kWall + 4000);
    inputs_csv::appendRow(text, 5000, 3, inputs, kWall + 5000);
    inputs_csv::appendUnpluggedRow(text, 6000, 3, kWall + 6000);
    // This report has to reset card 3's turn. Counting markers alone, those at 2, 4, 6 and 8 ms
    // would read as unplug, return, unplug, return, and the last would be wrong.
    inputs_csv::appendRow(text, 7000, 3, inputs, kWall + 7000); // back, without its marker
    inputs_csv::appendUnpluggedRow(text, 8000, 3, kWall + 8000);
    // Card 7 has no report at all in this text, so its return is known only from its own marker
    // six rows earlier.
    inputs_csv::appendReturnedRow(text, 9000, 7, kWall + 9000);
    // The return marker is the unplug marker's row: what readers that know
    // only the unplug marker read as missing values.
    EXPECT_NE(text.find("\n0.004,3,,,,,,,,,,,,,,,,,,,1767350000.004\n"), std::string::npos) << text;
    std::string error;
    const auto rows = inputs_csv::parseRows(text, error);
    ASSERT_TRUE(rows.has_value()) << error;
    enum Kind { Report, Unplug, Return };
    // In the order of the rows above, which are one millisecond apart: entry i belongs to the row
    // at i + 1 ms, and the loop derives both times from that.
    const std::vector<std::pair<uint16_t, Kind>> expected = {{3, Report}, {3, Unplug}, {7, Unplug}, {3, Return}, {3, Report},
                                                             {3, Unplug}, {3, Report}, {3, Unplug}, {7, Return}};
    ASSERT_EQ(rows->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& row = (*rows)[i];
        EXPECT_EQ(row.card, expected[i].first) << i;
        EXPECT_EQ(row.tMs, static_cast<int64_t>(i + 1)) << i;
        EXPECT_EQ(row.wallMs, std::optional<int64_t>(1'767'350'000'000 + static_cast<int64_t>(i + 1))) << i;
        // A report must have both flags false, and a marker exactly one of them true.
        EXPECT_EQ(row.unplugged, expected[i].second == Unplug) << i;
        EXPECT_EQ(row.returned, expected[i].second == Return) << i;
        // Marker rows have empty input fields, so there is nothing of theirs to compare.
        if (expected[i].second == Report) {
            EXPECT_EQ(row.inputs.analog, inputs.analog) << i;
        }
    }
}

// A clock's seconds go to the row at their nearest millisecond, rounded once.
TEST(InputsCsv, SecondsGoToTheNearestMillisecond)
{
    // The cases lie close to the half millisecond on both sides. A small negative time that rounds
    // to zero has to be written without a minus sign, and negative times round by magnitude, like
    // positive ones.
    const struct {
        double seconds;
        const char* t;
    } cases[] = {
        {0.0004996, "0.000"}, // to the microsecond first, 0.000500 and then up: 0.001
        {-0.0004996, "0.000"},
        {0.0005004, "0.001"},
        {2.3456, "2.346"},
        {-2.3456, "-2.346"},
        {1767350000.0514, "1767350000.051"},
    };
    for (const auto& c : cases) {
        std::string row;
        // A marker is enough, since only the first field, up to the first comma, is compared.
        inputs_csv::appendUnpluggedRow(row, inputs_csv::rowMicroseconds(c.seconds), 3, 0);
        EXPECT_EQ(row.substr(0, row.find(',')), c.t) << c.seconds;
    }
}

TEST(InputsCsv, TheRowsOfTheFormatAgainstWhatTheyHold)
{
    // 21 columns: t, card, eight analog, ten digital and wall. The older header has 20, and the
    // field counts in the errors below follow from these two numbers.
    const std::string header = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall";
    // The files written before wall was recorded: the same rows without it.
    const std::string before = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
    EXPECT_EQ(inputs_csv::header(), header);
    std::string written;
    // 0x20F sets bits 0 to 3 and bit 9, which are in1 to in4 and in10. The wall time ends in 51.4
    // ms and is written as .051.
    inputs_csv::appendRow(written, 51000, 3, inputsOf({17, 34, 51, 68, 85, 102, 119, 136}, 0x20F), 1'767'350'000'051'400);
    EXPECT_EQ(written, "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\n");
    std::string marker;
    // A marker keeps t, card and wall and leaves the 18 input fields empty, hence 19 commas
    // between card and wall.
    inputs_csv::appendUnpluggedRow(marker, 2'345'000, 3, 1'767'350'002'345'000);
    EXPECT_EQ(marker, "2.345,3,,,,,,,,,,,,,,,,,,,1767350002.345\n");

    // Each refused text has one defect, and the whole message is compared, with the line counted
    // from 1 for the header. An empty line is a row of one field, a leading zero as in 017 is
    // refused, and a row with only in10 filled is no marker, so its empty an1 is the error.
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
        // An empty message marks a text that has to be read; its first character is then the
        // terminating zero.
        if (*c.error) {
            EXPECT_FALSE(rows.has_value()) << c.text.substr(0, 80);
            EXPECT_EQ(error, c.error) << c.text.substr(0, 80);
        } else {
            ASSERT_TRUE(rows.has_value()) << error;
            EXPECT_EQ(rows->size(), c.rows) << c.text.substr(0, 80);
            // A header alone is a good recording of no rows, and front() must not be called on it.
            if (!rows->empty()) {
                EXPECT_EQ(rows->front().wallMs, c.wallMs) << c.text.substr(0, 80);
            }
        }
    }
    std::string twoRows = header + "\n" + written + written;
    std::string error;
    EXPECT_FALSE(inputs_csv::parseRows(twoRows, error, 1).has_value());
    EXPECT_EQ(error, "line 3: more than 1 rows");
}

// A bench profile's named inputs follow wall; the raw columns stay put.
TEST(InputsCsv, NamedColumnsFollowTheRawOnesAndReadBack)
{
    // The scales cover both directions: an1 rises from 0 to 5, an8 falls from 100 to -20. The
    // second state of in1 holds a comma and quotes, to force quoting in the CSV. ser1 is an
    // output, so its name must not become a column.
    const auto profile = profile::Profile::parse(R"([inputs.an1]
name = "supply"
unit = "V"
scale = { raw = [0, 255], value = [0.0, 5.0] }
[inputs.an8]
name = "oil_temp"
scale = { raw = [0, 255], value = [100, -20] }
decimals = 1
[inputs.in1]
name = "door"
states = ["open", "shut, \"locked\""]
[outputs.ser1]
name = "valve"
)",
                                                 "bench.toml");
    const std::string named = std::string(inputs_csv::header()) + ",supply,oil_temp,door";
    EXPECT_EQ(inputs_csv::header(profile), named);
    EXPECT_EQ(inputs_csv::header(profile::Profile{}), inputs_csv::header());

    std::string written;
    // Raw 128 gives 128 * 5 / 255 = 2.5098, written as 2.51 with no decimals set in the profile;
    // raw 255 of an8 gives -20.0 with one decimal. With in1 on, door takes its second state,
    // quoted and with the inner quotes doubled.
    inputs_csv::appendRow(written, 51000, 3, inputsOf({128, 0, 0, 0, 0, 0, 0, 255}, 0x001), 1'767'350'000'051'000, profile);
    // 0x200 turns on in10 and leaves in1 off, so door takes its first state, which needs no
    // quotes.
    inputs_csv::appendRow(written, 52000, 3, inputsOf({0, 0, 0, 0, 0, 0, 0, 0}, 0x200), 1'767'350'000'052'000, profile);
    // Markers leave the named columns empty too, but keep their commas, so every row has the 24
    // fields of the header.
    inputs_csv::appendUnpluggedRow(written, 53000, 3, 1'767'350'000'053'000, profile);
    inputs_csv::appendReturnedRow(written, 54000, 3, 1'767'350'000'054'000, profile);
    EXPECT_EQ(written,
              "0.051,3,128,0,0,0,0,0,0,255,1,0,0,0,0,0,0,0,0,0,1767350000.051,2.51,-20.0,\"shut, \"\"locked\"\"\"\n"
              "0.052,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,1767350000.052,0.00,100.0,open\n"
              "0.053,3,,,,,,,,,,,,,,,,,,,1767350000.053,,,\n"
              "0.054,3,,,,,,,,,,,,,,,,,,,1767350000.054,,,\n");
    // Without a profile the row is the one of before.
    std::string plain, unnamed;
    inputs_csv::appendRow(plain, 51000, 3, inputsOf({128, 0, 0, 0, 0, 0, 0, 255}, 0x001), 1'767'350'000'051'000);
    inputs_csv::appendRow(unnamed, 51000, 3, inputsOf({128, 0, 0, 0, 0, 0, 0, 255}, 0x001), 1'767'350'000'051'000,
                          profile::Profile{});
    EXPECT_EQ(unnamed, plain);

    std::string error;
    std::vector<std::string> names;
    // names receives the columns after wall, in header order. The row limit is passed only to
    // reach that last argument. The comma inside the quoted door value must not split the field,
    // or the first row would have 25 fields.
    const auto rows = inputs_csv::parseRows(named + "\n" + written, error, inputs_csv::kMaxRows, &names);
    ASSERT_TRUE(rows.has_value()) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"supply", "oil_temp", "door"}));
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].inputs.analog[0], 128);
    EXPECT_EQ((*rows)[0].inputs.analog[7], 255);
    EXPECT_EQ((*rows)[0].inputs.digital, 0x001);
    EXPECT_EQ((*rows)[1].inputs.digital, 0x200);
    EXPECT_EQ((*rows)[1].wallMs, 1'767'350'000'052);
    EXPECT_TRUE((*rows)[2].unplugged);
    EXPECT_TRUE((*rows)[3].returned);

    // The 21 raw fields and a trailing comma, so a case only adds its named values: two of them
    // make 23 fields.
    const std::string row = "0.051,3,128,0,0,0,0,0,0,255,1,0,0,0,0,0,0,0,0,0,1767350000.051,";
    // The cases with a bad header show that a named column may not repeat another or a raw one,
    // needs a valid name, and can follow only the header with wall. In the last, wallx shows that
    // the raw header must end at a comma, not merely match as a prefix.
    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {named + "\n" + row + "2.51,-20.0\n", "line 2: 23 fields, not 24"},
        {named + "\n" + row + "2.51,-20.0,\"shut\n", "line 2: a quote that does not close a field"},
        {named + "\n" + row + "2.51,-20.0,\"shut\"x\n", "line 2: a quote that does not close a field"},
        {named + "\n0.053,3,,,,,,,,,,,,,,,,,,,1767350000.053,2.51,,\n", "line 2: a marker row with a value in a named column"},
        {std::string(inputs_csv::header()) + ",supply,supply\n", "line 1: the column supply twice"},
        {std::string(inputs_csv::header()) + ",an1\n", "line 1: the column an1 twice"},
        {std::string(inputs_csv::header()) + ",oil temp\n", "line 1: \"oil temp\" is not a column name"},
        {std::string(inputs_csv::header()) + ",\n", "line 1: \"\" is not a column name"},
        {std::string(inputs_csv::headerWithoutWall()) + ",supply\n", std::string("line 1: not the header ") + inputs_csv::header()},
        {std::string(inputs_csv::header()) + "x,supply\n", std::string("line 1: not the header ") + inputs_csv::header()},
    };
    // error is shared by all the cases, so the exact comparison also needs each failed parse to
    // replace the message of the one before.
    for (const auto& c : bad) {
        EXPECT_FALSE(inputs_csv::parseRows(c.text, error).has_value()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

} // namespace
