/*
 * Computes what a virtual card reports from a tick and the last output image, keeping no state
 * between calls. patternInputs does the dispatch: Ramp and Walk use the tick alone, Loopback the
 * image alone, Demo both. parsePattern and patternName are inverse tables, so a new pattern needs
 * an entry in each.
 */
#include "card/patterns.h"

namespace card {

std::optional<Pattern> parsePattern(std::string_view name)
{
    if (name == "ramp") return Pattern::Ramp;
    if (name == "walk") return Pattern::Walk;
    if (name == "loopback") return Pattern::Loopback;
    if (name == "demo") return Pattern::Demo;
    if (name == "none") return Pattern::None;
    return std::nullopt;
}

const char* patternName(Pattern pattern)
{
    switch (pattern) {
    case Pattern::Ramp: return "ramp";
    case Pattern::Walk: return "walk";
    case Pattern::Loopback: return "loopback";
    case Pattern::Demo: return "demo";
    case Pattern::None: return "none";
    }
    return "?";
}

Inputs patternInputs(Pattern pattern, uint64_t tick, const OutputImage& received)
{
    Inputs inputs;
    switch (pattern) {
    case Pattern::Ramp:
        // Each ramp wraps on its own: at tick 240, k = 1 gives 272 & 0xFF = 16.
        for (size_t k = 0; k < inputs.analog.size(); ++k)
            inputs.analog[k] = static_cast<uint8_t>((tick + 32 * k) & 0xFF);
        break;
    // Tick 12 leaves remainder 2 and sets bit 2, which is IN3.
    case Pattern::Walk: inputs.digital = static_cast<uint16_t>(1u << (tick % kDigitalInputs)); break;
    case Pattern::Loopback: return loopbackInputs(received);
    case Pattern::Demo: return demoInputs(tick, received.digitalOutputs());
    case Pattern::None: break;
    }
    return inputs;
}

bool patternShowsOutputs(Pattern pattern)
{
    return pattern == Pattern::Loopback || pattern == Pattern::Demo;
}

Inputs loopbackInputs(const OutputImage& image)
{
    Inputs inputs;
    inputs.analog[0] = static_cast<uint8_t>(image.ser(1) >> 2);
    inputs.digital = image.digitalOutputs();
    return inputs;
}

Inputs demoInputs(uint64_t step, uint8_t digitalOutputs)
{
    Inputs inputs;
    for (unsigned channel = 0; channel < kAnalogInputs; ++channel) {
        // A triangle wave of period 510: position 300 lies on the way down and gives 210.
        const uint64_t position = (step * (channel + 1) + 32 * channel) % 510;
        inputs.analog[channel] = static_cast<uint8_t>(position <= 255 ? position : 510 - position);
    }
    // These are bits 8 and 9, clear of the eight output bits.
    const uint16_t in9or10 = (step / 10) % 2 == 0 ? 0x100 : 0x200;
    inputs.digital = static_cast<uint16_t>(digitalOutputs | in9or10);
    return inputs;
}

} // namespace card
