/*
 * Writes recorded card inputs as CSV text, one row for each sample or marker, and reads such text
 * back into rows. The writing functions append to a string the caller owns; the overloads that
 * take a profile build on the raw ones and add named columns after wall. A row whose input fields
 * are all empty is a marker, and an unplug and a return are written alike. Only the order of a
 * card's rows tells them apart, so parseRows goes through the text from top to bottom and
 * remembers which cards are away. The column order of header() binds both directions.
 */
#include "recordings/inputs_csv.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace inputs_csv {

namespace {

// Seconds with three decimals from microseconds, rounded to the nearest
// millisecond without going through floating point.
void appendSeconds(std::string& out, int64_t us)
{
    const bool negative = us < 0;
    // Adding half a millisecond before the division rounds halves away from zero: 1234567 gives
    // 1235 and prints 1.235, while -1500 gives 2 and prints -0.002.
    const int64_t ms = ((negative ? -us : us) + 500) / 1000;
    char text[40];
    // The sign goes in as text because the whole seconds alone would lose it between -1 and 0. A
    // value that rounds to zero gets none, so -400 prints 0.000.
    const int n = std::snprintf(text, sizeof text, "%s%" PRId64 ".%03" PRId64, negative && ms ? "-" : "", ms / 1000,
                                ms % 1000);
    out.append(text, static_cast<size_t>(n));
}

// t and card, the start of every row.
void appendStart(std::string& out, int64_t tUs, uint16_t card)
{
    appendSeconds(out, tUs);
    out += ',';
    out += std::to_string(card);
}

void appendWall(std::string& out, int64_t wallUs)
{
    out += ',';
    appendSeconds(out, wallUs);
}

// A field that holds a ',' or a '"' goes in quotes, its quotes doubled. (A
// profile's texts hold no line end.)
void appendField(std::string& out, std::string_view text)
{
    out += ',';
    if (text.find_first_of(",\"") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Decides which channels get a named column. The header and the marker rows both go by it, so
// their column counts stay equal.
bool namedInput(const profile::Channel& channel)
{
    return !channel.name.empty() && !profile::isOutput(channel.id.kind);
}

void appendEmptyNamed(std::string& out, const profile::Profile& profile)
{
    for (const auto& channel : profile.channels())
        if (namedInput(channel)) out += ',';
}

// Digits come out lowest first and are then appended backwards: 207 is stored as 7, 0, 2. The loop
// runs at least once so that 0 still gives a digit. The buffer holds four digits, enough for the
// 8-bit values appendRow passes.
void appendNumber(std::string& out, unsigned value)
{
    char digits[4];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    out += ',';
    while (n) out += digits[--n];
}

} // namespace

// Rounds to a whole millisecond first, so the result is a multiple of 1000 and appendSeconds
// prints it without rounding again: 1.2346 becomes 1235000 and prints 1.235.
int64_t rowMicroseconds(double seconds)
{
    return static_cast<int64_t>(std::llround(seconds * 1000.0)) * 1000;
}

// The order here is the one appendRow writes and readRow reads by position, so a column can't move
// in one place alone.
const char* header()
{
    return "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall";
}

// parseRows accepts this form only as the whole first line, so a recording without wall can't have
// named columns.
const char* headerWithoutWall()
{
    return "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
}

void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs, int64_t wallUs)
{
    appendStart(out, tUs, card);
    for (const uint8_t value : inputs.analog) appendNumber(out, value);
    // digitalInput counts inputs from 1, as the column names do.
    for (int n = 1; n <= static_cast<int>(card::kDigitalInputs); ++n) {
        out += ',';
        out += card::digitalInput(inputs.digital, n) ? '1' : '0';
    }
    appendWall(out, wallUs);
    out += '\n';
}

void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs)
{
    appendStart(out, tUs, card);
    // One comma for each raw input and nothing between them leaves all those fields empty, which
    // is how readRow knows a marker.
    out.append(card::kAnalogInputs + card::kDigitalInputs, ',');
    appendWall(out, wallUs);
    out += '\n';
}

// The text is the same as for an unplug. It reads back as a return only when the card's previous
// row was an unplug marker.
void appendReturnedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs)
{
    appendUnpluggedRow(out, tUs, card, wallUs);
}

std::vector<std::string> namedColumns(const profile::Profile& profile)
{
    std::vector<std::string> names;
    for (const auto& channel : profile.channels())
        if (namedInput(channel)) names.push_back(channel.name);
    return names;
}

