// vcard --replay's recordings: quendrixctl read --json's lines taken back
// into reports, every malformed line refused with its number and cause, the
// file read without blocking on what is not a file, and the replay's timing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recordings/inputs_jsonl.h"
#include "tests/recordings/input_cases.h"

namespace {

using namespace inputs_jsonl;
using namespace std::chrono_literals;

// quendrixctl read --json's line for the report its help shows.
const std::string kLine =
    R"({"t":0.049,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})";

// What a case wants of one report: its time and its raw inputs. Card, wall time and losses are not
// compared through it. The digital list [1,1,1,1,0,0,0,0,0,1] becomes 0x20F here: bits 0 to 3 for
// IN1 to IN4 give 0x00F, and bit 9 for IN10 gives 0x200.
struct Expected {
    double t;
    std::array<uint8_t, 8> analog;
    uint16_t digital; // bit n-1 is INn
};

// Returns void because ASSERT_EQ leaves by a plain return. That return ends this helper alone, so
// after a wrong count the calling test still goes on to its next case. The text in what names the
// case in each failure message.
void expectReports(const std::vector<RecordedReport>& got, const std::vector<Expected>& want, const std::string& what)
{
    // Must come before the loop, which indexes got by the size of want: with fewer reports than
    // wanted, got[i] would read past its end.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        // Allows a difference of 4 units in the last place, where the inputs below must match
        // exactly.
        EXPECT_DOUBLE_EQ(got[i].t, want[i].t) << what << ", report " << i;
        EXPECT_EQ(got[i].inputs.analog, want[i].analog) << what << ", report " << i;
        EXPECT_EQ(got[i].inputs.digital, want[i].digital) << what << ", report " << i;
    }
}

TEST(VcardRecording, GoodRecordings)
{
    // Masks worked out from the lists: [1,0,1,0,0,1,0,1,0,1] is 1 + 4 + 32 + 128 + 512 = 677, and
    // IN8 with IN9 is 0x080 + 0x100 = 0x180. The longest line drops the closing brace, pads with
    // spaces and puts the brace back, which makes exactly kMaxRecordingLine characters. Its CRLF
    // comes on top, so this case also shows that the line end does not count towards the limit.
    const struct {
        const char* what;
        std::string text;
        std::vector<Expected> reports;
    } cases[] = {
        {"quendrixctl's lines",
         kLine + "\n" +
             R"({"t":0.100,"card":3,"analog":[0,0,0,0,0,0,0,255],"digital":[1,0,1,0,0,1,0,1,0,1]})" "\n" +
             R"({"t":0.151,"card":3,"analog":[1,2,3,4,5,6,7,8],"digital":[0,0,0,0,0,0,0,0,0,0]})" "\n" +
             R"({"t":0.202,"card":3,"analog":[9,9,9,9,9,9,9,9],"digital":[0,0,0,0,0,0,0,1,1,0]})" "\n",
         {{0.049, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F},
          {0.100, {0, 0, 0, 0, 0, 0, 0, 255}, 677},
          {0.151, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
          {0.202, {9, 9, 9, 9, 9, 9, 9, 9}, 0x180}}},
        {"keys in another order, spaces and tabs between tokens, no card",
         " {\t\"digital\" : [ 0 ,0,0,0,0,0,0,0,0, 1 ] , \"analog\":[255,0,0,0,0,0,0,1] ,\"t\" : 2 }\t",
         {{2.0, {255, 0, 0, 0, 0, 0, 0, 1}, 0x200}}},
        {"blank lines, CRLF, the same t twice, and a last line without newline",
         "\n" + kLine + "\r\n\r\n   \n" + kLine + "\r\n" + R"({"t":1e1,"analog":[0,0,0,0,0,0,0,0],"digital":[1,0,0,0,0,0,0,0,0,0]})",
         {{0.049, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F},
          {0.049, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F},
          {10.0, {0, 0, 0, 0, 0, 0, 0, 0}, 1}}},
        {"keys it does not use, with any JSON value",
         R"({"card":3,"path":"/dev/hidraw3 \"x\" \u00e9","more":{"a":[1,-2.5e3,{"b":null}],"c":true,"d":[]},"t":0,)"
         R"("e":false,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]})",
         {{0.0, {0, 0, 0, 0, 0, 0, 0, 0}, 0}}},
        {"a line that tells of reports lost between two reports holds none itself",
         kLine + "\n" + R"({"t":0.5,"card":3,"lost":150})" "\n" +
             R"({"t":0.5,"card":3,"analog":[1,2,3,4,5,6,7,8],"digital":[0,0,0,0,0,0,0,0,0,0]})",
         {{0.049, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F}, {0.5, {1, 2, 3, 4, 5, 6, 7, 8}, 0}}},
        {"the longest line", kLine.substr(0, kLine.size() - 1) + std::string(kMaxRecordingLine - kLine.size(), ' ') + "}\r\n",
         {{0.049, {17, 34, 51, 68, 85, 102, 119, 136}, 0x20F}}},
    };
    // The cases are independent, but a recording that is refused ends the whole test at the
    // assertion, since there would be no reports to look at. The parser's own error is printed
    // with it.
    for (const auto& c : cases) {
        std::string error;
        const auto reports = parseRecording(c.text, error);
        ASSERT_TRUE(reports.has_value()) << c.what << ": " << error;
        expectReports(*reports, c.reports, c.what);
    }
}

