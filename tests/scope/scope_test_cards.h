#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "card/inputs.h"
#include "hid/simulated/simulated_bus.h"

// The cards of the scope's tests on the simulated bus.

// A card whose driver key ends in its number, as the panel's card numbers
// are read.
inline SimulatedDeviceConfig ScopeTestCard(int number, uint16_t productId = 0x12)
{
    SimulatedDeviceConfig config;
    config.productId = productId;
    char key[64];
    std::snprintf(key, sizeof key, "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\%04d", number);
    config.driverKey = key;
    return config;
}

// An input report as the HID layer reads it: report ID 0, then the card's
// data bytes for these inputs.
inline std::vector<uint8_t> ScopeTestReport(std::array<uint8_t, 8> analog, uint16_t digital = 0)
{
    card::Inputs inputs;
    inputs.analog = analog;
    inputs.digital = digital;
    const auto data = card::encodeInputReport(inputs);
    std::vector<uint8_t> report(1 + data.size(), 0);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}
