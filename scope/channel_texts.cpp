/*
 * Writes channel names, raw counts and statistics as text, and works out the marks of the value
 * axis. A scope channel number is turned into a profile channel in one place; the formatters then
 * choose between the profile's terms and plain counts by whether the channel is described and
 * whether it is digital. For a described analog input, differences and extremes are taken after
 * scaling, so they also come out right on a scale that falls as the raw count rises.
 */
#include "scope/channel_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

const char* const kMinus = "\u2212";

profile::ChannelId IdOf(int channel)
{
    // Profile numbers start at 1 within each kind: channel 0 is analog input 1, and channel
    // kAnalogChannels is digital input 1.
    return channel < kAnalogChannels ? profile::ChannelId{profile::ChannelKind::AnalogInput, channel + 1}
                                     : profile::ChannelId{profile::ChannelKind::DigitalInput, channel - kAnalogChannels + 1};
}

bool Digital(int channel)
{
    return channel >= kAnalogChannels;
}

std::string Fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, which leaves room for a sign, the point
    // and the few decimals asked for here. to_chars ignores the locale, so the decimal mark is a
    // point, as the zero test in ValueAxisTicks expects.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// A difference as the legend has always written one: "+5", "−5", "0".
std::string Signed(const std::string& magnitude, double difference)
{
    // Only the sign of difference is used; magnitude must come without one.
    if (difference > 0) return "+" + magnitude;
    if (difference < 0) return kMinus + magnitude;
    return magnitude;
}

} // namespace

ChannelTexts::ChannelTexts(profile::Profile profile) : profile_(std::move(profile)) {}

const profile::Channel& ChannelTexts::channel(int channel) const
{
    return profile_.channel(IdOf(channel));
}

bool ChannelTexts::described(int channel) const
{
    return this->channel(channel).line > 0;
}

std::string ChannelTexts::id(int channel)
{
    return Digital(channel) ? "IN" + std::to_string(channel - kAnalogChannels + 1) : "An-" + std::to_string(channel + 1);
}

std::string ChannelTexts::name(int channel) const
{
    const profile::Channel& c = this->channel(channel);
    return c.name.empty() ? id(channel) : c.name;
}

std::string ChannelTexts::label(int channel) const
{
    const std::string unit = this->unit(channel);
    return unit.empty() ? name(channel) : name(channel) + " (" + unit + ")";
}

std::string ChannelTexts::unit(int channel) const
{
    return described(channel) && !Digital(channel) ? this->channel(channel).unit : std::string();
}

std::string ChannelTexts::value(int channel, int raw) const
{
    if (!described(channel)) return std::to_string(raw);
    const profile::Channel& c = this->channel(channel);
    if (Digital(channel)) return c.state(raw != 0);
    return c.display(c.value(static_cast<unsigned>(raw)));
}

std::string ChannelTexts::valueWithUnit(int channel, int raw) const
{
    const std::string unit = this->unit(channel);
    return unit.empty() ? value(channel, raw) : value(channel, raw) + " " + unit;
}

std::string ChannelTexts::difference(int channel, int rawA, int rawB) const
{
    if (!described(channel) || Digital(channel)) {
        const int d = rawB - rawA;
        return Signed(std::to_string(std::abs(d)), d);
    }
    const profile::Channel& c = this->channel(channel);
    const double d = c.value(static_cast<unsigned>(rawB)) - c.value(static_cast<unsigned>(rawA));
    // The sign of what is written: a difference that rounds to zero has none.
    const std::string magnitude = c.display(std::abs(d));
    // "0.00" has no character but zeros and the point, so Signed is given 0 and adds no sign;
    // "0.50" has a 5 and keeps the sign of d.
    return Signed(magnitude, magnitude.find_first_not_of("0.") == std::string::npos ? 0 : d);
}

std::string ChannelTexts::minimum(int channel, int rawMin, int rawMax) const
{
    if (!described(channel) || Digital(channel)) return value(channel, rawMin);
    const profile::Channel& c = this->channel(channel);
    // Both ends are scaled before they are compared. If raw counts 2 and 6 stood for 8 and 4 on a
    // falling scale, the minimum would be 4, which comes from rawMax.
    return c.display(std::min(c.value(static_cast<unsigned>(rawMin)), c.value(static_cast<unsigned>(rawMax))));
}