// Each malformed line is refused with its number, counted from 1 with blank
// lines, and a cause a bench engineer can act on: what a report line must
// hold in this program's words, JSON that does not parse in the JSON
// library's, with the character where it stopped.
TEST(VcardRecording, MalformedLinesAreRefusedWithTheirNumber)
{
    // A good line with one key's value replaced.
    const auto with = [](const char* t, const char* analog, const char* digital) {
        // The values go in as raw text, not as JSON values, so a case can also put in what JSON
        // does not allow. with(".5", a, d) starts {"t":.5 and the parser must stop at character 6,
        // the dot, because {"t": takes up the first five.
        return std::string("{\"t\":") + t + ",\"card\":3,\"analog\":" + analog + ",\"digital\":" + digital + "}";
    };
    // The same analog and digital values as in kLine, for the cases that break some other key.
    const char* a = "[17,34,51,68,85,102,119,136]";
    const char* d = "[1,1,1,1,0,0,0,0,0,1]";
    // Characters are counted from 1 within their line. kLine is 90 characters long, so an x put
    // right after it is at character 91, and a second object after one space is at 92. The cut
    // lines stop after "t": (5), after the opening bracket of analog (30), after its first value
    // and comma (33), and just before the last brace (89). All four must be told as a line that
    // ends early, not as a JSON error.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "the recording is empty: no reports"},
        {"\n \r\n\t\n", "the recording holds no reports, only blank lines"},
        {"t=0.051 an=17,34,51,68,85,102,119,136 in=1111000001", "line 1: not a JSON object (a report line starts with {)"},
        {kLine + "\n\n[1,2]", "line 3: not a JSON object (a report line starts with {)"},
        {R"({"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})", "line 1: t is missing"},
        {R"({"t":1,"digital":[1,1,1,1,0,0,0,0,0,1]})", "line 1: analog is missing"},
        {R"({"t":1,"analog":[17,34,51,68,85,102,119,136]})", "line 1: digital is missing"},
        {"{}", "line 1: t is missing"},
        {with("\"0.049\"", a, d), "line 1: t is not a number (it is in quotes)"},
        {with("null", a, d), "line 1: t is not a number (null)"},
        {with(".5", a, d), R"(line 1: not JSON at character 6: syntax error while parsing value - invalid literal; last read: '"t":.')"},
        {with("01", a, d), R"(line 1: not JSON at character 7: syntax error while parsing object - unexpected number literal; expected '}')"},
        {with("", a, d), R"(line 1: not JSON at character 6: syntax error while parsing value - unexpected ','; expected '[', '{', or a literal)"},
        {with("-0.5", a, d), "line 1: t is negative (-0.5)"},
        {with("NaN", a, d), R"(line 1: not JSON at character 6: syntax error while parsing value - invalid literal; last read: '"t":N')"},
        {with("-Infinity", a, d), R"(line 1: not JSON at character 7: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-I')"},
        {with("1e999", a, d), "line 1: t is out of range (1e999)"},
        {with("2e7", a, d), "line 1: t is more than 10000000 seconds (2e7)"},
        {kLine + "\r\n\r\n" + with("0.048", a, d), "line 3: t goes backwards: 0.048 after 0.049 on line 1"},
        {R"({"t":1,"t":2,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1]})",
         "line 1: t is given twice"},
        {with("1", "17", d), "line 1: analog is not a list of 8 numbers (it is 17)"},
        {with("1", "[17,34,51,68,85,102,119]", d), "line 1: analog has 7 values, not 8"},
        {with("1", "[17,34,51,68,85,102,119,136,1]", d), "line 1: analog has 9 values, not 8"},
        {with("1", "[]", d), "line 1: analog has 0 values, not 8"},
        {with("1", "[17,34,51,256,85,102,119,136]", d), "line 1: analog value 4 (An-4) is 256, not 0 to 255"},
        {with("1", "[17,34,51,68,85,102,119,1000]", d), "line 1: analog value 8 (An-8) is 1000, not 0 to 255"},
        {with("1", "[-1,34,51,68,85,102,119,136]", d), "line 1: analog value 1 (An-1) is -1, not 0 to 255"},
        {with("1", "[17,34.5,51,68,85,102,119,136]", d), "line 1: analog value 2 (An-2) is not a whole number (34.5)"},
        {with("1", "[\"17\",34,51,68,85,102,119,136]", d), "line 1: analog value 1 (An-1) is not a number (it is in quotes)"},
        {with("1", "[17,34,51,68,85,102,119,136,x]", d), R"(line 1: not JSON at character 54: syntax error while parsing value - invalid literal; last read: '136,x')"},
        {with("1", "[17 34,51,68,85,102,119,136]", d), R"(line 1: not JSON at character 31: syntax error while parsing array - unexpected number literal; expected ']')"},
        {with("1", "\x1b[2J", d), R"(line 1: not JSON at character 26: syntax error while parsing value - invalid literal; last read: '"analog":<U+001B>')"},
        {with("1", a, "[1,1,1,1,0,0,0,0,0,2]"), "line 1: digital value 10 (IN10) is 2, not 0 or 1"},
        {with("1", a, "[1,1,1,1,0,0,0,0,0]"), "line 1: digital has 9 values, not 10"},
        {with("1", a, "[1]"), "line 1: digital has 1 value, not 10"},
        {with("1", a, "1023"), "line 1: digital is not a list of 10 numbers (it is 1023)"},
        {kLine + "x", "line 1: unexpected text after the closing } at character 91"},
        {kLine + " " + kLine, "line 1: unexpected text after the closing } at character 92"},
        {kLine.substr(0, 5), "line 1: the line ends before the closing }"},
        {kLine.substr(0, 30), "line 1: the line ends before the closing }"},
        {kLine.substr(0, 33), "line 1: the line ends before the closing }"},
        {kLine.substr(0, 89), "line 1: the line ends before the closing }"},
        {"{t:1}", R"(line 1: not JSON at character 3: syntax error while parsing object key - invalid literal; last read: '{t:'; expected string literal)"},
        {R"({"t" 1})", R"(line 1: not JSON at character 6: syntax error while parsing object separator - unexpected number literal; expected ':')"},
        {R"({"t":1 "analog":[]})", R"(line 1: not JSON at character 15: syntax error while parsing object - unexpected string literal; expected '}')"},
        {R"({"card":three,"t":1})", R"(line 1: not JSON at character 10: syntax error while parsing value - invalid literal; last read: '"card":th')"},
        {R"({"card":"three)", "line 1: the line ends inside quotes"},
        {R"({"card":"three\)", "line 1: the line ends inside quotes"},
        {R"({"card":"\u12G4"})", R"(line 1: not JSON at character 14: syntax error while parsing value - invalid string: '\u' must be followed by 4 hex digits; last read: '"\u12G')"},
        {"{\"card\":\"a\tb\"}", R"(line 1: not JSON at character 11: syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to \u0009 or \t; last read: '"a<U+0009>')"},
        {R"({"card":"\x"})", R"(line 1: not JSON at character 11: syntax error while parsing value - invalid string: forbidden character after backslash; last read: '"\x')"},
        {"{\"card\":" + std::string(40, '[') + std::string(40, ']') + "}",
         "line 1: the value of \"card\" is nested too deeply"},
        {kLine.substr(0, kLine.size() - 1) + std::string(kMaxRecordingLine + 1 - kLine.size(), ' ') + "}",
         "line 1: longer than 4096 characters"},
        {R"({"t":1,"lost":0})", "line 1: lost is 0, not a count of reports"},
        {R"({"t":1,"lost":"150"})", "line 1: lost is not a count of reports (it is in quotes)"},
        {R"({"lost":150})", "line 1: t is missing"},
        {R"({"t":1,"lost":150})", "the recording holds no reports, only lines of reports lost"},
        {R"({"t":1,"lost":null})" "\n" R"({"t":1,"lost":2})", "the recording holds no reports, only lines of reports lost"},
        {R"({"t":1,"lost":null,"lost":null})", "line 1: lost is given twice"},
        {R"({"t":1,"lost":[null]})", "line 1: lost is not a count of reports"},
        {kLine + "\n" + R"({"t":0.01,"lost":3})", "line 2: t goes backwards: 0.01 after 0.049 on line 1"},
        {"\n\n" + kLine + "\r\n" + with("1", a, "[1,1,1,1,0,0,0,0,0,1,1]") + "\r\n" + kLine,
         "line 4: digital has 11 values, not 10"},
    };
    // Only EXPECT checks here, so one wrong message does not hide the rows after it. The whole
    // error is compared, and for JSON that does not parse this includes the library's wording: a
    // release of the library that phrases an error differently fails these rows though the
    // parser's code is unchanged. The input is cut to 120 characters in the output because one row
    // is over 4096 long.
    for (const auto& c : cases) {
        std::string error;
        const auto reports = parseRecording(c.text, error);
        EXPECT_FALSE(reports.has_value()) << c.text.substr(0, 120);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 120);
    }
}