std::string header(const profile::Profile& profile)
{
    std::string line = header();
    for (const std::string& name : namedColumns(profile)) appendField(line, name);
    return line;
}

void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs, int64_t wallUs,
               const profile::Profile& profile)
{
    appendRow(out, tUs, card, inputs, wallUs);
    // Takes off the line end the raw overload wrote, so the named fields continue the same row.
    out.pop_back();
    // One field is added for each value, so their number must match the named columns of the
    // header, or readRow refuses the row.
    for (const auto& value : profile.values(inputs)) appendField(out, value.text);
    out += '\n';
}

void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs, const profile::Profile& profile)
{
    appendUnpluggedRow(out, tUs, card, wallUs);
    out.pop_back();
    appendEmptyNamed(out, profile);
    out += '\n';
}

void appendReturnedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs, const profile::Profile& profile)
{
    appendUnpluggedRow(out, tUs, card, wallUs, profile);
}

namespace {

// The fields of a line between commas; a field that begins with '"' runs to
// its closing quote ("" inside it being one quote), which a comma or the end
// of the line must follow. Nothing when a quote does not close so. A quoted
// field is given with its quotes: only named columns, whose values are not
// read, may be quoted, and a raw column with a quote is refused as not a
// number.
std::optional<std::vector<std::string_view>> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        size_t end = 0;
        if (!line.empty() && line[0] == '"') {
            end = 1;
            for (;;) {
                // In "a""b",c the quote at 2 is followed by another, so the search goes on from 4;
                // the quote at 5 stands alone and the field ends at 6, on the comma.
                const size_t quote = line.find('"', end);
                if (quote == std::string_view::npos) return std::nullopt;
                if (quote + 1 < line.size() && line[quote + 1] == '"') {
                    end = quote + 2;
                    continue;
                }
                end = quote + 1;
                break;
            }
            if (end < line.size() && line[end] != ',') return std::nullopt;
        } else {
            end = std::min(line.find(','), line.size());
        }
        fields.push_back(line.substr(0, end));
        // A field ending at the line's end is the last. After a final comma the loop runs once
        // more on an empty rest, so "a," gives two fields and an empty line gives one. The views
        // point into the caller's text.
        if (end == line.size()) return fields;
        line.remove_prefix(end + 1);
    }
}

