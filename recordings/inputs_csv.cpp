#include "recordings/inputs_csv.h"

#include <cinttypes>
#include <cstdio>

namespace inputs_csv {

namespace {

// Seconds with three decimals from microseconds, rounded to the nearest
// millisecond without going through floating point.
void appendSeconds(std::string& out, int64_t us)
{
    const bool negative = us < 0;
    const int64_t ms = ((negative ? -us : us) + 500) / 1000;
    char text[40];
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
    out += '\n';
}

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

const char* header()
{
    return "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10,wall";
}

const char* headerWithoutWall()
{
    return "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
}

void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs, int64_t wallUs)
{
    appendStart(out, tUs, card);
    for (const uint8_t value : inputs.analog) appendNumber(out, value);
    for (int n = 1; n <= static_cast<int>(card::kDigitalInputs); ++n) {
        out += ',';
        out += card::digitalInput(inputs.digital, n) ? '1' : '0';
    }
    appendWall(out, wallUs);
}

void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs)
{
    appendStart(out, tUs, card);
    out.append(card::kAnalogInputs + card::kDigitalInputs, ',');
    appendWall(out, wallUs);
}

void appendReturnedRow(std::string& out, int64_t tUs, uint16_t card, int64_t wallUs)
{
    appendUnpluggedRow(out, tUs, card, wallUs);
}

namespace {

// The fields of a line between commas.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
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
std::string readRow(std::string_view line, bool withWall, Row& row)
{
    const auto fields = fieldsOf(line);
    constexpr size_t kInputFields = 2 + card::kAnalogInputs + card::kDigitalInputs;
    const size_t expected = kInputFields + (withWall ? 1 : 0);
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
    for (size_t i = 2; i < kInputFields; ++i) allEmpty = allEmpty && fields[i].empty();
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
        if (value == "1") row.inputs.digital = static_cast<uint16_t>(row.inputs.digital | (1u << n));
    }
    return {};
}

} // namespace

std::optional<std::vector<Row>> parseRows(std::string_view text, std::string& error, size_t maxRows)
{
    std::vector<Row> rows;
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
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLine) return fail("longer than " + std::to_string(kMaxLine) + " characters");
        if (lineNumber == 1) {
            withWall = line == header();
            if (!withWall && line != headerWithoutWall()) return fail("not the header " + std::string(header()));
            continue;
        }
        if (rows.size() >= maxRows) return fail("more than " + std::to_string(maxRows) + " rows");
        Row row;
        if (const std::string why = readRow(line, withWall, row); !why.empty()) return fail(why);
        if (row.unplugged && away[row.card]) {
            row.unplugged = false;
            row.returned = true;
        }
        away[row.card] = row.unplugged;
        rows.push_back(row);
    }
    if (lineNumber == 0) {
        error = "the recording is empty: no header";
        return std::nullopt;
    }
    return rows;
}

} // namespace inputs_csv