// The cap counts reports, not lines, while the error gives the line: both are told apart here by a
// blank line after each report.
TEST(VcardRecording, ReportsAreCapped)
{
    std::string text;
    for (int i = 0; i < 3; ++i) text += kLine + "\n\n";
    std::string error;
    // Exactly as many reports as the cap allows must still be read.
    EXPECT_TRUE(parseRecording(text, error, 3).has_value()) << error;
    text += kLine;
    EXPECT_FALSE(parseRecording(text, error, 3).has_value());
    EXPECT_EQ(error, "line 7: more than 3 reports");
}

// An offset is the report's distance from the first report, divided by the speed. The first report
// is the origin, so a recording that starts at t 0.5 is replayed from 0 and not after half a
// second.
TEST(VcardRecording, ReplayOffsets)
{
    std::vector<RecordedReport> reports;
    for (double t : {0.5, 0.5, 1.0, 2.5, 1.001, 0.001}) reports.push_back({t, {}});
    // For the fourth report the distance is 2.5 - 0.5 = 2 seconds: 2 s at speed 1, 1 s at speed 2,
    // 4 s at speed 0.5. Speed 0 stands for no waiting at all, so each offset is 0 and nothing may
    // be divided by it.
    const struct {
        double speed;
        std::vector<std::chrono::nanoseconds> offsets; // of the first four reports
    } cases[] = {
        {1, {0ns, 0ns, 500ms, 2s}},
        {2, {0ns, 0ns, 250ms, 1s}},
        {0.5, {0ns, 0ns, 1s, 4s}},
        {0, {0ns, 0ns, 0ns, 0ns}},
    };
    for (const auto& c : cases)
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(replayOffset(reports, i, c.speed), c.offsets[i]) << "speed " << c.speed << ", report " << i;

    // Rounded, not cut: 1.001 - 0.001 is 0.99999999999999989 in doubles.
    const std::vector<RecordedReport> close = {{0.001, {}}, {1.001, {}}};
    // Cutting off the fraction would give 999999999 ns here, one nanosecond short of the second.
    EXPECT_EQ(replayOffset(close, 1, 1), 1s);
    // A distance that does not fit in nanoseconds saturates.
    const std::vector<RecordedReport> far = {{0, {}}, {kMaxRecordedSeconds, {}}};
    // With the limit of 10000000 seconds, the division by 1e-12 gives 1e19 seconds, or 1e28 ns,
    // where 64 bits hold about 9.2e18. Converting such a double to an integer is undefined in C++,
    // so the limit has to be applied before the conversion.
    EXPECT_EQ(replayOffset(far, 1, 1e-12), std::chrono::nanoseconds::max());
}