// Digits only, no leading zero (but "0"), at most maxDigits of them.
std::optional<unsigned> plainNumber(std::string_view text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Reads back what appendSeconds writes: 12.345 gives 345 + 12 * 1000 = 12345. The sign is taken
// off first and put back at the end, so -0.002 gives -2. Exactly three digits must follow the dot.
std::optional<int64_t> millisecondsOf(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.size() - dot - 1 != 3) return std::nullopt;
    const auto whole = plainNumber(text.substr(0, dot), 12);
    if (!whole) return std::nullopt;
    int64_t ms = 0;
    for (char c : text.substr(dot + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    ms += static_cast<int64_t>(*whole) * 1000;
    return negative ? -ms : ms;
}

// Why the row is not one; empty when it is.
std::string readRow(std::string_view line, bool withWall, size_t named, Row& row)
{
    const auto split = fieldsOf(line);
    if (!split) return "a quote that does not close a field";
    const auto& fields = *split;
    constexpr size_t kInputFields = 2 + card::kAnalogInputs + card::kDigitalInputs;
    // By the header's 8 analog and 10 digital columns the raw fields number 20, so a row with wall
    // and two named columns must have 23. Every index below relies on this check.
    const size_t expected = kInputFields + (withWall ? 1 : 0) + named;
    if (fields.size() != expected)
        return std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + ", not " +
               std::to_string(expected);
    const auto t = millisecondsOf(fields[0]);
    if (!t) return "t is not seconds with three decimals (" + std::string(fields[0].substr(0, 24)) + ")";
    row.wallMs.reset();
    if (withWall) {
        const auto wall = millisecondsOf(fields[kInputFields]);
        if (!wall)
            return "wall is not seconds with three decimals (" + std::string(fields[kInputFields].substr(0, 24)) + ")";
        row.wallMs = *wall;
    }
    const auto number = plainNumber(fields[1], 5);
    if (!number || *number > 65535) return "card is not a card number 0 to 65535";
    row.tMs = *t;
    row.card = static_cast<uint16_t>(*number);
    bool allEmpty = true;
    // All input fields must be empty to make a marker. If only some are, the row goes on to the
    // number checks and fails at the first empty one.
    for (size_t i = 2; i < kInputFields; ++i) allEmpty = allEmpty && fields[i].empty();
    for (size_t i = expected - named; i < expected; ++i)
        if (allEmpty && !fields[i].empty()) return "a marker row with a value in a named column";
    // Provisional: parseRows turns it into a return when the card is already away.
    row.unplugged = allEmpty;
    row.inputs = {};
    if (allEmpty) return {};
    for (size_t i = 0; i < card::kAnalogInputs; ++i) {
        const auto value = plainNumber(fields[2 + i], 3);
        if (!value || *value > 255) return "an" + std::to_string(i + 1) + " is not 0 to 255";
        row.inputs.analog[i] = static_cast<uint8_t>(*value);
    }
    for (size_t n = 0; n < card::kDigitalInputs; ++n) {
        const std::string_view value = fields[2 + card::kAnalogInputs + n];
        if (value != "0" && value != "1") return "in" + std::to_string(n + 1) + " is not 0 or 1";
        // Here n counts from 0, so in3 sets bit 2 and adds 4 to the mask.
        if (value == "1") row.inputs.digital = static_cast<uint16_t>(row.inputs.digital | (1u << n));
    }
    return {};
}

// The named columns after the raw ones of a header, or why they are none.
std::string namedColumnsOf(std::string_view extra, std::vector<std::string>& names)
{
    const auto fields = fieldsOf(extra);
    if (!fields) return "a quote that does not close a column name";
    // The fixed header has no quotes, so this split can't fail. A named column may repeat neither
    // a raw column nor an earlier named one.
    const auto raw = fieldsOf(header());
    for (const std::string_view name : *fields) {
        if (!profile::validName(name)) return "\"" + std::string(name.substr(0, 24)) + "\" is not a column name";
        if (std::find(raw->begin(), raw->end(), name) != raw->end() ||
            std::find(names.begin(), names.end(), name) != names.end())
            return "the column " + std::string(name) + " twice";
        names.emplace_back(name);
    }
    return {};
}

} // namespace

// The first bad line ends the parse with its number, counted from 1 with the header included. The
// names are handed over only on success, and a header alone gives an empty list of rows.
std::optional<std::vector<Row>> parseRows(std::string_view text, std::string& error, size_t maxRows,
                                          std::vector<std::string>* namedColumns)
{
    std::vector<Row> rows;
    std::vector<std::string> names;
    // The cards whose last row is an unplug marker: their next marker is a return.
    std::vector<bool> away(65536, false);
    size_t lineNumber = 0;
    bool withWall = true;
    const auto fail = [&](const std::string& why) -> std::optional<std::vector<Row>> {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a line end is still read, and a line end at the very end adds no
        // empty line. An empty line in between fails on its field count.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLine) return fail("longer than " + std::to_string(kMaxLine) + " characters");
        if (lineNumber == 1) {
            const std::string_view full = header();
            // The character after the full header must be a comma or nothing, so a longer last
            // name such as wall2 doesn't pass as wall.
            withWall = line.substr(0, full.size()) == full && (line.size() == full.size() || line[full.size()] == ',');
            if (withWall && line.size() > full.size()) {
                if (const std::string why = namedColumnsOf(line.substr(full.size() + 1), names); !why.empty())
                    return fail(why);
            }
            if (!withWall && line != headerWithoutWall()) return fail("not the header " + std::string(header()));
            continue;
        }
        if (rows.size() >= maxRows) return fail("more than " + std::to_string(maxRows) + " rows");
        Row row;
        if (const std::string why = readRow(line, withWall, names.size(), row); !why.empty()) return fail(why);
        // Markers of one card alternate: the first is an unplug, the next a return, a third an
        // unplug again. A row with values in between clears the state, so the marker after it is
        // an unplug.
        if (row.unplugged && away[row.card]) {
            row.unplugged = false;
            row.returned = true;
        }
        // Must come after the change above: a return then counts as present.
        away[row.card] = row.unplugged;
        rows.push_back(row);
    }
    if (lineNumber == 0) {
        error = "the recording is empty: no header";
        return std::nullopt;
    }
    if (namedColumns) *namedColumns = std::move(names);
    return rows;
}

} // namespace inputs_csv
