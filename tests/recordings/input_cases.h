#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "card/inputs.h"

// Inputs for the recording formats' tests.

inline card::Inputs inputsOf(std::array<uint8_t, 8> analog, uint16_t digital)
{
    card::Inputs inputs;
    inputs.analog = analog;
    inputs.digital = digital;
    return inputs;
}

// Every analog byte value and every digital input, each on and off somewhere.
inline std::vector<card::Inputs> everyValue()
{
    std::vector<card::Inputs> all;
    for (unsigned v = 0; v < 256; ++v) {
        card::Inputs inputs;
        for (size_t i = 0; i < 8; ++i) inputs.analog[i] = static_cast<uint8_t>((v + i * 37) & 0xFF);
        inputs.digital = static_cast<uint16_t>((v * 67) & 0x3FF);
        all.push_back(inputs);
    }
    return all;
}