// A folder of its own for one test, made on construction and removed with all its contents on
// destruction. The destructor also runs when an ASSERT leaves the test early, so a failed test
// does not leave its files behind. Each object owns its folder: a copy would remove it a second
// time.
class TempFolder {
public:
    TempFolder()
    {
        // An array and not a pointer to the literal, because mkdtemp writes the name it chose over
        // the X characters.
        char name[] = "/tmp/vcard-recording-XXXXXX";
        // EXPECT rather than ASSERT: the fatal assertions of GoogleTest return from the function
        // they are in and do not compile in a constructor.
        EXPECT_NE(::mkdtemp(name), nullptr);
        path_ = name;
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    // Joins the name without looking at it or creating anything. An empty name gives the folder's
    // own path with a slash at its end, which the test of regular files uses as its folder case.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Replaces a file that is already there. The stream is closed when the function returns, so the
// text is out of its buffer before a caller opens the file to read it.
void writeFile(const std::string& path, const std::string& text)
{
    // Binary, so that the CR and LF bytes reach the file just as the text has them.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(VcardRecording, ReadsAFileInPieces)
{
    TempFolder folder;
    // Over 64 KiB, so lines cross the pieces the file is read in, with CRLF
    // and no newline at the end.
    std::string text;
    // Each line can be worked out from its number. For i = 1234, t is 1.234, An-1 is 1234 % 256 =
    // 210, An-8 is 255 - 210 = 45, and IN1 is off as i is even. A line lost, doubled or joined
    // wrongly where two pieces meet would therefore show as a wrong value at its index.
    for (int i = 0; i < 3000; ++i) {
        // Room to spare: a line comes to about 80 characters, and snprintf would cut a longer one
        // instead of overrunning the buffer.
        char line[160];
        std::snprintf(line, sizeof line,
                      R"({"t":%d.%03d,"card":3,"analog":[%d,0,0,0,0,0,0,%d],"digital":[%d,0,0,0,0,0,0,0,0,1]})", i / 1000,
                      i % 1000, i % 256, 255 - i % 256, i % 2);
        text += line;
        // Every third line, from the first, ends in CRLF and the others in LF, so both kinds occur
        // throughout the file. The last line gets neither.
        if (i + 1 < 3000) text += i % 3 ? "\n" : "\r\n";
    }
    // Guards the test itself: were the lines made shorter or fewer, the file might fit into too
    // few pieces to test the joins.
    ASSERT_GT(text.size(), 2u * 65536);
    writeFile(folder.file("good.jsonl"), text);
    std::string error;
    const auto read = readRecording(folder.file("good.jsonl"), error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(read->size(), 3000u);
    for (size_t i = 0; i < read->size(); ++i) {
        const auto& r = (*read)[i];
        EXPECT_DOUBLE_EQ(r.t, static_cast<double>(i) / 1000) << i;
        EXPECT_EQ(r.inputs.analog[0], i % 256) << i;
        EXPECT_EQ(r.inputs.analog[7], 255 - i % 256) << i;
        // IN10 is on in each line, which is 0x200, and IN1 on the odd ones.
        EXPECT_EQ(r.inputs.digital, 0x200 | (i % 2)) << i;
    }

    // A malformed line and one too long, both past the first piece, are told
    // with the file's name and their number.
    const std::string bad = text.substr(0, text.find(R"({"t":2.000)")) + "{}\n";
    writeFile(folder.file("bad.jsonl"), bad);
    EXPECT_FALSE(readRecording(folder.file("bad.jsonl"), error).has_value());
    EXPECT_EQ(error, folder.file("bad.jsonl") + ": line 2001: t is missing");
    writeFile(folder.file("long.jsonl"), text.substr(0, text.find(R"({"t":1.500)")) + std::string(100000, ' '));
    EXPECT_FALSE(readRecording(folder.file("long.jsonl"), error).has_value());
    EXPECT_EQ(error, folder.file("long.jsonl") + ": line 1501: longer than 4096 characters");
    writeFile(folder.file("empty.jsonl"), "");
    EXPECT_FALSE(readRecording(folder.file("empty.jsonl"), error).has_value());
    // No line number here, as there is no line to name, but the file's name is still put in front.
    EXPECT_EQ(error, folder.file("empty.jsonl") + ": the recording is empty: no reports");
}

// vcard runs as root: what is not a regular file is refused without being
// read, so a FIFO nobody writes or /dev/zero cannot hold it up.
TEST(VcardRecording, ReadsOnlyRegularFiles)
{
    TempFolder folder;
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = folder.file("big.jsonl");
    {
        // Sparse: the size is refused before a byte is read.
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit, the smallest size that must be refused. ftruncate only sets the
        // length, so the file takes up next to no disk space.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxRecordingBytes) + 1), 0);
        ::close(fd);
    }
    // One row for each kind of refusal, with the full message: the path is named, then the cause.
    // For the missing file the cause is the system's own text.
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {fifo, "cannot read " + fifo + ": not a regular file (a FIFO)"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file (a device)"},
        {folder.file(""), "cannot read " + folder.file("") + ": it is a folder"},
        {folder.file("missing.jsonl"), "cannot read " + folder.file("missing.jsonl") + ": No such file or directory"},
        {big, "cannot read " + big + ": larger than 1 GiB"},
    };
    for (const auto& c : cases) {
        // Run on a thread of its own so that this one can give up waiting. The launch policy has
        // to be async: a deferred call would start only at get(), and wait_for would return at
        // once without having run anything. The references the lambda holds stay valid because
        // get() below waits for it before the loop moves on.
        auto read = std::async(std::launch::async, [&] {
            std::string error;
            const bool got = readRecording(c.path, error).has_value();
            return std::make_pair(got, error);
        });
        // Only a hang detector: a refusal takes microseconds. A reader stuck
        // on the FIFO is let go by a writer, so the test can fail and end.
        if (read.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << c.path << ": readRecording blocked";
            // Opening a FIFO for writing lets go a reader that is waiting in open, and closing it
            // again gives that reader the end of the file. With O_NONBLOCK the open fails instead
            // of waiting when there is no reader, so this thread cannot get stuck too.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // Waits for the thread to end, also after a timeout has been reported.
        const auto [got, error] = read.get();
        EXPECT_FALSE(got) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

// Round trip from the append functions to parseRecording, with loss lines among the reports. A
// loss line comes before the report it belongs to and adds no report of its own: what it tells is
// kept in lostBefore and mayHaveLostBefore of the next report.
TEST(InputsJsonl, LinesReadBackAsWritten)
{
    std::string text;
    const auto all = everyValue();
    for (size_t i = 0; i < all.size(); ++i) {
        // Four decimals, where the line keeps three, so the rounding is exercised too: 0.0137 is
        // written as 0.014 and 0.0411 as 0.041.
        const double t = 0.0137 * static_cast<double>(i);
        // Report 100 gets both kinds of loss line, a counted one of 42 and an uncounted one, and
        // report 200 the uncounted kind alone. This shows that the two marks are kept apart and
        // that one does not wipe out the other.
        if (i == 100) inputs_jsonl::appendLostLine(text, t, 7, 42, 1767350000.0 + t);
        if (i == 100 || i == 200) inputs_jsonl::appendMayHaveLostLine(text, t, 7, 1767350000.0 + t);
        inputs_jsonl::appendReportLine(text, t, 7, all[i], 1767350000.0 + t);
    }
    // No report follows to carry these, so the checks below expect them on the last report. The
    // time 9.0 has to be no earlier than the last report's t: a loss line that goes backwards is
    // refused like a report.
    inputs_jsonl::appendLostLine(text, 9.0, 7, 5, 1767350009.0); // after the last report
    inputs_jsonl::appendMayHaveLostLine(text, 9.0, 7, 1767350009.0);
    std::string error;
    const auto reports = inputs_jsonl::parseRecording(text, error);
    ASSERT_TRUE(reports.has_value()) << error;
    ASSERT_EQ(reports->size(), all.size()); // the loss line holds no report
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ((*reports)[i].inputs.analog, all[i].analog) << i;
        EXPECT_EQ((*reports)[i].inputs.digital, all[i].digital) << i;
        // Rounding to three decimals moves a time by at most 0.0005. The small addition covers the
        // error of the doubles.
        EXPECT_NEAR((*reports)[i].t, 0.0137 * static_cast<double>(i), 0.0005 + 1e-9) << i; // three decimals
        // More slack than for t, because doubles near 1767350000 are about 2.4e-7 apart.
        EXPECT_NEAR((*reports)[i].wall, 1767350000.0 + 0.0137 * static_cast<double>(i), 0.0005 + 1e-6) << i;
        EXPECT_EQ((*reports)[i].card, 7) << i;
        // 42 at report 100, 5 at the last one, which takes over the count that came after it, and
        // 0 elsewhere.
        EXPECT_EQ((*reports)[i].lostBefore, i == 100 ? 42u : i == all.size() - 1 ? 5u : 0u) << i;
        EXPECT_EQ((*reports)[i].mayHaveLostBefore, i == 100 || i == 200 || i == all.size() - 1) << i;
    }
}

// The exact text, where the round trip would let through a change made to writer and reader alike.
// Programs that read these lines depend on the key names and their order.
TEST(InputsJsonl, TheLinesQuendrixctlPrints)
{
    std::string text;
    inputs_jsonl::appendReportLine(text, 0.051, 3, inputsOf({17, 34, 51, 68, 85, 102, 119, 136}, 0x20F), 1767350000.0514);
    inputs_jsonl::appendLostLine(text, 2.345, 3, 150, 1767350002.345);
    // A loss of unknown size is written as null, not as 0, which the reader refuses as a count.
    inputs_jsonl::appendMayHaveLostLine(text, 2.3456, 3, 1767350002.3456);
    // Times are rounded and not cut, 12345.6786 to 12345.679, and 65535 is the largest number a
    // 16-bit card holds.
    inputs_jsonl::appendReportLine(text, 12345.6786, 65535, inputsOf({0, 0, 0, 0, 0, 0, 0, 255}, 677), 1767362345.6786);
    EXPECT_EQ(text, R"({"t":0.051,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1],"wall":1767350000.051})"
                    "\n"
                    R"({"t":2.345,"card":3,"lost":150,"wall":1767350002.345})"
                    "\n"
                    R"({"t":2.346,"card":3,"lost":null,"wall":1767350002.346})"
                    "\n"
                    R"({"t":12345.679,"card":65535,"analog":[0,0,0,0,0,0,0,255],"digital":[1,0,1,0,0,1,0,1,0,1],"wall":1767362345.679})"
                    "\n");
}

// A bench profile's named inputs go after wall, and a replay reads such a
// line for its raw fields alone.
TEST(InputsJsonl, NamedValuesFollowTheRawFields)
{
    // Two analog inputs with a linear scale, one digital input with names for its states and one
    // without. The quotes and backslash in the second state are there to test the escaping on the
    // way out.
    const auto profile = profile::Profile::parse(R"([inputs.an1]
name = "supply"
unit = "V"
scale = { raw = [0, 255], value = [0.0, 5.0] }
[inputs.an2]
name = "oil_temp"
scale = { raw = [12, 243], value = [-20.0, 120.0] }
decimals = 0
[inputs.in1]
name = "door"
states = ["open", "shut \"tight\" \\ ok"]
[inputs.in10]
name = "e_stop"
)",
                                                 "bench.toml");
    std::string text;
    // Raw 128 on the supply is 128 / 255 * 5 = 2.5098, written as 2.51. Raw 12 is the lower end of
    // oil_temp's scale and gives -20, without a decimal point as decimals is 0. IN1 is on and
    // takes the second state. IN10 is off and, having no states, is written as the string "0".
    const auto inputs = inputsOf({128, 12, 0, 0, 0, 0, 0, 0}, 0x001);
    inputs_jsonl::appendReportLine(text, 0.051, 3, inputs, 1767350000.0514, profile);
    EXPECT_EQ(text, R"({"t":0.051,"card":3,"analog":[128,12,0,0,0,0,0,0],"digital":[1,0,0,0,0,0,0,0,0,0],"wall":1767350000.051,"values":{"supply":2.51,"oil_temp":-20,"door":"shut \"tight\" \\ ok","e_stop":"0"}})"
                    "\n");
    // The JSON library reads it, and the values are what the profile says.
    const auto line = nlohmann::json::parse(text);
    EXPECT_DOUBLE_EQ(line["values"]["supply"].get<double>(), 2.51);
    EXPECT_EQ(line["values"]["door"].get<std::string>(), "shut \"tight\" \\ ok");
    std::string error;
    // The reader takes the added values key like any other key it does not use, so the line still
    // gives one report with the raw inputs.
    const auto read = inputs_jsonl::parseRecording(text, error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].inputs.analog, inputs.analog);
    EXPECT_EQ((*read)[0].inputs.digital, inputs.digital);

    std::string plain, unnamed;
    inputs_jsonl::appendReportLine(plain, 0.051, 3, inputs, 1767350000.0514);
    inputs_jsonl::appendReportLine(unnamed, 0.051, 3, inputs, 1767350000.0514, profile::Profile{});
    // A profile that names nothing must not add an empty values object: the line stays byte for
    // byte the one written without a profile.
    EXPECT_EQ(unnamed, plain);
}

// Unlike t, analog and digital, these two keys cannot get a line refused. A missing or unusable
// card reads as 0 and a missing or unusable wall as NaN, and the report is kept.
TEST(InputsJsonl, CardAndWallAreKeptWhenTheyAreNumbersAndIgnoredOtherwise)
{
    // 70000 is a number but does not fit in 16 bits, and 2.5 is not whole, so both give card 0
    // rather than a wrapped or cut value.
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
        // NaN is not equal to itself, so EXPECT_EQ would fail even where none is wanted and none
        // was read.
        if (std::isnan(c.wall)) EXPECT_TRUE(std::isnan(reports->front().wall)) << c.line;
        else EXPECT_EQ(reports->front().wall, c.wall) << c.line;
    }
}

} // namespace
