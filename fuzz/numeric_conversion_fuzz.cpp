// Differential fuzzing of the numeric conversion against a separately written
// reference: same accept/reject and the same value for every input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/numeric_conversion.h"

namespace {

// Reference: split the text into its parts first, then judge each part.
std::optional<int32_t> reference(std::string_view text)
{
    std::string s(text);
    size_t pos = s.find_first_not_of(' ');
    // Empty text and text of nothing but spaces are refused.
    if (pos == std::string::npos) return std::nullopt;
    s = s.substr(pos);

    bool negative = false;
    // At most one sign is taken, and it stands before the prefix: -$10 is -16, while $-10 fails at
    // the digit check.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s = s.substr(1);
    }
    std::string digits;
    int base = 10;
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) {
        base = 16;
        digits = s.substr(2);
    } else if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        base = 16;
        digits = s.substr(1);
    } else {
        digits = s;
    }
    // A bare sign or prefix, such as "-" or "0x", ends here.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        const bool ok = base == 10 ? (c >= '0' && c <= '9')
                                   : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!ok) return std::nullopt;
    }
    // Strip leading zeros so the length tells the size.
    size_t first = digits.find_first_not_of('0');
    std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    if (base == 16) {
        // Eight significant hex digits fill 32 bits; 0x00000000FF still passes, as 255.
        if (significant.size() > 8) return std::nullopt;
        const unsigned long long pattern = std::strtoull(significant.c_str(), nullptr, 16);
        // Hex is read as a bit pattern, so 0xFFFFFFFF is -1 and -0xFFFFFFFF is 1. Negating in 64
        // bits keeps -0x80000000 free of signed overflow; it wraps back to INT32_MIN.
        const long long value = static_cast<int32_t>(static_cast<uint32_t>(pattern));
        return static_cast<int32_t>(static_cast<uint32_t>(negative ? -value : value));
    }
    // Ten digits always fit a long long, so the range check below sees the true value.
    if (significant.size() > 10) return std::nullopt;
    const long long magnitude = std::strtoll(significant.c_str(), nullptr, 10);
    // The sign goes on before the range check, so -2147483648 is accepted and 2147483648 refused.
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto got = parseInt32(text);
    const auto want = reference(text);
    // The optionals differ when just one side refuses the text as well as when the values differ.
    if (got != want) {
        // The input has no terminating zero, so the precision bounds what is printed.
        std::fprintf(stderr, "mismatch for \"%.*s\": got %s%d, reference %s%d\n", static_cast<int>(size),
                     reinterpret_cast<const char*>(data), got ? "" : "fail ", got.value_or(0),
                     want ? "" : "fail ", want.value_or(0));
        std::abort();
    }
    return 0;
}
