#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Brevanta card's reports as the virtual card sees them: its report
// descriptor, its input report built from input values, its output report
// taken apart, and the test patterns it plays. No device is needed here.

namespace vcard {

// Vendor-defined usage page, one application collection, no report IDs:
// a 10-byte input report and a 16-byte output report.
inline constexpr std::array<uint8_t, 27> kCardReportDescriptor = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,       // Usage (0x01)
    0xA1, 0x01,       // Collection (Application)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x0A,       //   Report Count (10)
    0x09, 0x02,       //   Usage (0x02)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x95, 0x10,       //   Report Count (16)
    0x09, 0x03,       //   Usage (0x03)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

inline constexpr size_t kInputReportSize = 10;  // data bytes, no ID byte
inline constexpr size_t kOutputImageSize = 16;  // bytes after the report ID

// What the card reports.
struct CardInputs {
    std::array<uint8_t, 8> analog{}; // An-1 .. An-8
    uint16_t digital = 0;            // bit n-1 is INn, IN1 .. IN10
};

// Bytes 0-7 the analog inputs, byte 8 IN1..IN8 (bit 0 = IN1), byte 9 bits
// 0 and 1 IN9 and IN10. Digital bits above IN10 are dropped.
std::array<uint8_t, kInputReportSize> encodeInputReport(const CardInputs& inputs);

// What the card is told to output.
struct CardOutputs {
    std::array<uint16_t, 4> ser{};  // Ser-1 .. Ser-4, 0 .. 1023
    std::array<uint8_t, 4> motor{}; // Motor1 .. Motor4
    uint8_t digital = 0;            // bit 0 = O1 .. bit 7 = O8
};

// Takes apart the 16-byte output image: bytes 0-3 the low 8 bits of
// 1023 - Ser-k, byte 4 their top two bits (Ser-1 in bits 7-6 down to Ser-4 in
// bits 1-0), bytes 5-8 the motors, byte 9 the digital outputs. Bytes missing
// from a short image count as 0.
CardOutputs decodeOutputImage(std::span<const uint8_t> image);

// An output report as uhid hands it over: the report-ID byte (0) first, then
// the image.
struct OutputReport {
    uint8_t reportId = 0;
    size_t imageBytes = 0; // how many image bytes the report carried
    CardOutputs outputs;
};
// Nothing for an empty report.
std::optional<OutputReport> decodeOutputReport(std::span<const uint8_t> report);

// One line for a received output report: the raw bytes in hex, then the
// decoded values, for example
// "00 FF FF ... 00 | ser=0,0,0,0 motor=0,0,0,0 dout=0x00".
std::string describeOutputReport(std::span<const uint8_t> report);

// Input patterns.
enum class Pattern { Ramp, Walk, Loopback, None };
std::optional<Pattern> parsePattern(std::string_view name);
const char* patternName(Pattern pattern);

// The inputs of the tick-th report of a pattern:
// Ramp: An-k = tick + 32*(k-1), modulo 256 (eight phase-shifted ramps),
//       digital inputs clear;
// Walk: one digital input set, IN1 at tick 0, IN2 at tick 1, ... IN10 at
//       tick 9, then IN1 again; analog inputs 0.
// Loopback and None play nothing of their own: all inputs 0.
CardInputs patternInputs(Pattern pattern, uint64_t tick);

// Loopback: the digital-output byte goes to IN1..IN8 and Ser-1 (10 bits) to
// An-1 as its top 8 bits (Ser-1 / 4); everything else 0.
CardInputs loopbackInputs(const CardOutputs& outputs);

// Bytes written as hex: pairs of hex digits, optionally separated by spaces,
// commas or colons, each group optionally with a 0x prefix ("10 20 0f",
// "10,20,0F", "0x10 0x20", "10200f"). A group of one digit is one byte.
// Nothing when the text holds anything else, an odd-length group longer than
// one digit, or no byte at all.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

// Bytes as upper-case hex pairs separated by spaces.
std::string hexString(std::span<const uint8_t> bytes);

} // namespace vcard
