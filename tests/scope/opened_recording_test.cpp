// A recording opened in the scope: which reader reads it, and what comes
// of each kind of row, through the recordings' own readers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "recordings/inputs_csv.h"
#include "scope/opened_recording.h"
#include "tests/helpers/scratch_folder.h"

namespace {

// The CSV as it was before its wall column, which the reader still takes.
const std::string kHeader = std::string(inputs_csv::headerWithoutWall()) + "\n";
const std::string kCsvRow = "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\n";
const std::string kJsonLine =
    R"({"t":0.049,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})" "\n";

// "R" a report, "U" an unplug marker, "B" a return, each with its time in ms.
std::string Kinds(const OpenedRecording& recording)
{
    std::string text;
    for (const OpenedRow& row : recording.rows) {
        text += row.kind == OpenedRow::Kind::Report ? "R" : row.kind == OpenedRow::Kind::Unplugged ? "U" : "B";
        text += std::to_string(row.timeUs / 1000) + (row.card ? "@" + std::to_string(*row.card) : "") + " ";
    }
    return text;
}

TEST(OpenedRecording, EachFormatByItsFirstLineWithItsMarkers)
{
    const struct {
        const char* what;
        std::string text;
        bool csv;
        const char* kinds;
    } cases[] = {
        {"the scope's CSV through an unplug and a return", kHeader + kCsvRow + "1.000,3,,,,,,,,,,,,,,,,,,\n" +
                                                               "2.000,3,,,,,,,,,,,,,,,,,,\n2.500,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n",
         true, "R51@3 U1000@3 B2000@3 R2500@3 "},
        {"quendrixctl's CSV, CR LF, ending with the unplugging", kHeader + kCsvRow + "-0.001,3,,,,,,,,,,,,,,,,,,\r\n", true,
         "R51@3 U-1@3 "},
        {"quendrixctl's JSON lines, a loss line and a line without card", kJsonLine + R"({"t":0.5,"card":3,"lost":7})" "\n" +
                                                                              R"({"t":1.25,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})",
         false, "R49@3 R1250@0 "}, // the JSON reader gives 0 for a line without card
        {"a CSV header alone", kHeader, true, ""},
        {"the CSV with wall", std::string(inputs_csv::header()) + "\n" +
                                  "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\n" +
                                  "0.060,3,,,,,,,,,,,,,,,,,,,1767350000.060\n",
         true, "R51@3 U60@3 "},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto recording = ParseOpenedRecording(c.text, error);
        ASSERT_TRUE(recording.has_value()) << c.what << ": " << error;
        EXPECT_EQ(recording->csv, c.csv) << c.what;
        EXPECT_EQ(Kinds(*recording), c.kinds) << c.what;
    }
    std::string error;
    const auto row = ParseOpenedRecording(kHeader + kCsvRow, error);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->rows[0].inputs.analog[7], 136);
    EXPECT_EQ(row->rows[0].inputs.digital, 0x20F);
    EXPECT_EQ(row->rows[0].wallUs, 0); // no wall column
    const auto walled = ParseOpenedRecording(std::string(inputs_csv::header()) + "\n" +
                                                 "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\n",
                                             error);
    ASSERT_TRUE(walled.has_value()) << error;
    EXPECT_EQ(walled->rows[0].wallUs, 1'767'350'000'051'000);
    const auto json = ParseOpenedRecording(
        R"({"t":0.049,"card":3,"analog":[1,2,3,4,5,6,7,8],"digital":[0,0,0,0,0,0,0,0,0,0],"wall":1767350000.049})", error);
    ASSERT_TRUE(json.has_value()) << error;
    EXPECT_EQ(json->rows[0].wallUs, 1'767'350'000'049'000);
}

class OpenedRecordingFile : public testing::Test {
protected:
    ScratchFolder scratch_{"scope-open"};
};

// The name says which reader, where it says one, so that a broken file is
// told what is wrong in its own format's words; every message names the file.
TEST_F(OpenedRecordingFile, TheNameChoosesTheReaderAndErrorsNameTheFile)
{
    const struct {
        const char* name;
        std::string text;
        std::string error; // after the path; empty: read
    } cases[] = {
        {"run.csv", kHeader + kCsvRow, ""},
        {"run.jsonl", kJsonLine, ""},
        {"run.txt", kJsonLine, ""},
        {"RUN.CSV", kJsonLine, ": line 1: not the header " + std::string(inputs_csv::header())},
        {"run.json", kHeader, ": line 1: not a JSON object (a report line starts with {)"},
        {"run.csv", kHeader + "0.05,3\n", ": line 2: 2 fields, not 20"},
    };
    for (const auto& c : cases) {
        const std::string path = scratch_.write(c.name, c.text);
        std::string error;
        const auto recording = ReadOpenedRecording(path, error);
        if (c.error.empty()) {
            ASSERT_TRUE(recording.has_value()) << c.name << ": " << error;
            EXPECT_EQ(recording->rows.size(), 1u) << c.name;
        } else {
            EXPECT_FALSE(recording.has_value()) << c.name;
            EXPECT_EQ(error, path + c.error) << c.name;
        }
    }
    std::string error;
    EXPECT_FALSE(ReadOpenedRecording((scratch_.path() / "missing.csv").string(), error).has_value());
    EXPECT_EQ(error, "cannot read " + (scratch_.path() / "missing.csv").string() + ": No such file or directory");
    EXPECT_FALSE(ReadOpenedRecording(scratch_.path().string(), error).has_value());
    EXPECT_EQ(error, "cannot read " + scratch_.path().string() + ": not a regular file");
}

} // namespace