std::string ChannelTexts::maximum(int channel, int rawMin, int rawMax) const
{
    if (!described(channel) || Digital(channel)) return value(channel, rawMax);
    const profile::Channel& c = this->channel(channel);
    return c.display(std::max(c.value(static_cast<unsigned>(rawMin)), c.value(static_cast<unsigned>(rawMax))));
}

std::string ChannelTexts::mean(int channel, double meanRaw) const
{
    // The raw values are 0 or 1, so their mean is the share that is on: 3 of 4 gives 0.75.
    if (Digital(channel)) return Fixed(meanRaw, 2);
    if (!described(channel)) return Fixed(meanRaw, 1);
    // A copy, so the extra decimal does not reach the stored profile.
    profile::Channel c = this->channel(channel);
    c.decimals = std::min(c.decimals + 1, 9);
    // The scale is given the mean itself, since the cast to unsigned used for single counts would
    // drop its fraction.
    return c.display(c.scale.value(meanRaw));
}

std::vector<std::string> ChannelTexts::widestTexts(int channel) const
{
    // A share from 0 to 1 has four characters at two decimals, so 0.5 stands for them all.
    if (Digital(channel)) return {value(channel, 0), value(channel, 1), difference(channel, 1, 0), mean(channel, 0.5)};
    const int top = 255;
    // The full-range difference is taken both ways, so the plus and the minus sign are both
    // measured.
    return {value(channel, 0),         value(channel, top),     difference(channel, top, 0),
            difference(channel, 0, top), mean(channel, 0),        mean(channel, top)};
}

std::vector<AxisTick> RawAxisTicks()
{
    std::vector<AxisTick> ticks;
    for (int raw : {0, 64, 128, 192, 255}) ticks.push_back({static_cast<double>(raw), std::to_string(raw)});
    return ticks;
}

std::vector<AxisTick> ValueAxisTicks(const ChannelTexts& texts, int channel)
{
    // The range tests come first, so described is never asked about a number that is not an analog
    // input's.
    if (channel < 0 || channel >= kAnalogChannels || !texts.described(channel)) return RawAxisTicks();
    const profile::Scale& scale = texts.channel(channel).scale;
    const double a = scale.value(0), b = scale.value(255);
    const double low = std::min(a, b), high = std::max(a, b);
    // The largest 1-2-5 step that still gives at least four marks (and so
    // fewer than ten).
    const double range = high - low;
    // The power of ten at or below range. The logarithm needs a range above zero, so raw 0 and 255
    // must stand for different values.
    const double decade = std::pow(10.0, std::floor(std::log10(range)));
    double step = decade / 10;
    // Tried from the largest down. For a range of 15 the decade is 10: steps 50, 20, 10 and 5 give
    // ratios of 3 or less, and 2 gives 7.5, so the step is 2 and the marks from 0 run to 14.
    for (const double candidate : {5 * decade, 2 * decade, decade, decade / 2, decade / 5}) {
        if (range / candidate >= 4) {
            step = candidate;
            break;
        }
    }
    // Steps of 0.2 and 0.5 need one decimal, and a step of 2 needs none. The 1e-9 keeps a step of
    // 0.1 at one decimal if its logarithm comes out a hair off.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    std::vector<AxisTick> ticks;
    // Each mark is a whole multiple of step, not a running sum, so rounding errors do not build
    // up. The small margins keep a mark at either end that rounding has put just outside.
    for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1) {
        const double value = k * step;
        std::string text = Fixed(value, decimals);
        // When low is 0, ceil(-1e-9) gives negative zero, which Fixed writes as "-0"; the sign is
        // removed from a text that reads zero.
        if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
        ticks.push_back({scale.raw(value), text});
    }
    // On a falling scale rising values have falling raw counts, so the marks are put back in raw
    // order.
    std::sort(ticks.begin(), ticks.end(), [](const AxisTick& x, const AxisTick& y) { return x.raw < y.raw; });
    return ticks;
}
