/*
 * Builds rows by appending to the caller's string; both row kinds begin with appendStart, and
 * every later field brings its own leading comma.
 */
#include "inputs_csv/inputs_csv.h"

#include <cinttypes>
#include <cstdio>

namespace inputs_csv {

namespace {

// t and card, the start of every row: t in seconds with three decimals from
// microseconds, rounded to the nearest millisecond without going through
// floating point.
void appendStart(std::string& out, int64_t tUs, uint16_t card)
{
    const bool negative = tUs < 0;
    // Halves round away from zero: 1500 us gives 2 ms, printed as 0.002.
    const int64_t ms = ((negative ? -tUs : tUs) + 500) / 1000;
    char text[48];
    // The sign is separate because -0.250 has whole part 0; -400 us rounds to 0 and prints as
    // 0.000.
    const int n = std::snprintf(text, sizeof text, "%s%" PRId64 ".%03" PRId64 ",%u", negative && ms ? "-" : "",
                                ms / 1000, ms % 1000, static_cast<unsigned>(card));
    out.append(text, static_cast<size_t>(n));
}

void appendNumber(std::string& out, unsigned value)
{
    // Four digits suffice for the uint8_t values passed in; they are produced lowest first, then
    // written backwards.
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
    return "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10";
}

void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs)
{
    appendStart(out, tUs, card);
    for (const uint8_t value : inputs.analog) appendNumber(out, value);
    for (int n = 1; n <= static_cast<int>(card::kDigitalInputs); ++n) {
        out += ',';
        out += card::digitalInput(inputs.digital, n) ? '1' : '0';
    }
    out += '\n';
}

void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card)
{
    appendStart(out, tUs, card);
    // One comma per input, as in appendRow, with nothing after it.
    out.append(card::kAnalogInputs + card::kDigitalInputs, ',');
    out += '\n';
}

} // namespace inputs_csv
