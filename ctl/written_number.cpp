#include "ctl/written_number.h"

#include "support/numeric_conversion.h"

std::optional<int64_t> parseWrittenNumber(std::string_view text)
{
    const auto converted = parseInt32(text);
    if (!converted) return std::nullopt;

    // The text is known to be well formed: spaces, a sign, a prefix, digits.
    size_t i = text.find_first_not_of(' ');
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    unsigned base = 10;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        base = 16;
        ++i;
    } else if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // At most eight hex or ten decimal digits (the conversion checked that
    // they fit 32 bits), so the magnitude fits 64 bits.
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        magnitude = magnitude * base + digit;
    }
    return negative ? -magnitude : magnitude;
}
