#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "card/inputs.h"
#include "session/input_report.h"

// One input report of a card as the scope keeps it: when it came, the eight
// analog inputs and the ten digital inputs.
//
// The chart and the recorder treat the inputs as 18 channels: 0..7 are the
// analog inputs An-1..An-8 (0..255), 8..17 the digital inputs IN1..IN10
// (0 or 1).
inline constexpr int kAnalogChannels = static_cast<int>(card::kAnalogInputs);
inline constexpr int kDigitalChannels = static_cast<int>(card::kDigitalInputs);
inline constexpr int kChannels = kAnalogChannels + kDigitalChannels;

struct InputSample {
    int64_t timeUs = 0;               // microseconds on the scope's clock
    int64_t wallUs = 0;               // the same instant in microseconds of Unix time (the recording's wall)
    std::array<uint8_t, kAnalogChannels> analog{};
    uint16_t digital = 0;             // bit n-1 is INn
    bool afterBreak = false;          // the card was away (or never there) just before this report

    // Channel 0..17 as above.
    int channel(int index) const
    {
        return index < kAnalogChannels ? analog[static_cast<size_t>(index)] : (digital >> (index - kAnalogChannels)) & 1;
    }
};

// The inputs of one input report as the card session decoded them, at
// timeUs on the scope's clock, and the session's wall-clock stamp; afterBreak
// is left to the caller.
InputSample SampleOf(const InputReport& report, int64_t timeUs);
