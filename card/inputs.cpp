/*
 * Converts between the data bytes of an input report, taken without its report ID, and an Inputs
 * value, in both directions.
 */
#include "card/inputs.h"

namespace card {

namespace {
constexpr size_t kDigitalLowByte = 8;  // IN1..IN8
constexpr size_t kDigitalHighByte = 9; // IN9, IN10
} // namespace

Inputs decodeInputReport(std::span<const uint8_t> data)
{
    const auto byte = [&](size_t i) -> int { return i < data.size() ? data[i] : 0; };
    Inputs inputs;
    for (size_t i = 0; i < kAnalogInputs; ++i) inputs.analog[i] = static_cast<uint8_t>(byte(i));
    inputs.digital = static_cast<uint16_t>(digitalInputNumber(byte(kDigitalLowByte), byte(kDigitalHighByte)));
    return inputs;
}

std::array<uint8_t, kInputDataBytes> encodeInputReport(const Inputs& inputs)
{
    std::array<uint8_t, kInputDataBytes> data{};
    for (size_t i = 0; i < kAnalogInputs; ++i) data[i] = inputs.analog[i];
    // With digital at 0x2A5, byte 8 gets 0xA5 and byte 9 gets 2, which decode back to 2 * 256 +
    // 165 = 677.
    data[kDigitalLowByte] = static_cast<uint8_t>(inputs.digital & 0xFF);
    data[kDigitalHighByte] = static_cast<uint8_t>((inputs.digital >> 8) & 0x03);
    return data;
}

} // namespace card
