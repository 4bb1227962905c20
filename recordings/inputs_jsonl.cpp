/*
 * Writes a card's input reports as JSON lines and reads such recordings back. The append functions
 * each add one finished line to the caller's string. For reading, parseRecording cuts a text into
 * lines and readRecording does so with the pieces of a file; both feed a RecordingParser, which
 * gives each line that is not blank to a new LineReader. The JSON library calls that reader at
 * each token, and a false return stops the parse with the reason in why. RecordingParser carries
 * the last t and the losses still to be reported from line to line, so lines go in file order and
 * finish() comes last.
 */
#include "recordings/inputs_jsonl.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace inputs_jsonl {

namespace {

using Json = nlohmann::json;

constexpr int kMaxNesting = 32; // of the value of a key that is ignored
constexpr size_t kQuoted = 24;  // characters of a value repeated in a message

// Part of a line repeated in a message: at most kQuoted characters, and
// bytes a terminal would act on shown as \xNN.
std::string shownPart(std::string_view s)
{
    // The cut counts bytes of the input, not of the result: an escaped byte takes four characters
    // here but counts as one of the kQuoted.
    std::string text;
    for (char c : s.substr(0, kQuoted)) {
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

// The fewest digits that read back as the same double. With three fixed decimals, 1.0001 after
// 1.0004 would be reported as 1.000 after 1.000, which explains nothing.
std::string shortest(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// One line's object as the JSON library's parser walks it: syntax is the
// library's; this checks what a report line must hold, in the order met, and
// stops the parse at the first thing that is wrong.
class LineReader : public nlohmann::json_sax<Json> {
public:
    // The reports' line, its numbers for the message when t goes back.
    bool read(std::string_view line, RecordedReport& report, double previousT, size_t previousLine);
    // Set by fail(), so it has a meaning only after read() returned false.
    std::string why;
    bool lossMarker = false; // the line tells of reports lost, and holds none

    // Takes null as a value only for lost in the line's own object; everywhere else scalar()
    // decides, which refuses it in t and the lists and lets it pass in ignored values.
    bool null() override
    {
        // A count nobody knows: reports may have been lost.
        if (depth_ == 1 && field_ == Field::Lost) {
            lostUnknown_ = true;
            return true;
        }
        return scalar("null");
    }
    // true and false do not stand for 1 and 0: in the digital list they are refused like any other
    // word.
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    // The library calls this for negative integers and number_unsigned for the others. Both go
    // through number() as doubles, with the digits passed along for messages.
    bool number_integer(number_integer_t value) override { return number(static_cast<double>(value), std::to_string(value), true); }
    bool number_unsigned(number_unsigned_t value) override
    {
        return number(static_cast<double>(value), std::to_string(value), true);
    }
    bool number_float(number_float_t value, const string_t& text) override
    {
        // An integer too large for 64 bits also arrives here as a float, so the spelling decides
        // what is whole: 17 is, while 17.0 and 1e2 are not, whatever their value.
        return number(value, text, text.find_first_of(".eE") == std::string::npos);
    }
    bool string(string_t&) override { return scalar(nullptr, "it is in quotes"); }
    // Part of the library's interface; JSON text has no binary values, only the library's binary
    // formats do.
    bool binary(binary_t&) override { return fail("binary data"); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override;
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) override;

private:
    enum class Field { None, T, Analog, Digital, Lost, Card, Wall, Other };

    // Returns false so that a handler can write "return fail(...)": the library takes the false as
    // the order to stop.
    bool fail(std::string text)
    {
        why = std::move(text);
        return false;
    }
    bool number(double value, const std::string& text, bool whole);
    bool scalar(const char* word, const char* kind = nullptr);
    bool open(bool object);
    bool close();
    // "analog value 3 (An-3)"; past the list's length without the input.
    std::string element() const;

    std::string_view line_;
    // Together with field_ this tells a handler what a value belongs to: 1 is a value of the
    // line's own object, 2 an element of a list such as analog, more is nested deeper.
    int depth_ = 0;       // containers open; 1 inside the line's object
    Field field_ = Field::None;
    std::string key_;     // of the field whose value is read
    bool haveT_ = false, haveAnalog_ = false, haveDigital_ = false, haveLost_ = false;
    double t_ = 0;
    double lost_ = 0;
    bool lostUnknown_ = false; // "lost":null
    // Stays empty when card is absent or not a card number; read() then reports card 0.
    std::optional<uint16_t> card_;
    double wall_ = std::numeric_limits<double>::quiet_NaN();
    // Shared by both lists, which works because key() sets it back to 0 before each value.
    size_t listed_ = 0;   // values of the analog or digital list so far
    // Written only after number() has checked the range, so the later casts to narrower types lose
    // nothing.
    uint16_t analog_[card::kAnalogInputs] = {};
    uint16_t digital_[card::kDigitalInputs] = {};
};

// Names the value being read by listed_, so a caller must count the value before asking for its
// name.
std::string LineReader::element() const
{
    const bool analog = field_ == Field::Analog;
    std::string text = std::string(analog ? "analog" : "digital") + " value " + std::to_string(listed_);
    if (listed_ <= (analog ? card::kAnalogInputs : card::kDigitalInputs))
        text += std::string(" (") + (analog ? "An-" : "IN") + std::to_string(listed_) + ")";
    return text;
}

bool LineReader::key(string_t& key)
{
    // Without this a "t" inside the object of "values", say, would be taken for the report's time.
    if (depth_ != 1) return true; // inside a value that is ignored
    key_ = key;
    // Stays null for card, wall and unknown keys, which may therefore be repeated; of several
    // cards or walls the last acceptable one is kept.
    bool* seen = nullptr;
    field_ = Field::Other;
    if (key == "t") field_ = Field::T, seen = &haveT_;
    else if (key == "analog") field_ = Field::Analog, seen = &haveAnalog_;
    else if (key == "digital") field_ = Field::Digital, seen = &haveDigital_;
    else if (key == "lost") field_ = Field::Lost, seen = &haveLost_;
    else if (key == "card") field_ = Field::Card;
    else if (key == "wall") field_ = Field::Wall;
    if (seen && *seen) return fail(key + " is given twice");
    if (seen) *seen = true;
    listed_ = 0;
    return true;
}

// Sorts a number by where it stands: a field of the line, an element of a list, or part of an
// ignored value, which is let through unchecked at the end. text is the number as shown in
// messages; whole tells whether it was written as an integer.
bool LineReader::number(double value, const std::string& text, bool whole)
{
    if (depth_ == 1 && field_ == Field::T) {
        if (!std::isfinite(value)) return fail("t is not a finite number (" + shownPart(text) + ")");
        if (value < 0) return fail("t is negative (" + shownPart(text) + ")");
        // The message spells out kMaxRecordedSeconds, so the two must change together.
        if (value > kMaxRecordedSeconds) return fail("t is more than 10000000 seconds (" + shownPart(text) + ")");
        t_ = value;
        return true;
    }
    if (depth_ == 1 && field_ == Field::Lost) {
        // A count of 0 is refused: a line about lost reports has to tell of at least one.
        if (!whole || value < 1) return fail("lost is " + shownPart(text) + ", not a count of reports");
        lost_ = value;
        return true;
    }
    if (depth_ == 1 && field_ == Field::Card) {
        // A number outside the range, such as -1 or 70000, is no error here: card_ just keeps what
        // it had.
        if (whole && value >= 0 && value <= 65535) card_ = static_cast<uint16_t>(value);
        return true;
    }
    if (depth_ == 1 && field_ == Field::Wall) {
        if (std::isfinite(value)) wall_ = value;
        return true;
    }
    // A bare number where a list belongs, as in "analog":17. Elements of a real list come at depth
    // 2.
    if (depth_ == 1 && (field_ == Field::Analog || field_ == Field::Digital)) {
        const bool analog = field_ == Field::Analog;
        return fail(std::string(analog ? "analog" : "digital") + " is not a list of " +
                    std::to_string(analog ? card::kAnalogInputs : card::kDigitalInputs) + " numbers (it is " +
                    shownPart(text) + ")");
    }
    if (depth_ == 2 && (field_ == Field::Analog || field_ == Field::Digital)) {
        // Counted before the checks, so that element() names this value: the third analog value
        // gives "analog value 3 (An-3)".
        ++listed_;
        const int max = field_ == Field::Analog ? 255 : 1;
        if (!whole) return fail(element() + " is not a whole number (" + shownPart(text) + ")");
        if (value < 0 || value > max)
            return fail(element() + " is " + shownPart(text) + (max == 1 ? ", not 0 or 1" : ", not 0 to " + std::to_string(max)));
        uint16_t* values = field_ == Field::Analog ? analog_ : digital_;
        const size_t count = field_ == Field::Analog ? card::kAnalogInputs : card::kDigitalInputs;
        // Values past the end of the list are counted but not stored, which keeps the write inside
        // the array and lets close() say how many there were.
        if (listed_ <= count) values[listed_ - 1] = static_cast<uint16_t>(value);
        return true;
    }
    return true;
}

// Handles the values that are not numbers: word is the literal met (null, true, false), kind a
// ready phrase used in its place for strings. A value of card, wall or an unknown key passes.
bool LineReader::scalar(const char* word, const char* kind)
{
    // word is null when kind is given, and a std::string must not be made from a null pointer; the
    // condition keeps it from being touched then.
    const std::string what = kind ? kind : std::string(word);
    if (depth_ == 1 && field_ == Field::T) return fail("t is not a number (" + what + ")");
    if (depth_ == 1 && field_ == Field::Lost) return fail("lost is not a count of reports (" + what + ")");
    if (depth_ == 1 && (field_ == Field::Analog || field_ == Field::Digital)) {
        const bool analog = field_ == Field::Analog;
        return fail(std::string(analog ? "analog" : "digital") + " is not a list of " +
                    std::to_string(analog ? card::kAnalogInputs : card::kDigitalInputs) + " numbers (" +
                    (kind ? what : "it is " + what) + ")");
    }
    if (depth_ == 2 && (field_ == Field::Analog || field_ == Field::Digital)) {
        ++listed_;
        return fail(element() + " is not a number (" + (kind ? what : "it is " + what) + ")");
    }
    return true;
}

bool LineReader::open(bool object)
{
    // Raised before the tests, so they see the depth inside the new container: 1 for the line's
    // object, 2 for a list given to analog.
    ++depth_;
    if (depth_ == 1) return object ? true : fail("not a JSON object (a report line starts with {)");
    // Only the fields with a fixed form are checked here. card and wall may hold any value, like
    // unknown keys, and go on to the nesting limit below.
    if (depth_ == 2 && field_ != Field::Other && field_ != Field::Card && field_ != Field::Wall) {
        if (field_ == Field::T) return fail(std::string("t is not a number (it is ") + (object ? "an object" : "a list") + ")");
        if (field_ == Field::Lost) return fail("lost is not a count of reports");
        if (object) {
            const bool analog = field_ == Field::Analog;
            return fail(std::string(analog ? "analog" : "digital") + " is not a list of " +
                        std::to_string(analog ? card::kAnalogInputs : card::kDigitalInputs) +
                        " numbers (it is an object)");
        }
        return true;
    }
    // A container inside a list counts as one element, so that the message gives its place.
    if (depth_ == 3 && (field_ == Field::Analog || field_ == Field::Digital)) {
        ++listed_;
        return fail(element() + " is not a number (it is " + (object ? "an object" : "a list") + ")");
    }
    // depth_ - 1 is the number of containers open within the ignored value. Its outermost one and
    // kMaxNesting inside it are allowed, 33 in all; the 34th is refused.
    if (depth_ - 1 > kMaxNesting + 1) return fail("the value of \"" + shownPart(key_) + "\" is nested too deeply");
    return true;
}

bool LineReader::close()
{
    // Must run before depth_ is lowered: at depth 2 in one of these fields, what closes is the
    // list itself. This is the one place where a list that is too short or too long is noticed.
    if (depth_ == 2 && (field_ == Field::Analog || field_ == Field::Digital)) {
        const bool analog = field_ == Field::Analog;
        const size_t count = analog ? card::kAnalogInputs : card::kDigitalInputs;
        if (listed_ != count)
            return fail(std::string(analog ? "analog" : "digital") + " has " + std::to_string(listed_) +
                        (listed_ == 1 ? " value" : " values") + ", not " + std::to_string(count));
    }
    --depth_;
    // Back in the line's object, no field is current until the next key.
    if (depth_ == 1) field_ = Field::None;
    return true;
}

// Turns the library's error into a message about a report line. The library calls it for bad
// syntax and for numbers too large for a double, not when a handler returned false, so it does not
// overwrite a reason set by fail().
bool LineReader::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
{
    // The library's message without its "[json.exception...] parse error at
    // line 1, column N: " in front.
    std::string what = error.what();
    if (what.starts_with("[")) what = what.substr(std::min(what.find("] ") + 2, what.size()));
    if (what.starts_with("parse error")) what = what.substr(std::min(what.find(": ") + 2, what.size()));
    // The library's text has the number in single quotes: from "number overflow parsing '1e999'"
    // the cut takes 1e999, giving "t is out of range (1e999)".
    if (what.starts_with("number overflow")) {
        const bool t = depth_ == 1 && field_ == Field::T;
        return fail(std::string(t ? "t" : "a number") + " is out of range (" +
                    shownPart(what.substr(what.find('\'') + 1, what.rfind('\'') - what.find('\'') - 1)) + ")");
    }
    // The library counts the characters it has read, and reading the end of the line counts as one
    // more. For the 6 characters {"t":1 the position is 7, so the line was cut short rather than
    // malformed.
    if (position >= line_.size() + 1) {
        return fail(what.find("invalid string") != std::string::npos ? "the line ends inside quotes"
                                                                      : "the line ends before the closing }");
    }
    if (what.find("expected end of input") != std::string::npos)
        return fail("unexpected text after the closing } at character " + std::to_string(position));
    // The library names the bytes it met; one a terminal would act on is
    // shown as ?.
    std::string clean;
    for (char c : what) {
        const auto byte = static_cast<unsigned char>(c);
        clean += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return fail("not JSON at character " + std::to_string(position) + ": " + clean);
}

// Reads one line, and only once per object, since the have flags and values are not reset.
// previousLine is 0 when no earlier line had a t; previousT is then not looked at. report is
// filled in only when every check has passed.
bool LineReader::read(std::string_view line, RecordedReport& report, double previousT, size_t previousLine)
{
    line_ = line;
    const size_t first = line.find_first_not_of(" \t");
    // Checked ahead of the library, so that a line of plain text or a bare list gets this message
    // instead of a syntax error.
    if (first == std::string_view::npos || line[first] != '{')
        return fail("not a JSON object (a report line starts with {)");
    // Whichever handler stopped the parse has already set why.
    if (!Json::sax_parse(line.begin(), line.end(), this)) return false;
    if (!haveT_) return fail("t is missing");
    // lost makes a loss line only without both lists. With either of them the line is a report,
    // needs the other too, and its lost is checked but not used.
    if (haveLost_ && !haveAnalog_ && !haveDigital_) {
        lossMarker = true;
    } else {
        if (!haveAnalog_) return fail("analog is missing");
        if (!haveDigital_) return fail("digital is missing");
    }
    // Equal times are accepted; only a smaller t is refused.
    if (previousLine != 0 && t_ < previousT) {
        return fail("t goes backwards: " + shortest(t_) + " after " + shortest(previousT) + " on line " +
                    std::to_string(previousLine));
    }
    report.t = t_;
    report.card = card_.value_or(0);
    report.wall = wall_;
    report.lostBefore = lossMarker && !lostUnknown_ ? static_cast<uint64_t>(lost_) : 0;
    report.mayHaveLostBefore = lossMarker && lostUnknown_;
    for (size_t i = 0; i < card::kAnalogInputs; ++i) report.inputs.analog[i] = static_cast<uint8_t>(analog_[i]);
    report.inputs.digital = 0;
    // IN1 goes to bit 0 and IN10 to bit 9: the list 1,1,1,1,0,0,0,0,0,1 becomes 0x20F.
    for (size_t i = 0; i < card::kDigitalInputs; ++i)
        report.inputs.digital = static_cast<uint16_t>(report.inputs.digital | (digital_[i] << i));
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
        // Counted before anything can fail or return, blank lines included, so that the number in
        // a message is the one an editor shows.
        ++lineNumber_;
        // Only one CR goes, and before the length is measured, so a line of full length with a CR
        // LF end still passes.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxRecordingLine) return fail("longer than 4096 characters");
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return true;
        if (reports_.size() >= maxReports_) return fail("more than " + std::to_string(maxReports_) + " reports");
        RecordedReport report{};
        LineReader reader;
        if (!reader.read(line, report, previousLine_ ? previousT_ : 0.0, previousLine_)) return fail(reader.why);
        // A line that tells of reports lost holds none: the replay goes on
        // from the next report at its time.
        if (reader.lossMarker) {
            // Several loss lines in a row add up: 150 and then 20 give the next report a
            // lostBefore of 170.
            lostPending_ += report.lostBefore;
            mayHaveLostPending_ = mayHaveLostPending_ || report.mayHaveLostBefore;
        } else {
            report.lostBefore = lostPending_;
            report.mayHaveLostBefore = mayHaveLostPending_;
            lostPending_ = 0;
            mayHaveLostPending_ = false;
            reports_.push_back(report);
        }
        // Loss lines move these on too, so a report may not lie before the loss line ahead of it.
        // Blank lines leave them alone, and the line named in "t goes backwards" is one that has a
        // t.
        previousT_ = report.t;
        previousLine_ = lineNumber_;
        return true;
    }

    // Ends the recording. To be called once, after the last feed(), because the reports are moved
    // out of the parser.
    std::optional<std::vector<RecordedReport>> finish()
    {
        if (reports_.empty()) {
            // previousLine_ tells the last two cases apart: it is set by a loss line but not by a
            // blank one.
            error = lineNumber_ == 0  ? "the recording is empty: no reports"
                    : previousLine_ ? "the recording holds no reports, only lines of reports lost"
                                    : "the recording holds no reports, only blank lines";
            return std::nullopt;
        }
        // Losses told after the last report have no later report to go to, so the last one takes
        // them on top of its own.
        reports_.back().lostBefore += lostPending_;
        reports_.back().mayHaveLostBefore = reports_.back().mayHaveLostBefore || mayHaveLostPending_;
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
    size_t previousLine_ = 0; // of the last report (or loss marker); 0 before the first
    double previousT_ = 0;
    uint64_t lostPending_ = 0; // told by lines of reports lost since the last report
    bool mayHaveLostPending_ = false; // a line of reports that may have been lost since the last report
    std::vector<RecordedReport> reports_;
};

#ifndef _WIN32
// Meant for a mode that is not a regular file; the last return covers kinds that the tests do not
// name.
const char* notRegular(mode_t mode)
{
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}
#endif

} // namespace

void appendReportLine(std::string& out, double t, uint16_t card, const card::Inputs& inputs, double wall)
{
    // The fixed text and a card of five digits take 29 of the 63 characters that fit, which leaves
    // 34 for t.
    char head[64];
    std::snprintf(head, sizeof head, "{\"t\":%.3f,\"card\":%u,\"analog\":[", t, static_cast<unsigned>(card));
    out += head;
    for (size_t i = 0; i < card::kAnalogInputs; ++i) {
        if (i) out += ',';
        out += std::to_string(inputs.analog[i]);
    }
    out += "],\"digital\":[";
    // digitalInput counts the inputs from 1, unlike the analog array above.
    for (size_t n = 1; n <= card::kDigitalInputs; ++n) {
        if (n > 1) out += ',';
        out += card::digitalInput(inputs.digital, static_cast<int>(n)) ? '1' : '0';
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "],\"wall\":%.3f}\n", wall);
    out += tail;
}

void appendReportLine(std::string& out, double t, uint16_t card, const card::Inputs& inputs, double wall,
                      const profile::Profile& profile)
{
    appendReportLine(out, t, card, inputs, wall);
    const auto values = profile.values(inputs);
    if (values.empty()) return;
    // Relies on the plain overload ending its line in exactly "}\n". The object is opened again
    // this way and closed with the "}}\n" at the end, once for values and once for the line.
    out.resize(out.size() - 2); // the closing brace and the line end
    out += ",\"values\":{";
    const auto quoted = [](const std::string& text) {
        // With replace, bytes that are not valid UTF-8 become the replacement character; the
        // library's default handler would throw. Other characters outside ASCII are written as
        // they are.
        return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += quoted(values[i].channel->name);
        out += ':';
        // The display's digits, which are a JSON number: fixed decimals, a
        // '.', no "-0".
        out += values[i].channel->id.kind == profile::ChannelKind::AnalogInput ? values[i].text : quoted(values[i].text);
    }
    out += "}}\n";
}

// lost has to be 1 or more for the line to be read back, as the reader refuses a count of 0.
void appendLostLine(std::string& out, double t, uint16_t card, uint32_t lost, double wall)
{
    char line[128];
    std::snprintf(line, sizeof line, "{\"t\":%.3f,\"card\":%u,\"lost\":%u,\"wall\":%.3f}\n", t,
                  static_cast<unsigned>(card), static_cast<unsigned>(lost), wall);
    out += line;
}

void appendMayHaveLostLine(std::string& out, double t, uint16_t card, double wall)
{
    char line[128];
    std::snprintf(line, sizeof line, "{\"t\":%.3f,\"card\":%u,\"lost\":null,\"wall\":%.3f}\n", t,
                  static_cast<unsigned>(card), wall);
    out += line;
}

std::optional<std::vector<RecordedReport>> parseRecording(std::string_view text, std::string& error)
{
    return parseRecording(text, error, kMaxRecordedReports);
}

std::optional<std::vector<RecordedReport>> parseRecording(std::string_view text, std::string& error, size_t maxReports)
{
    RecordingParser parser(maxReports);
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        if (!parser.feed(text.substr(start, end - start))) {
            error = parser.error;
            return std::nullopt;
        }
        // Steps over the newline. After a last line without one, start ends up past the size, and
        // after a final newline exactly at it; the loop stops in both cases, so no extra empty
        // line is fed.
        start = end + 1;
    }
    auto reports = parser.finish();
    if (!reports) error = parser.error;
    return reports;
}

#ifndef _WIN32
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
    // Closes the file on every way out below, the error returns included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Asks again about the file that was really opened, as the path may have come to name another
    // one since the first check.
    if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return failed(notRegular(st.st_mode));
    // Refuses a large file before any of it is read; the count in the loop below covers what is
    // added later.
    if (static_cast<unsigned long long>(st.st_size) > kMaxRecordingBytes) return failed("larger than 1 GiB");

    RecordingParser parser(kMaxRecordedReports);
    std::string pending; // the start of a line that the last piece did not finish
    std::vector<char> piece(64 * 1024);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), piece.size());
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
                    // The result can be ignored because this feed must fail: at least 4098
                    // characters are pending, and with one CR taken off 4097 are left, still over
                    // the limit.
                    parser.feed(pending);
                    error = path + ": " + parser.error;
                    return std::nullopt;
                }
                break;
            }
            bool good;
            // A line that lies whole within the piece is parsed in place; only one that crosses
            // from piece to piece is put together in pending.
            if (pending.empty()) {
                good = parser.feed(text.substr(0, newline));
            } else {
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
    // The last line, when the file does not end in a newline.
    if (!pending.empty() && !parser.feed(pending)) {
        error = path + ": " + parser.error;
        return std::nullopt;
    }
    auto reports = parser.finish();
    if (!reports) error = path + ": " + parser.error;
    return reports;
}

#endif

std::chrono::nanoseconds replayOffset(const std::vector<RecordedReport>& reports, size_t i, double speed)
{
    using std::chrono::nanoseconds;
    // Written as a negation so that a NaN speed gives zero as well.
    if (!(speed > 0)) return nanoseconds::zero();
    // A report at 12.5 s in a recording that starts at 10 s is due after 1.25 s at speed 2:
    // 1250000000 ns.
    const double ns = (reports[i].t - reports[0].t) / speed * 1e9;
    // 2^63 as a double; anything at or past it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Out of reach at normal speeds: the longest recording, 1e7 s, is 1e16 ns at speed 1 and
    // passes the limit only at a speed below about 0.0011. The test has to come before llround,
    // whose result is unspecified for a value that does not fit.
    if (!(ns < kLimit)) return nanoseconds::max();
    if (!(ns > -kLimit)) return nanoseconds::min();
    return nanoseconds(std::llround(ns));
}

} // namespace inputs_jsonl
