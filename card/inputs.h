#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "card/report_descriptor.h"

// The card's input report: data bytes 0 to 7 are the analog inputs An-1 to
// An-8 (0 to 255), byte 8 holds IN1 to IN8 (bit 0 is IN1), byte 9 IN9 in
// bit 0 and IN10 in bit 1; its bits 2 to 7 carry nothing. Data bytes after
// the tenth carry nothing either.
namespace card {

inline constexpr size_t kAnalogInputs = 8;
inline constexpr size_t kDigitalInputs = 10;

struct Inputs {
    std::array<uint8_t, kAnalogInputs> analog{}; // An-1 .. An-8
    uint16_t digital = 0;                         // bit n-1 is INn: the digital-input number
};

// The digital-input number from data bytes 8 and 9: (byte 9 and 3) * 256 +
// byte 8, 0 to 1023, bit n-1 is INn. Takes the slots as the card record keeps
// them (whole bytes, widened).
constexpr int digitalInputNumber(int byte8, int byte9)
{
    return (byte9 & 3) * 256 + (byte8 & 0xFF);
}

// Whether input INn (1 to 10) is set in a digital-input number.
constexpr bool digitalInput(int digitalNumber, int n)
{
    return ((digitalNumber >> (n - 1)) & 1) != 0;
}

// The data bytes (no report ID) taken apart; bytes the report lacks count as 0.
Inputs decodeInputReport(std::span<const uint8_t> data);

// The data bytes a card sends for these inputs. Digital bits above IN10 are
// dropped.
std::array<uint8_t, kInputDataBytes> encodeInputReport(const Inputs& inputs);

} // namespace card
