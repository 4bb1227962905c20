#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The virtual card's reports as text: the line it logs for each output
// report it receives, and the hex bytes it takes for input reports.

namespace vcard {

// One line for a received output report: the raw bytes in hex, then the
// decoded values, for example
// "00 FF FF ... 00 | ser=0,0,0,0 motor=0,0,0,0 dout=0x00".
// A report ID other than 0 adds " id=N", an image shorter than 16 bytes
// " short=N"; an empty report is "(empty)".
std::string describeOutputReport(std::span<const uint8_t> report);

// Bytes written as hex: pairs of hex digits, optionally separated by spaces,
// commas or colons, each group optionally with a 0x prefix ("10 20 0f",
// "10,20,0F", "0x10 0x20", "10200f"). A group of one digit is one byte.
// Nothing when the text holds anything else, an odd-length group longer than
// one digit, or no byte at all.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

// Bytes as upper-case hex pairs separated by spaces.
std::string hexString(std::span<const uint8_t> bytes);

} // namespace vcard
