/*
 * Converts between the text ids of a card's channels, the raw counts the card uses and the values
 * a profile gives in its own units. An output value passes through Channel::toRaw, which throws
 * for whatever it refuses and otherwise returns a RawOutput that setRaw writes into the output
 * image. Input counts go the other way, through Channel::value and then Channel::display. The code
 * keeps no state beyond a constant prefix table, which serves both reading and writing ids.
 */
#include "profile/channel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "card/inputs.h"

namespace profile {

namespace {

struct KindName {
    ChannelKind kind;
    std::string_view prefix;
};
// "o" last, so that no longer prefix is mistaken for it.
constexpr KindName kKindNames[] = {
    {ChannelKind::AnalogInput, "an"}, {ChannelKind::DigitalInput, "in"}, {ChannelKind::Ser, "ser"},
    {ChannelKind::Motor, "motor"},    {ChannelKind::DigitalOutput, "o"},
};

std::string_view prefixOf(ChannelKind kind)
{
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.prefix;
    return {};
}

std::string withUnit(double value, const std::string& unit)
{
    return unit.empty() ? numberText(value) : numberText(value) + " " + unit;
}

} // namespace

std::optional<ChannelId> parseChannelId(std::string_view text)
{
    // The first matching prefix decides: a bad number after it ends the search instead of trying
    // the next row.
    for (const auto& k : kKindNames) {
        if (!text.starts_with(k.prefix)) continue;
        const std::string_view digits = text.substr(k.prefix.size());
        // Refusing a leading zero gives each channel a single spelling, and rejects "an0" as well.
        if (digits.empty() || digits.front() == '0') return std::nullopt;
        int number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The end check catches trailing text: "an1x" converts to 1 but stops at the x. A number
        // too large for int sets the error.
        if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
        // The lower bound matters because from_chars accepts a minus sign, so "an-1" gets this
        // far.
        if (number < 1 || number > channelCount(k.kind)) return std::nullopt;
        return ChannelId{k.kind, number};
    }
    return std::nullopt;
}

std::string channelIdText(ChannelId id)
{
    return std::string(prefixOf(id.kind)) + std::to_string(id.number);
}

bool isOutput(ChannelKind kind)
{
    return kind == ChannelKind::Ser || kind == ChannelKind::Motor || kind == ChannelKind::DigitalOutput;
}

int channelCount(ChannelKind kind)
{
    switch (kind) {
    case ChannelKind::AnalogInput: return static_cast<int>(card::kAnalogInputs);
    case ChannelKind::DigitalInput: return static_cast<int>(card::kDigitalInputs);
    case ChannelKind::Ser: return card::kSerChannels;
    case ChannelKind::Motor: return card::kMotors;
    case ChannelKind::DigitalOutput: return card::kDigitalOutputs;
    }
    return 0;
}

unsigned rawMax(ChannelKind kind)
{
    switch (kind) {
    case ChannelKind::AnalogInput: return 255;
    case ChannelKind::Ser: return card::kSerMax;
    case ChannelKind::Motor: return 255;
    case ChannelKind::DigitalInput:
    case ChannelKind::DigitalOutput: return 1;
    }
    return 0;
}

double Scale::value(double raw) const
{
    // With points (0, 0) and (1023, 100), raw 512 gives 512 * 100 / 1023, about 50.05. The two raw
    // points must differ, or this divides by zero.
    return value0 + (raw - raw0) * (value1 - value0) / (raw1 - raw0);
}

double Scale::raw(double value) const
{
    return raw0 + (value - value0) * (raw1 - raw0) / (value1 - value0);
}

std::string numberText(double number)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

std::string Channel::label() const
{
    return name.empty() ? channelIdText(id) : name;
}

std::string Channel::description() const
{
    return name.empty() ? channelIdText(id) : name + " (" + channelIdText(id) + ")";
}

double Channel::value(unsigned raw) const
{
    // Digital channels bypass the scale, and any nonzero count reads as 1.
    if (id.kind == ChannelKind::DigitalInput || id.kind == ChannelKind::DigitalOutput) return raw != 0 ? 1 : 0;
    return scale.value(raw);
}

std::string Channel::display(double value) const
{
    // Such a number has 309 digits before the point; with sign and point that leaves 89 characters
    // for decimals.
    char buffer[400]; // room for the largest double written out in full
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    // A value that rounds to zero reads as zero, whichever side it came from.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

const std::string& Channel::state(bool set) const
{
    return states[set ? 1 : 0];
}

RawOutput Channel::toRaw(double value) const
{
    if (!isOutput(id.kind)) throw OutputRefused(description() + ": an input takes no value");
    // This has to precede the limit checks: NaN compares false with both limits and would slip
    // past them.
    if (!std::isfinite(value)) throw OutputRefused(description() + ": " + numberText(value) + " is not a number");
    if (id.kind == ChannelKind::DigitalOutput) {
        if (value != 0 && value != 1)
            throw OutputRefused(description() + ": takes 0 or 1 (off or on), not " + numberText(value));
        // The value is exactly 0 or 1 here, so the cast loses nothing.
        return {id, static_cast<unsigned>(value), value};
    }
    if (limits) {
        if (value < limits->low)
            throw OutputRefused(description() + ": " + withUnit(value, unit) + " is below the low limit " +
                                withUnit(limits->low, unit));
        if (value > limits->high)
            throw OutputRefused(description() + ": " + withUnit(value, unit) + " is above the high limit " +
                                withUnit(limits->high, unit));
    }
    const double exact = scale.raw(value);
    // Halves go up: on a scale of 0..255 to 0..100, the value 50 is exactly 127.5 and becomes 128.
    double raw = std::floor(exact + 0.5);
    if (limits) {
        // A step's value may miss a limit by rounding error alone: allow a
        // billionth of a step.
        const double tolerance = 1e-9 * std::abs((scale.value1 - scale.value0) / (scale.raw1 - scale.raw0));
        const auto inside = [&](double r) {
            const double v = scale.value(r);
            return v >= limits->low - tolerance && v <= limits->high + tolerance;
        };
        // Example: raw 0..10 stands for 0..100 and the high limit is 78. The value 77 is 7.7,
        // rounds to 8 and would mean 80, so 7 (70) is taken instead.
        if (!inside(raw)) {
            // The value is inside, so the limit lies between it and this
            // step: the step on the value's other side is inside unless the
            // limits are narrower than a step.
            raw = raw > exact ? raw - 1 : raw + 1;
            // With limits 72 to 78 on that same scale, both 8 (80) and 7 (70) fail, and the value
            // is refused.
            if (!inside(raw))
                throw OutputRefused(description() + ": no raw step lies within the limits " +
                                    withUnit(limits->low, unit) + " to " + withUnit(limits->high, unit));
        }
    }
    // The range is tested after rounding, so a motor accepts an exact 255.4 as 255 but refuses
    // 255.5. It also keeps the cast below defined, since a negative or oversized double has no
    // valid unsigned conversion.
    if (raw < 0 || raw > rawMax(id.kind))
        throw OutputRefused(description() + ": " + withUnit(value, unit) + " needs raw " + numberText(raw) +
                            ", outside the raw range 0.." + std::to_string(rawMax(id.kind)));
    return {id, static_cast<unsigned>(raw), scale.value(raw)};
}

void setRaw(card::OutputImage& image, const RawOutput& output)
{
    switch (output.id.kind) {
    case ChannelKind::Ser: image.setSer(output.id.number, output.raw); break;
    // The cast would wrap a count above 255; toRaw's range check rules that out.
    case ChannelKind::Motor: image.setMotor(output.id.number, static_cast<uint8_t>(output.raw)); break;
    case ChannelKind::DigitalOutput: {
        // Channel numbers start at 1 and bits at 0: output 3 is 1 << 2, or 4. The other seven
        // outputs are read back from the image and kept.
        const auto bit = static_cast<uint8_t>(1u << (output.id.number - 1));
        image.setDigitalOutputs(static_cast<uint8_t>(output.raw != 0 ? image.digitalOutputs() | bit
                                                                      : image.digitalOutputs() & ~bit));
        break;
    }
    case ChannelKind::AnalogInput:
    case ChannelKind::DigitalInput: break;
    }
}

bool validName(std::string_view name)
{
    // The letters that would break a "name=value" argument, a CSV column or
    // a JSON key written as they are.
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters; the cast lets UTF-8 names through.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F || c == '=' || c == ',' || c == '"';
    });
}

} // namespace profile
