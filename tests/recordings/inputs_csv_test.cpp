// The CSV of the scope and quendrixctl read --csv: the writer's rows read
// back by the reader, and the reader's table of good and bad rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/inputs.h"
#include "recordings/inputs_csv.h"
#include "tests/recordings/input_cases.h"

namespace {

TEST(InputsCsv, RowsReadBackAsWritten)
{
    std::string text = std::string(inputs_csv::header()) + "\n";
    const auto all = everyValue();
    for (size_t i = 0; i < all.size(); ++i) inputs_csv::appendRow(text, static_cast<int64_t>(i) * 1234567, 3, all[i]);
    inputs_csv::appendUnpluggedRow(text, 999'999'500, 65535);
    std::string error;
    const auto rows = inputs_csv::parseRows(text, error);
    ASSERT_TRUE(rows.has_value()) << error;
    ASSERT_EQ(rows->size(), all.size() + 1);
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& row = (*rows)[i];
        EXPECT_EQ(row.tMs, (static_cast<int64_t>(i) * 1234567 + 500) / 1000) << i; // to the nearest millisecond
        EXPECT_EQ(row.card, 3);
        EXPECT_FALSE(row.unplugged);
        EXPECT_EQ(row.inputs.analog, all[i].analog) << i;
        EXPECT_EQ(row.inputs.digital, all[i].digital) << i;
    }
    EXPECT_TRUE(rows->back().unplugged);
    EXPECT_EQ(rows->back().card, 65535);
    EXPECT_EQ(rows->back().tMs, 1'000'000);
}

// A recording that goes on through an unplug and a return: the markers
// alternate per card, and a report of the card after its unplug marker
// stands for its return, so the next marker is an unplug again.
TEST(InputsCsv, MarkersReadAsUnplugAndReturnInTurnPerCard)
{
    const card::Inputs inputs = everyValue().front();
    std::string text = std::string(inputs_csv::header()) + "\n";
    inputs_csv::appendRow(text, 1000, 3, inputs);
    inputs_csv::appendUnpluggedRow(text, 2000, 3);
    inputs_csv::appendUnpluggedRow(text, 3000, 7); // another card's marker between card 3's two
    inputs_csv::appendReturnedRow(text, 4000, 3);
    inputs_csv::appendRow(text, 5000, 3, inputs);
    inputs_csv::appendUnpluggedRow(text, 6000, 3);
    inputs_csv::appendRow(text, 7000, 3, inputs); // back, without its marker
    inputs_csv::appendUnpluggedRow(text, 8000, 3);
    inputs_csv::appendReturnedRow(text, 9000, 7);
    // The return marker is the unplug marker's row: what readers that know
    // only the unplug marker read as missing values.
    EXPECT_NE(text.find("\n0.004,3,,,,,,,,,,,,,,,,,,\n"), std::string::npos) << text;
    std::string error;
    const auto rows = inputs_csv::parseRows(text, error);
    ASSERT_TRUE(rows.has_value()) << error;
    enum Kind { Report, Unplug, Return };
    const std::vector<std::pair<uint16_t, Kind>> expected = {{3, Report}, {3, Unplug}, {7, Unplug}, {3, Return}, {3, Report},
                                                             {3, Unplug}, {3, Report}, {3, Unplug}, {7, Return}};
    ASSERT_EQ(rows->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& row = (*rows)[i];
        EXPECT_EQ(row.card, expected[i].first) << i;
        EXPECT_EQ(row.tMs, static_cast<int64_t>(i + 1)) << i;
        EXPECT_EQ(row.unplugged, expected[i].second == Unplug) << i;
        EXPECT_EQ(row.returned, expected[i].second == Return) << i;
        if (expected[i].second == Report) {
            EXPECT_EQ(row.inputs.analog, inputs.analog) << i;
        }
    }
}

TEST(InputsCsv, TheRowsOfTheFormatAgainstWhatTheyHold)
{
    const char* header = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
    std::string written;
    inputs_csv::appendRow(written, 51000, 3, inputsOf({17, 34, 51, 68, 85, 102, 119, 136}, 0x20F));
    EXPECT_EQ(written, "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\n");

    const struct {
        std::string text;
        const char* error; // empty: read
        size_t rows;
    } cases[] = {
        {std::string(header) + "\n" + written, "", 1},
        // quendrixctl's stdout on Windows, and a last row without its line end.
        {std::string(header) + "\r\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\r\n-0.001,3,,,,,,,,,,,,,,,,,,", "", 2},
        {std::string(header) + "\n", "", 0},
        {"", "the recording is empty: no header", 0},
        {"t,card\n", "line 1: not the header t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10", 0},
        {std::string(header) + "\n\n", "line 2: 1 field, not 20", 0},
        {std::string(header) + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0", "line 2: 19 fields, not 20", 0},
        {std::string(header) + "\n0.05,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1", "line 2: t is not seconds with three decimals (0.05)", 0},
        {std::string(header) + "\n0.051,65536,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1", "line 2: card is not a card number 0 to 65535", 0},
        {std::string(header) + "\n0.051,3,17,34,51,68,85,102,119,256,1,1,1,1,0,0,0,0,0,1", "line 2: an8 is not 0 to 255", 0},
        {std::string(header) + "\n0.051,3,017,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1", "line 2: an1 is not 0 to 255", 0},
        {std::string(header) + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,2", "line 2: in10 is not 0 or 1", 0},
        {std::string(header) + "\n0.051,3,,,,,,,,,,,,,,,,,,1", "line 2: an1 is not 0 to 255", 0},
        {std::string(header) + "\n" + written + std::string(5000, '1'), "line 3: longer than 4096 characters", 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto rows = inputs_csv::parseRows(c.text, error);
        if (*c.error) {
            EXPECT_FALSE(rows.has_value()) << c.text.substr(0, 80);
            EXPECT_EQ(error, c.error) << c.text.substr(0, 80);
        } else {
            ASSERT_TRUE(rows.has_value()) << error;
            EXPECT_EQ(rows->size(), c.rows) << c.text.substr(0, 80);
        }
    }
    std::string twoRows = std::string(header) + "\n" + written + written;
    std::string error;
    EXPECT_FALSE(inputs_csv::parseRows(twoRows, error, 1).has_value());
    EXPECT_EQ(error, "line 3: more than 1 rows");
}

} // namespace
