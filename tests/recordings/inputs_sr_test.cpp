// sigrok's session file: the reports on sigrok's fixed-rate samples, and a
// file we wrote read back by Debian's sigrok-cli with the same values.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recordings/inputs_sr.h"

namespace {

// A report at tUs microseconds that sets An-1 and the digital inputs. The sampling tests follow
// An-1 alone, which is enough to tell which report a sample was taken from.
inputs_sr::TimedInputs At(int64_t tUs, uint8_t an1, uint16_t digital = 0)
{
    inputs_sr::TimedInputs report;
    report.tUs = tUs;
    report.inputs.analog[0] = an1;
    report.inputs.digital = digital;
    return report;
}

// An-1 of each sample, a space between them.
std::string An1Of(const std::vector<card::Inputs>& samples)
{
    std::string text;
    // The separator goes before each value but the first, so no samples give an empty string,
    // which the case without reports relies on. to_string prints the byte as a number, where
    // streaming a uint8_t would print a character.
    for (const card::Inputs& sample : samples) text += (text.empty() ? "" : " ") + std::to_string(sample.analog[0]);
    return text;
}

TEST(InputsSr, EachReportAtItsNearestSampleHeldUntilTheNext)
{
    // At 1000 Hz a sample is 1000 µs, counted from the first report. In the nearest-sample case
    // 1499 µs goes to sample 1 and 3500 µs, just halfway, up to sample 4, so report 2 fills
    // samples 1 to 3. In the merged case 2000 and 2400 µs both go to sample 2, where the later
    // value 3 stays and merged becomes 1. At 10 Hz a sample is 100000 µs, and 250000 µs rounds up
    // to sample 3.
    const struct {
        const char* what;
        std::vector<inputs_sr::TimedInputs> reports;
        uint32_t rate;
        const char* an1;
        uint64_t merged;
    } cases[] = {
        {"none", {}, 1000, "", 0},
        {"one", {At(5'000'000, 7)}, 1000, "7", 0},
        {"every 3 ms, from the first report's time", {At(10'000'000, 1), At(10'003'000, 2), At(10'006'000, 3)}, 1000,
         "1 1 1 2 2 2 3", 0},
        {"to the nearest sample", {At(0, 1), At(1'499, 2), At(3'500, 3)}, 1000, "1 2 2 2 3", 0},
        {"two within a sample: the later stays, the earlier is counted", {At(0, 1), At(2'000, 2), At(2'400, 3), At(3'000, 4)},
         1000, "1 1 3 4", 1},
        {"a slower rate", {At(0, 1), At(100'000, 2), At(250'000, 3)}, 10, "1 2 2 3", 0},
        {"a gap (the card away) holds the last value", {At(0, 1), At(5'000, 2)}, 1000, "1 1 1 1 1 2", 0},
    };
    for (const auto& c : cases) {
        std::vector<card::Inputs> samples;
        inputs_sr::Written written;
        std::string error;
        ASSERT_TRUE(inputs_sr::sampleReports(c.reports, c.rate, samples, written, error)) << c.what << ": " << error;
        EXPECT_EQ(An1Of(samples), c.an1) << c.what;
        EXPECT_EQ(written.samples, samples.size()) << c.what;
        EXPECT_EQ(written.merged, c.merged) << c.what;
    }
    std::vector<card::Inputs> samples;
    inputs_sr::Written written;
    std::string error;
    // 10000 seconds at 1000 Hz are 10000000 steps, and with the sample at time 0 this makes
    // 10000001 samples, one over the limit.
    EXPECT_FALSE(inputs_sr::sampleReports({At(0, 1), At(10'000'000'000, 2)}, 1000, samples, written, error));
    EXPECT_EQ(error, "the reports span more than 10000000 samples at 1000 Hz");
}

// Runs the command through the shell and returns what it prints on stdout. The error output is
// included only where the command itself redirects it. A command that cannot be started gives an
// empty string, which callers then see as missing rows.
std::string OutputOf(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The data rows of sigrok-cli's CSV: its comments (;), the line of units or
// channel kinds, and the lines "AN1: 7.00 V DC" that sigrok-cli 0.7.2 prints
// of the analog channels whichever are chosen, left out.
std::vector<std::string> DataRows(const std::string& csv)
{
    std::vector<std::string> rows;
    std::istringstream in(csv);
    bool kinds = false;
    for (std::string line; std::getline(in, line);) {
        // A data row holds just numbers and commas, so a colon is enough to tell the extra analog
        // lines from it.
        if (line.empty() || line[0] == ';' || line.find(':') != std::string::npos) continue;
        // The first line left after the filter is the one of units or channel kinds. It is dropped
        // once, and each later line is data.
        if (!kinds) {
            kinds = true;
            continue;
        }
        rows.push_back(line);
    }
    return rows;
}

TEST(InputsSr, SigrokCliReadsBackTheSameValues)
{
    const std::string sigrok = SIGROK_CLI;
    if (sigrok.empty()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps test)";
    const auto path = std::filesystem::temp_directory_path() /
                      ("inputs-sr-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".sr");
    // Every input different from report to report, every value of each
    // analog input's range reached, reports 2 ms apart.
    std::vector<inputs_sr::TimedInputs> reports;
    // 7 is odd, so k * 7 runs through all 256 byte values within the first 256 reports, whatever
    // the offset i * 31 of the input. 37 is odd as well, so the 300 digital masks of 10 bits are
    // all different.
    for (int k = 0; k < 300; ++k) {
        inputs_sr::TimedInputs report;
        report.tUs = 3'000'000 + k * 2'000;
        for (size_t i = 0; i < 8; ++i) report.inputs.analog[i] = static_cast<uint8_t>(k * 7 + i * 31);
        report.inputs.digital = static_cast<uint16_t>((k * 37 + 1) & 0x3FF);
        reports.push_back(report);
    }
    std::string error;
    inputs_sr::Written written;
    ASSERT_TRUE(inputs_sr::writeFile(path.string(), reports, error, &written)) << error;
    // Reports 2 ms apart are 2 samples apart at 1000 Hz: the last, number 299, is at sample 598,
    // and sample 0 makes it 599.
    EXPECT_EQ(written.samples, 599u);
    EXPECT_EQ(written.merged, 0u);

    const std::string file = " -i '" + path.string() + "' ";
    // Logic and analog channels are asked for in two runs, so each row holds one kind and can be
    // compared as a whole string.
    const auto logic = DataRows(OutputOf(sigrok + file + "-C IN1,IN2,IN3,IN4,IN5,IN6,IN7,IN8,IN9,IN10 -O csv 2>/dev/null"));
    const auto analog = DataRows(OutputOf(sigrok + file + "-C AN1,AN2,AN3,AN4,AN5,AN6,AN7,AN8 -O csv 2>/dev/null"));
    ASSERT_EQ(logic.size(), 599u) << OutputOf(sigrok + file + "--show 2>&1");
    ASSERT_EQ(analog.size(), 599u);
    for (size_t i = 0; i < 599; ++i) {
        const card::Inputs& inputs = reports[(i + 1) / 2].inputs; // report k at sample 2k, held over 2k + 1
        // An even sample has a report of its own and an odd one repeats the report before it:
        // sample 6 is report 3, and sample 5 still holds report 2.
        const card::Inputs& held = i % 2 ? reports[i / 2].inputs : inputs;
        std::string bits, values;
        // Bit 0 comes first, as IN1 is the first column asked for.
        for (int n = 0; n < 10; ++n) bits += (n ? "," : "") + std::to_string((held.digital >> n) & 1);
        for (size_t a = 0; a < 8; ++a) values += (a ? "," : "") + std::to_string(held.analog[a]);
        EXPECT_EQ(logic[i], bits) << "sample " << i;
        EXPECT_EQ(analog[i], values) << "sample " << i;
    }
    const std::string shown = OutputOf(sigrok + file + "--show 2>&1");
    EXPECT_NE(shown.find("Samplerate: 1000"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- AN8: analog"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- IN10: logic"), std::string::npos) << shown;
    std::filesystem::remove(path);
}

// A file that cannot be made says so, naming it.
TEST(InputsSr, AFileThatCannotBeWrittenSaysWhy)
{
    std::string error;
    const std::string path = "/nonexistent-folder/run.sr";
    EXPECT_FALSE(inputs_sr::writeFile(path, {At(0, 1)}, error));
    // rfind from position 0 tests how the message starts. The cause after it is left open.
    EXPECT_EQ(error.rfind("cannot write " + path + ": ", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
