#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads a whole text as a signed 32-bit integer, the way every number in the
// program is read (card numbers, typed Ser values, motor bytes).
//
// Accepted: any number of leading spaces (the space character only), at most
// one sign, then either decimal digits whose value fits int32, or one of the
// prefixes $, x, X, 0x, 0X followed by one or more hex digits of either case
// whose value fits 32 bits. A hex value is a two's-complement bit pattern
// ($FFFFFFFF is -1) and is negated after a minus sign. Nothing may follow the
// digits. Empty text, a lone sign and a lone prefix fail.
//
// Never throws; returns nothing on failure. Each caller checks its own range.
std::optional<int32_t> parseInt32(std::string_view text);
