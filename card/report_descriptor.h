#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The card's HID reports: a 10-byte input report and a 16-byte output
// report, no report IDs. On the wire, and as the HID layer hands them over,
// each carries a report-ID byte (0) in front.
namespace card {

inline constexpr size_t kInputDataBytes = 10;   // An-1..An-8, IN1..IN8, IN9..IN10
inline constexpr size_t kOutputImageBytes = 16; // the output image
inline constexpr size_t kInputReportLength = 1 + kInputDataBytes;
inline constexpr size_t kOutputReportLength = 1 + kOutputImageBytes;

// A vendor-defined device with one application collection and no report
// IDs: inputBytes bytes of input and outputBytes bytes of output, each byte a
// value from 0 to 255. The card is one (10 and 16); tests make others of the
// same shape that are not cards.
constexpr std::array<uint8_t, 27> vendorReportDescriptor(uint8_t inputBytes, uint8_t outputBytes)
{
    return {
        0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
        0x09, 0x01,        // Usage (0x01)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, inputBytes,  //   Report Count
        0x09, 0x02,        //   Usage (0x02)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x95, outputBytes, //   Report Count
        0x09, 0x03,        //   Usage (0x03)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
}

// The descriptor that virtual cards present.
inline constexpr auto kCardReportDescriptor = vendorReportDescriptor(kInputDataBytes, kOutputImageBytes);

} // namespace card
