#pragma once

#include <string>
#include <vector>

#include "profile/profile.h"
#include "scope/input_sample.h"

// How the scope writes its 18 channels (0..7 An-1..An-8, 8..17 IN1..IN10)
// and their values, for the legend, the readouts, the value axis and the
// saved picture. A channel that the bench profile describes (its file has a
// table for it) is written in the profile's terms: its name, its value in
// its unit with its decimals, its state's text. Every other channel, and
// every channel without a profile (Profile{}), is written as the scope
// always has: "An-1", "IN3", raw counts.
//
// A value, never changes after it is made; any thread.
class ChannelTexts {
public:
    ChannelTexts() = default;
    explicit ChannelTexts(profile::Profile profile);

    const profile::Profile& profile() const { return profile_; }
    // The profile says something of the channel (a name, a unit, a scale,
    // states).
    bool described(int channel) const;
    const profile::Channel& channel(int channel) const;

    // "An-1", "IN3": the scope's own name of the channel, profile or not.
    static std::string id(int channel);
    // The profile's name, else the id: "supply", "An-2".
    std::string name(int channel) const;
    // The name with the unit, as the legend heads its row: "supply (V)",
    // "door", "An-2".
    std::string label(int channel) const;
    // "V"; empty for a digital input, a channel without a unit, and every
    // channel the profile does not describe.
    std::string unit(int channel) const;

    // A raw count as the legend shows it: "3.14" (in the unit, which the
    // row's label gives), "closed" (a digital input's state), "17" (raw).
    std::string value(int channel, int raw) const;
    // The same with the unit after it, as the mouse's readout gives it:
    // "3.14 V".
    std::string valueWithUnit(int channel, int raw) const;
    // B's value less A's: "+0.50", "−0.50" (U+2212), "0.00" in the unit;
    // "+1", "−1", "0" for a digital input and a raw channel.
    std::string difference(int channel, int rawA, int rawB) const;
    // The lowest and highest value a span's raw counts stand for: in the
    // unit, the two swapped where the scale falls; a digital input's state
    // texts.
    std::string minimum(int channel, int rawMin, int rawMax) const;
    std::string maximum(int channel, int rawMin, int rawMax) const;
    // The mean of a span: for an analog input of the mean raw count, with
    // one decimal more than its values; for a digital input the share of
    // reports with it on, to two decimals.
    std::string mean(int channel, double meanRaw) const;
    // The texts a legend cell of the channel can hold at its widest, for
    // sizing it: its values at both ends of the raw range, their difference
    // with a sign, its mean; a digital input's states.
    std::vector<std::string> widestTexts(int channel) const;

private:
    profile::Profile profile_;
};

// A mark of the value axis: where (a raw count, not necessarily whole) and
// what it reads.
struct AxisTick {
    double raw = 0;
    std::string text;
};

// The marks of the value axis for analog input `channel` in its unit: about
// five values on a 1-2-5 scale within what raw 0..255 stands for, each at
// the raw count it stands for (from bottom to top in raw, so they fall where
// the scale does). For a channel the profile does not describe, raw 0, 64,
// 128, 192 and 255.
std::vector<AxisTick> ValueAxisTicks(const ChannelTexts& texts, int channel);
// The raw marks, 0 to 255, of an axis in raw counts.
std::vector<AxisTick> RawAxisTicks();
