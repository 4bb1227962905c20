// The CSV recorder: the exact text of the file, the unplug marker, and what
// is left of a recording when the disk is full.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "scope/csv_recorder.h"
#include "tests/helpers/wall_column.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CsvRecorderTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("scope-csv-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// Unix microseconds at the scope's time 0: 2026-01-02 10:33:20 UTC.
constexpr int64_t kWall0 = 1'767'350'000'000'000;

InputSample Sample(int64_t us, std::array<uint8_t, 8> analog, uint16_t digital)
{
    InputSample s;
    s.timeUs = us;
    s.wallUs = kWall0 + us; // the wall clock in step with the scope's
    s.analog = analog;
    s.digital = digital;
    return s;
}

TEST_F(CsvRecorderTest, WritesTheHeaderARowPerReportAndTheUnplugMarker)
{
    const std::string path = Path("rows.csv");
    CsvRecorder recorder;
    const int64_t start = 7'000'000; // the scope ran 7 s before the recording
    ASSERT_TRUE(recorder.start(path, start)) << recorder.error();
    struct Row {
        int64_t us;
        std::array<uint8_t, 8> analog;
        uint16_t digital;
        const char* line;
    } rows[] = {
        {start, {0, 0, 0, 0, 0, 0, 0, 0}, 0, "0.000,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1767350007.000"},
        {start + 51'000, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F,
         "0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350007.051"},
        // Rounded to the nearest millisecond.
        {start + 1'999'499, {255, 0, 0, 0, 0, 0, 0, 255}, 0x001, "1.999,3,255,0,0,0,0,0,0,255,1,0,0,0,0,0,0,0,0,0,1767350008.999"},
        {start + 1'999'500, {1, 2, 3, 4, 5, 6, 7, 8}, 0x3FF, "2.000,3,1,2,3,4,5,6,7,8,1,1,1,1,1,1,1,1,1,1,1767350009.000"},
        {start + 612'345'678, {9, 9, 9, 9, 9, 9, 9, 9}, 0x100, "612.346,3,9,9,9,9,9,9,9,9,0,0,0,0,0,0,0,0,1,0,1767350619.346"},
    };
    std::string expected = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall\n";
    for (const Row& row : rows) {
        ASSERT_TRUE(recorder.write(3, Sample(row.us, row.analog, row.digital)));
        expected += std::string(row.line) + "\n";
    }
    ASSERT_TRUE(recorder.writeUnplugged(3, start + 613'000'000, kWall0 + start + 613'000'000));
    expected += "613.000,3,,,,,,,,,,,,,,,,,,,1767350620.000\n";
    ASSERT_TRUE(recorder.stop()) << recorder.error();
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.rows(), 6u);
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(CsvRecorderTest, EveryRowHasTheHeadersNumberOfFields)
{
    const std::string path = Path("fields.csv");
    CsvRecorder recorder;
    ASSERT_TRUE(recorder.start(path, 0));
    recorder.write(65535, Sample(1, {255, 255, 255, 255, 255, 255, 255, 255}, 0x3FF));
    recorder.writeUnplugged(65535, 2, kWall0 + 2);
    recorder.stop();
    std::istringstream lines(ReadFile(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 20) << line;
        ++count;
    }
    EXPECT_EQ(count, 3);
}

TEST_F(CsvRecorderTest, AFileThatCannotBeCreatedSaysWhy)
{
    CsvRecorder recorder;
    const std::string path = Path("no-such-folder/rows.csv");
    EXPECT_FALSE(recorder.start(path, 0));
    EXPECT_FALSE(recorder.recording());
    EXPECT_NE(recorder.error().find(path), std::string::npos) << recorder.error();
    EXPECT_NE(recorder.error().find("No such file or directory"), std::string::npos) << recorder.error();
    EXPECT_FALSE(recorder.write(1, InputSample{}));
}

#ifndef _WIN32
TEST_F(CsvRecorderTest, AFullDeviceStopsTheRecordingWithTheReason)
{
    CsvRecorder recorder;
    // /dev/full takes the open and fails every write with ENOSPC; the header
    // is flushed at start, so the start already fails.
    EXPECT_FALSE(recorder.start("/dev/full", 0));
    EXPECT_FALSE(recorder.recording());
    EXPECT_NE(recorder.error().find("No space left on device"), std::string::npos) << recorder.error();
}

