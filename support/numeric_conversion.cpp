/*
 * The text is read in one pass from left to right: spaces, sign, prefix, then digits in the base
 * the prefix chose. Both bases accumulate in 64 bits and compare with their limit after each
 * digit, so long input is refused before the sum can wrap.
 */
#include "support/numeric_conversion.h"

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<int32_t> parseInt32(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (i == text.size()) return std::nullopt; // empty, lone sign or lone prefix

    if (hex) {
        uint64_t pattern = 0;
        for (; i < text.size(); ++i) {
            const int digit = hexDigitValue(text[i]);
            if (digit < 0) return std::nullopt;
            pattern = pattern * 16 + static_cast<uint64_t>(digit);
            // The value is limited, not the digit count: $00000000FF is 255, while $100000000
            // fails.
            if (pattern > 0xFFFFFFFFu) return std::nullopt;
        }
        // The 32 bits are a two's-complement pattern; negation wraps the same way.
        uint32_t bits = static_cast<uint32_t>(pattern);
        // Unsigned arithmetic keeps this defined: -$FFFFFFFF gives 1, and -$80000000 stays
        // -2147483648.
        if (negative) bits = 0u - bits;
        return static_cast<int32_t>(bits);
    }

    // Decimal: accumulate the magnitude and check it against the signed range.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    // Negated in 64 bits because the magnitude of -2147483648 does not fit int32_t.
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(value);
}
