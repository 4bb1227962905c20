/*
 * Turns lines of JSON into a checked list of timed reports and works out when each one is due in a
 * replay. Text in memory and a file read in pieces take the same path: the input is cut at
 * newlines and fed in order to one RecordingParser, which makes a new LineReader for each line.
 * The reader moves a single cursor from left to right and leaves its first complaint in why; the
 * parser puts the line number before it, and the file reader the path. Line count and previous
 * time live in the parser, so one parser must see every line, and finish comes last.
 */
#include "tools/vcard/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vcard {

namespace {

// Bounds the recursion of skipValue, so that a line full of opening brackets cannot use up the
// stack. The outermost value has depth 0, so 33 lists inside one another are still taken when the
// innermost is empty.
constexpr int kMaxNesting = 32; // of the value of a key that is ignored
constexpr size_t kQuoted = 24;  // characters of a value repeated in a message

// Newline is left out because lines arrive here already cut at it. A CR counts as a space, so a
// stray one between tokens does no harm.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters a bare value (number, true, NaN, ...) may be made of; what
// follows ends it.
bool isWordCharacter(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-';
}

// JSON's number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s)
{
    // The index i moves over the text as each part of the grammar matches, and the text is a
    // number only if i ends at its end. This is stricter than std::from_chars, which would also
    // take "1." or "inf".
    size_t i = 0;
    const size_t n = s.size();
    // Steps over a run of digits and tells whether there was at least one, which is what refuses
    // "-", "1." and "1e".
    const auto digits = [&] {
        const size_t from = i;
        while (i < n && isDigit(s[i])) ++i;
        return i > from;
    };
    if (i < n && s[i] == '-') ++i;
    // A leading 0 must stand alone: for "012" only the 0 is consumed, no later part matches the 1,
    // and the final comparison fails with i at 1 and n at 3.
    if (i < n && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// Only picks a clearer message for values such as NaN or -Infinity, in any letter case.
// isJsonNumber would refuse them as well.
bool isNonFiniteWord(std::string_view s)
{
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    std::string lower(s);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "nan" || lower == "inf" || lower == "infinity";
}

// Part of a line repeated in a message: at most kQuoted characters, and
// bytes a terminal would act on shown as \xNN.
std::string quoted(std::string_view s)
{
    std::string text;
    for (char c : s.substr(0, kQuoted)) {
        // Plain char may be signed, and then bytes from 0x80 up would be negative and pass for
        // control characters. As unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return s.size() > kQuoted ? text + "..." : text;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double. Two
// times that differ therefore never look equal in the "goes backwards" message, and 32 characters
// are enough for any double.
std::string shortest(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// One line's object, read from left to right. Each function returns false
// with why set at the first thing that is wrong.
class LineReader {
public:
    // Keeps only a view, so the text of the line must outlive the reader.
    explicit LineReader(std::string_view line) : s_(line) {}

    // previousT is looked at only when previousLine is not 0. On false the report may be partly
    // filled, as t is stored as soon as it is read, and must be dropped.
    bool read(RecordedReport& report, double previousT, size_t previousLine);
    std::string why;

private:
    void skipSpace()
    {
        while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    // The '\0' at the end lets callers compare the next character without a bounds check, since it
    // matches no JSON token. Where the end deserves its own message they ask atEnd.
    char next() const { return atEnd() ? '\0' : s_[pos_]; }
    // Positions in messages count from 1, while pos_ counts from 0.
    std::string where() const { return " at character " + std::to_string(pos_ + 1); }
    bool endedEarly() { return fail("the line ends before the closing }"); }
    bool fail(std::string text)
    {
        why = std::move(text);
        return false;
    }
    // What the value at the cursor is, for "t is not a number (...)".
    std::string kind() const
    {
        switch (next()) {
        case '"': return "it is in quotes";
        case '[': return "it is a list";
        case '{': return "it is an object";
        case ',':
        case '}':
        case '\0': return "it is missing";
        default: {
            size_t end = pos_;
            while (end < s_.size() && isWordCharacter(s_[end])) ++end;
            // At least one character is shown: for a value starting with '#', no word character
            // follows and the length would otherwise be 0.
            return "it is " + quoted(s_.substr(pos_, std::max<size_t>(end - pos_, 1)));
        }
        }
    }
    // Takes the longest run of word characters, so "12abc" comes back whole and is refused as one
    // value instead of being read as 12 with something left over. Empty when the cursor is at
    // anything else, and the cursor then stays put.
    std::string_view word()
    {
        const size_t from = pos_;
        while (pos_ < s_.size() && isWordCharacter(s_[pos_])) ++pos_;
        return s_.substr(from, pos_ - from);
    }

    bool readString(std::string_view& content);
    bool readT(double& t);
    bool readList(const char* name, const char* input, size_t count, int max, uint16_t* values);
    bool skipValue(std::string_view key, int depth);

    std::string_view s_;
    size_t pos_ = 0;
};

bool LineReader::readString(std::string_view& content)
{
    ++pos_; // the opening quote
    const size_t from = pos_;
    while (!atEnd()) {
        const char c = s_[pos_];
        // A quote seen here is a closing one, because the branch for backslashes below steps over
        // an escaped quote together with its backslash.
        if (c == '"') {
            content = s_.substr(from, pos_ - from);
            ++pos_;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside quotes" + where());
        if (c == '\\') {
            ++pos_;
            // A backslash as the last character leaves nothing to escape, so the loop is left for
            // the message about unfinished quotes.
            if (atEnd()) break;
            const char escaped = next();
            if (escaped == 'u') {
                // Each turn moves first and then looks, so the cursor ends on the fourth digit and
                // the common step below moves past it. If the line ends early, next gives '\0',
                // which is no hex digit, and the loop stops there.
                for (int i = 0; i < 4; ++i) {
                    ++pos_;
                    const char h = next();
                    const bool hex = isDigit(h) || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
                    if (!hex) return fail("a \\u escape without four hex digits" + where());
                }
            } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
                return fail("an unknown escape inside quotes" + where());
            }
        }
        ++pos_;
    }
    return fail("the line ends inside quotes");
}

bool LineReader::readT(double& t)
{
    if (atEnd()) return endedEarly();
    const std::string_view text = word();
    // The word is empty here, so the cursor has not moved and kind can describe what stands in
    // place of the number.
    if (text.empty()) return fail("t is not a number (" + kind() + ")");
    if (isNonFiniteWord(text)) return fail("t is not a finite number (" + quoted(text) + ")");
    if (!isJsonNumber(text)) return fail("t is not a number (" + quoted(text) + ")");
    // from_chars ignores the locale, so the decimal point is a dot whatever the system's settings.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), t);
    // Reached by numbers with valid syntax that a double cannot hold, such as 1e999. t has not
    // been written in that case.
    if (result.ec == std::errc::result_out_of_range) return fail("t is out of range (" + quoted(text) + ")");
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        return fail("t is not a number (" + quoted(text) + ")");
    if (!std::isfinite(t)) return fail("t is not a finite number (" + quoted(text) + ")");
    // "-0" passes, as negative zero is not less than zero.
    if (t < 0) return fail("t is negative (" + quoted(text) + ")");
    if (t > kMaxRecordedSeconds) return fail("t is more than 10000000 seconds (" + quoted(text) + ")");
    return true;
}

// A list of exactly count whole numbers from 0 to max; element n is named
// "name value n (inputN)", as in "analog value 3 (An-3)".
bool LineReader::readList(const char* name, const char* input, size_t count, int max, uint16_t* values)
{
    // values must have room for count elements. It may be partly written when this returns false.
    if (atEnd()) return endedEarly();
    if (next() != '[')
        return fail(std::string(name) + " is not a list of " + std::to_string(count) + " numbers (" + kind() + ")");
    ++pos_;
    skipSpace();
    size_t n = 0;
    // An empty list skips the loop with n at 0 and is refused below by the count. Inside the loop
    // a value is required after each comma, so "[1,]" fails at value 2.
    if (next() == ']') {
        ++pos_;
    } else {
        for (;;) {
            skipSpace();
            if (atEnd()) return endedEarly();
            ++n;
            // Made only for a message: this loop runs for every value of every line.
            const auto element = [&] {
                std::string text = std::string(name) + " value " + std::to_string(n);
                if (n <= count) text += std::string(" (") + input + std::to_string(n) + ")";
                return text;
            };
            const std::string_view text = word();
            if (text.empty()) return fail(element() + " is not a number (" + kind() + ")");
            if (!isJsonNumber(text)) return fail(element() + " is not a number (" + quoted(text) + ")");
            // 1.0 and 1e2 are refused too: the check is on how the number is written, not on its
            // value.
            if (text.find_first_of(".eE") != std::string_view::npos)
                return fail(element() + " is not a whole number (" + quoted(text) + ")");
            // An integer from here, without leading zeros.
            int value = 0;
            // Three digits at most keep the sum far from overflow: "255" goes 2, 25, 255. Longer
            // text is refused by its length alone, since without leading zeros it is at least
            // 1000; this holds as long as max is below 1000. "-0" is refused for its sign.
            if (text[0] != '-' && text.size() <= 3)
                for (char c : text) value = value * 10 + (c - '0');
            if (text[0] == '-' || text.size() > 3 || value > max) {
                return fail(element() + " is " + quoted(text) +
                            (max == 1 ? ", not 0 or 1" : ", not 0 to " + std::to_string(max)));
            }
            // Values past count are still checked and counted but not stored, which keeps the
            // write inside the array and lets the message below give the real number, as in
            // "analog has 9 values, not 8".
            if (n <= count) values[n - 1] = static_cast<uint16_t>(value);
            skipSpace();
            if (next() == ',') {
                ++pos_;
                continue;
            }
            if (next() == ']') {
                ++pos_;
                break;
            }
            if (atEnd()) return endedEarly();
            return fail("expected , or ] in " + std::string(name) + where());
        }
    }
    if (n != count)
        return fail(std::string(name) + " has " + std::to_string(n) + (n == 1 ? " value" : " values") + ", not " +
                    std::to_string(count));
    return true;
}

// Checks and steps over one value of a key that is not used, calling itself for the contents of
// lists and objects. key stays the outermost one at every depth, so a message names the key that
// the line itself holds.
bool LineReader::skipValue(std::string_view key, int depth)
{
    if (depth > kMaxNesting) return fail("the value of \"" + quoted(key) + "\" is nested too deeply");
    skipSpace();
    const char c = next();
    if (c == '"') {
        std::string_view ignored;
        return readString(ignored);
    }
    if (c == '[' || c == '{') {
        const char close = c == '[' ? ']' : '}';
        ++pos_;
        skipSpace();
        // Empty lists and objects are settled before the loop, so that in the loop a closing
        // bracket straight after a comma is an error.
        if (next() == close) {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (close == '}') {
                std::string_view inner;
                if (next() != '"') return fail("expected a key in double quotes" + where());
                if (!readString(inner)) return false;
                skipSpace();
                if (next() != ':') return fail("expected : after \"" + quoted(inner) + "\"" + where());
                ++pos_;
            }
            // One level deeper for each bracket; this is the depth that is held against
            // kMaxNesting.
            if (!skipValue(key, depth + 1)) return false;
            skipSpace();
            if (next() == ',') {
                ++pos_;
                continue;
            }
            if (next() == close) {
                ++pos_;
                return true;
            }
            return fail(std::string("expected , or ") + close + where());
        }
    }
    const size_t from = pos_;
    const std::string_view text = word();
    if (isJsonNumber(text) || text == "true" || text == "false" || text == "null") return true;
    // Goes back to the start of the word so that the message gives the position where the bad
    // value begins, not where it ends.
    pos_ = from;
    return fail("the value of \"" + quoted(key) + "\" is not JSON" + where());
}

bool LineReader::read(RecordedReport& report, double previousT, size_t previousLine)
{
    skipSpace();
    if (next() != '{') return fail("not a JSON object (a report line starts with {)");
    ++pos_;
    bool haveT = false, haveAnalog = false, haveDigital = false;
    // The lists are gathered here and copied into the report only after the whole line has passed,
    // including the checks for missing keys.
    uint16_t analog[card::kAnalogInputs] = {};
    uint16_t digital[card::kDigitalInputs] = {};
    skipSpace();
    if (next() == '}') {
        ++pos_;
    } else {
        for (;;) {
            skipSpace();
            if (atEnd()) return endedEarly();
            if (next() != '"') return fail("expected a key in double quotes" + where());
            std::string_view key;
            if (!readString(key)) return false;
            skipSpace();
            if (next() != ':') return fail("expected : after \"" + quoted(key) + "\"" + where());
            ++pos_;
            skipSpace();
            // Points to the flag of a key that is used, or is null for any other key. The flag
            // both catches a second "t", "analog" or "digital" and later shows which of them is
            // missing.
            bool* seen = key == "t" ? &haveT : key == "analog" ? &haveAnalog : key == "digital" ? &haveDigital : nullptr;
            if (seen && *seen) return fail(std::string(key) + " is given twice");
            if (seen) *seen = true;
            if (key == "t") {
                if (!readT(report.t)) return false;
            } else if (key == "analog") {
                if (!readList("analog", "An-", card::kAnalogInputs, 255, analog)) return false;
            } else if (key == "digital") {
                if (!readList("digital", "IN", card::kDigitalInputs, 1, digital)) return false;
            } else if (!skipValue(key, 0)) {
                return false;
            }
            skipSpace();
            if (next() == ',') {
                ++pos_;
                continue;
            }
            if (next() == '}') {
                ++pos_;
                break;
            }
            if (atEnd()) return endedEarly();
            return fail("expected , or }" + where());
        }
    }
    skipSpace();
    // Only one object fits on a line, so two reports that lost the newline between them are
    // refused here.
    if (!atEnd()) return fail("unexpected text after the closing }" + where());
    if (!haveT) return fail("t is missing");
    if (!haveAnalog) return fail("analog is missing");
    if (!haveDigital) return fail("digital is missing");
    // Equal times are accepted, so several reports may be due at the same moment. The first report
    // has no earlier line, and any t that readT took will do.
    if (previousLine != 0 && report.t < previousT) {
        return fail("t goes backwards: " + shortest(report.t) + " after " + shortest(previousT) + " on line " +
                    std::to_string(previousLine));
    }
    // The narrowing loses nothing, as readList has held each value to 255.
    for (size_t i = 0; i < card::kAnalogInputs; ++i) report.inputs.analog[i] = static_cast<uint8_t>(analog[i]);
    report.inputs.digital = 0;
    // IN1 goes to bit 0, IN2 to bit 1 and so on. The list 1,1,1,1,0,0,0,0,0,1 sets bits 0 to 3 and
    // bit 9, which gives 0x20F.
    for (size_t i = 0; i < card::kDigitalInputs; ++i)
        report.inputs.digital = static_cast<uint16_t>(report.inputs.digital | (digital[i] << i));
    return true;
}

// Takes a recording a line at a time, from a string or a file read in
// pieces.
class RecordingParser {
public:
    explicit RecordingParser(size_t maxReports) : maxReports_(maxReports) {}

    // line: one line without its '\n'. False with error set at a malformed
    // line; nothing more may be fed then.
    bool feed(std::string_view line)
    {
        // Counted before any return, so blank lines count and a message carries the number an
        // editor would show.
        ++lineNumber_;
        // Removed before the length is measured, so a CRLF line may hold as many characters as an
        // LF one.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxRecordingLine) return fail("longer than 4096 characters");
        // Blank lines are passed over before the cap is checked, so a full recording may still end
        // in them.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
        // Checked before the line is parsed: the line after the last allowed report gets this
        // message even if it is malformed too.
        if (reports_.size() >= maxReports_) return fail("more than " + std::to_string(maxReports_) + " reports");
        RecordedReport report{};
        LineReader reader(line);
        if (!reader.read(report, reports_.empty() ? 0.0 : reports_.back().t, previousLine_))
            return fail(reader.why);
        reports_.push_back(report);
        previousLine_ = lineNumber_;
        return true;
    }

    // Call once, after the last line: it moves the reports out of the parser.
    std::optional<std::vector<RecordedReport>> finish()
    {
        if (reports_.empty()) {
            // No line fed at all and nothing but blank lines are told apart by the count; a text
            // of a single newline is one blank line.
            error = lineNumber_ == 0 ? "the recording is empty: no reports" : "the recording holds no reports, only blank lines";
            return std::nullopt;
        }
        // reports_ is a member, so without the move the whole list would be copied, up to ten
        // million reports.
        return std::move(reports_);
    }

    std::string error;

private:
    bool fail(const std::string& why)
    {
        error = "line " + std::to_string(lineNumber_) + ": " + why;
        return false;
    }

    const size_t maxReports_;
    size_t lineNumber_ = 0;
    size_t previousLine_ = 0; // of the last report; 0 before the first
    std::vector<RecordedReport> reports_;
};

const char* notRegular(mode_t mode)
{
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}

} // namespace

std::optional<std::vector<RecordedReport>> parseRecording(std::string_view text, std::string& error)
{
    return parseRecording(text, error, kMaxRecordedReports);
}

std::optional<std::vector<RecordedReport>> parseRecording(std::string_view text, std::string& error, size_t maxReports)
{
    RecordingParser parser(maxReports);
    size_t start = 0;
    // A newline at the very end leaves start equal to the size, so no extra empty line is fed.
    // Empty text feeds nothing, and finish then reports it as empty.
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        if (!parser.feed(text.substr(start, end - start))) {
            error = parser.error;
            return std::nullopt;
        }
        // Past the newline, or one past the end of the text when there was none, which also ends
        // the loop.
        start = end + 1;
    }
    auto reports = parser.finish();
    if (!reports) error = parser.error;
    return reports;
}

std::optional<std::vector<RecordedReport>> readRecording(const std::string& path, std::string& error)
{
    const auto failed = [&](const std::string& cause) -> std::optional<std::vector<RecordedReport>> {
        error = "cannot read " + path + ": " + cause;
        return std::nullopt;
    };
    // Checked before the open too: opening a device can have effects of its
    // own (a serial line, a tape), and vcard runs as root.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(notRegular(st.st_mode));
    // O_NONBLOCK: a FIFO swapped in since the check must not block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    // Closes the descriptor on every return below, whether it reports an error or success.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Asked again of the open descriptor, since the path may have come to name something else
    // after the first check. This answer is about the very file that is read.
    if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(notRegular(st.st_mode));
    if (static_cast<unsigned long long>(st.st_size) > kMaxRecordingBytes) return failed("larger than 1 GiB");

    RecordingParser parser(kMaxRecordedReports);
    // At most one unfinished line is kept between reads, so memory for text stays small however
    // large the file is.
    std::string pending; // the start of a line that the last piece did not finish
    std::vector<char> piece(64 * 1024);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        // A signal that arrives before any data is read is not a failure; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(std::strerror(errno));
        if (n == 0) break;
        total += static_cast<size_t>(n);
        // The file may have grown since fstat.
        if (total > kMaxRecordingBytes) return failed("larger than 1 GiB");
        std::string_view text(piece.data(), static_cast<size_t>(n));
        while (!text.empty()) {
            const size_t newline = text.find('\n');
            if (newline == std::string_view::npos) {
                pending.append(text);
                // Longer than any line taken even with its CR: fed as it is
                // to be refused with its number.
                if (pending.size() > kMaxRecordingLine + 1) {
                    parser.feed(pending);
                    error = path + ": " + parser.error;
                    return std::nullopt;
                }
                break;
            }
            bool good;
            // A line that lies wholly in this piece is fed without a copy. That works because a
            // report holds plain values and keeps no view into piece, which the next read
            // overwrites.
            if (pending.empty()) {
                good = parser.feed(text.substr(0, newline));
            } else {
                // Joins a line cut between two reads: with {"t":0 pending and .5, at the start of
                // the new piece, the parser sees {"t":0.5, as one text.
                pending.append(text.substr(0, newline));
                good = parser.feed(pending);
                pending.clear();
            }
            if (!good) {
                error = path + ": " + parser.error;
                return std::nullopt;
            }
            text.remove_prefix(newline + 1);
        }
    }
    // The last line when the file does not end in a newline. If it does, pending is empty here and
    // no extra line is counted, the same as in parseRecording.
    if (!pending.empty() && !parser.feed(pending)) {
        error = path + ": " + parser.error;
        return std::nullopt;
    }
    auto reports = parser.finish();
    if (!reports) error = path + ": " + parser.error;
    return reports;
}

std::chrono::nanoseconds replayOffset(const std::vector<RecordedReport>& reports, size_t i, double speed)
{
    using std::chrono::nanoseconds;
    // Written as a negation so that a NaN speed also counts as no pacing, and so that the division
    // below never sees zero.
    if (!(speed > 0)) return nanoseconds::zero();
    // Taken relative to the first report, so a recording that starts late does not begin with a
    // wait. With t going from 1.0 to 1.5 at speed 2, the result is 0.25 s, or 250000000 ns.
    const double ns = (reports[i].t - reports[0].t) / speed * 1e9;
    // 2^63 as a double; anything at or past it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Must come before the rounding, because llround has no defined result for a value that does
    // not fit. The longest recording, 1e7 seconds, at a speed of 0.01 gives 1e18 and still fits;
    // much slower speeds end up at the maximum.
    if (!(ns < kLimit)) return nanoseconds::max();
    if (!(ns > -kLimit)) return nanoseconds::min();
    return nanoseconds(std::llround(ns));
}

} // namespace vcard
