// The recording formats, each writer against its reader: the CSV of the
// scope and quendrixctl read --csv, and the JSON lines of quendrixctl read
// --json. The JSON reader's table of bad lines is tests/linux/vcard_recording_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/inputs.h"
#include "recordings/inputs_csv.h"
#include "recordings/inputs_jsonl.h"

namespace {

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
    for (unsigned v = 0; v < 256; ++v) {
        card::Inputs inputs;
        for (size_t i = 0; i < 8; ++i) inputs.analog[i] = static_cast<uint8_t>((v + i * 37) & 0xFF);
        inputs.digital = static_cast<uint16_t>((v * 67) & 0x3FF);
        all.push_back(inputs);
    }
    return all;
}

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

TEST(InputsJsonl, LinesReadBackAsWritten)
{
    std::string text;
    const auto all = everyValue();
    for (size_t i = 0; i < all.size(); ++i) {
        if (i == 100) inputs_jsonl::appendLostLine(text, 0.0137 * static_cast<double>(i), 7, 42);
        inputs_jsonl::appendReportLine(text, 0.0137 * static_cast<double>(i), 7, all[i]);
    }
    std::string error;
    const auto reports = inputs_jsonl::parseRecording(text, error);
    ASSERT_TRUE(reports.has_value()) << error;
    ASSERT_EQ(reports->size(), all.size()); // the loss line holds no report
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ((*reports)[i].inputs.analog, all[i].analog) << i;
        EXPECT_EQ((*reports)[i].inputs.digital, all[i].digital) << i;
        EXPECT_NEAR((*reports)[i].t, 0.0137 * static_cast<double>(i), 0.0005 + 1e-9) << i; // three decimals
    }
}

TEST(InputsJsonl, TheLinesQuendrixctlPrints)
{
    std::string text;
    inputs_jsonl::appendReportLine(text, 0.051, 3, inputsOf({17, 34, 51, 68, 85, 102, 119, 136}, 0x20F));
    inputs_jsonl::appendLostLine(text, 2.345, 3, 150);
    inputs_jsonl::appendReportLine(text, 12345.6786, 65535, inputsOf({0, 0, 0, 0, 0, 0, 0, 255}, 677));
    EXPECT_EQ(text, R"({"t":0.051,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})"
                    "\n"
                    R"({"t":2.345,"card":3,"lost":150})"
                    "\n"
                    R"({"t":12345.679,"card":65535,"analog":[0,0,0,0,0,0,0,255],"digital":[1,0,1,0,0,1,0,1,0,1]})"
                    "\n");
}

} // namespace