// A span of the ring with the card's marks: each mark in its place among the
// rows (a return before a report of its own time, an unplug after one), the
// alternation kept (a return whose unplug is outside the span is left out,
// so a reader cannot take it for an unplug), nothing outside the span.
TEST_F(CsvRecorderTest, ASpanOfTheRingHoldsItsReportsAndTheMarksAmongThem)
{
    SampleRing ring(16);
    for (const int64_t t : {1, 2, 4, 6, 8, 9}) ring.push(Sample(t * 1000, {static_cast<uint8_t>(t)}, 0));
    const std::deque<CardMark> marks = {{500, true}, {2000, false}, {3000, true}, {6000, false},
                                        {7000, true}, {9000, true}, {9500, false}};
    const struct {
        int64_t from, to;
        const char* starts; // t of each row, M after a marker's
    } cases[] = {
        {0, 10000, "0.001 0.002 0.002M 0.003M 0.004 0.006 0.006M 0.007M 0.008 0.009 0.010M"},
        {2500, 6500, "0.004 0.006 0.006M"},  // the return at 3 ms has no unplug before it here
        {2000, 2000, "0.002 0.002M"},
        {6001, 7999, ""},                      // only the return of an unplug before the span
        {6000, 7999, "0.006 0.006M 0.007M"},
        {9200, 9700, "0.010M"},
        {10000, 20000, ""},
    };
    for (const auto& c : cases) {
        const std::string path = Path("span.csv");
        CsvRecorder recorder;
        ASSERT_TRUE(recorder.start(path, 0)) << recorder.error();
        ASSERT_TRUE(recorder.writeSpan(3, ring, c.from, c.to, marks));
        ASSERT_TRUE(recorder.stop());
        std::istringstream lines(WithoutWallColumn(ReadFile(path)).text);
        std::string line, starts;
        std::getline(lines, line);
        while (std::getline(lines, line))
            starts += (starts.empty() ? "" : " ") + line.substr(0, line.find(',')) + (line.back() == ',' ? "M" : "");
        EXPECT_EQ(starts, c.starts) << c.from << " to " << c.to;
    }
}

TEST_F(CsvRecorderTest, ADiskThatFillsUpKeepsTheRowsWrittenBeforeIt)
{
    // A file size limit stands for the full disk: the write that crosses it
    // fails (EFBIG) as a write to a full disk does (ENOSPC), at the same
    // place in the recorder.
    const std::string path = Path("full.csv");
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    CsvRecorder recorder;
    bool started = recorder.start(path, 0);
    uint64_t flushedRows = 0;
    bool failed = false;
    for (int i = 0; started && i < 1000 && !failed; ++i) {
        failed = !recorder.write(1, Sample(i * 1000, {1, 2, 3, 4, 5, 6, 7, 8}, 0));
        if (!failed && i % 10 == 9) {
            failed = !recorder.flush();
            if (!failed) flushedRows = recorder.rows();
        }
    }
    const std::string error = recorder.error();
    const bool recordingAfter = recorder.recording();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_TRUE(started);
    ASSERT_TRUE(failed) << "4096 bytes never ran out";
    EXPECT_FALSE(recordingAfter);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    // The file holds the header and exactly the rows flushed before the
    // failure, each of them whole: no part of the row that crossed the limit.
    const std::string text = ReadFile(path);
    EXPECT_LE(text.size(), 4096u);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, CsvRecorder::header());
    uint64_t whole = 0;
    while (std::getline(lines, line)) {
        const std::string inputs = line.substr(line.find(','));
        EXPECT_EQ(inputs.substr(0, inputs.rfind(',')), ",1,1,2,3,4,5,6,7,8,0,0,0,0,0,0,0,0,0,0") << line;
        ++whole;
    }
    EXPECT_EQ(whole, flushedRows);
    EXPECT_EQ(recorder.rows(), flushedRows);
    EXPECT_GT(flushedRows, 0u);
    // Another write after the failure does nothing and does not crash.
    EXPECT_FALSE(recorder.write(1, InputSample{}));
    EXPECT_TRUE(recorder.stop());
}
#endif

} // namespace
