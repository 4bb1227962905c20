#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "card/output_image.h"

// One channel of a card as a bench profile describes it: its name, its unit
// and the linear scale between the raw counts that travel and the values the
// bench means. Pure and Qt-free, like card/, which it leans on for the
// channel counts and the output image; it never touches a byte offset.
//
// Everything here is called on any thread; a Channel is a value and never
// changes after the profile that holds it is made.
namespace profile {

// The five kinds of channel a card has. Each is numbered from 1, as the panel
// labels them: An-1..An-8, IN1..IN10, Ser-1..Ser-4, Motor1..Motor4, O1..O8.
enum class ChannelKind { AnalogInput, DigitalInput, Ser, Motor, DigitalOutput };

// A channel's own id, which a profile, a command line or a script may always
// use in place of its name: an1..an8, in1..in10, ser1..ser4, motor1..motor4,
// o1..o8 (lower case, no leading zeros).
struct ChannelId {
    ChannelKind kind = ChannelKind::AnalogInput;
    int number = 1;
    friend bool operator==(const ChannelId&, const ChannelId&) = default;
};

// The id that text spells, or none ("An1", "an01", "an9" and "ser" are none).
std::optional<ChannelId> parseChannelId(std::string_view text);
// "an1", "in10", "ser4", "motor2", "o3".
std::string channelIdText(ChannelId id);

bool isOutput(ChannelKind kind);
// How many channels of the kind a card has (8, 10, 4, 4, 8).
int channelCount(ChannelKind kind);
// The highest raw count of the kind; the lowest is always 0. 255 for the
// analog inputs and motors, 1023 for Ser, 1 for the digital channels.
unsigned rawMax(ChannelKind kind);

// The straight line through two points (raw0, value0) and (raw1, value1).
// Either direction may fall (a value that goes down as raw goes up). A Scale
// that a profile holds always inverts: its raw points differ and so do its
// values (the parser refuses any other).
struct Scale {
    double raw0 = 0, raw1 = 1, value0 = 0, value1 = 1;

    // The value a raw count stands for, on the line and beyond its points.
    double value(double raw) const;
    // The exact, unrounded raw count for a value.
    double raw(double value) const;
};

struct Limits {
    double low = 0, high = 0; // in the channel's unit, low <= high, both allowed
};

// What an output conversion sends: the raw count that goes out, and the value
// it stands for, which differs from the one asked for by at most half a raw
// step (or a whole step where half a step would cross a limit).
struct RawOutput {
    ChannelId id;
    unsigned raw = 0;
    double value = 0;
};

// A value that an output refuses: above or below a limit, a raw count outside
// the raw range, or (digital outputs) neither 0 nor 1. what() is one line
// that names the channel and the limit or range, for example
//   valve (ser1): 90 % is above the high limit 80 %
// Nothing has been written when it is thrown.
class OutputRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Channel {
    ChannelId id;
    // Empty when the profile gives none; never another channel's id.
    std::string name;
    std::string unit;
    // Analog inputs, Ser and motors; for the digital channels always 0..1 to
    // 0..1. A channel that the profile leaves out has raw = value.
    Scale scale{0, 1, 0, 1};
    // Analog inputs: the decimals a value is shown with.
    int decimals = 0;
    // Digital inputs: what 0 and 1 mean ("0" and "1" unless told).
    std::array<std::string, 2> states{"0", "1"};
    // Ser and motors: the values allowed, in the unit; none when not limited
    // (the raw range still bounds the value).
    std::optional<Limits> limits;
    // The line of the profile that describes the channel, 0 when none does.
    int line = 0;

    // The name, or the id when the channel has no name.
    std::string label() const;
    // "valve (ser1)" for a named channel, "ser1" for another; how refusals
    // name it.
    std::string description() const;

    // Inputs. The value a raw count stands for (analog inputs: through the
    // scale; digital inputs: 0 or 1).
    double value(unsigned raw) const;
    // A value as shown: fixed with the channel's decimals, a '.' whatever the
    // locale, no unit, never "-0.00".
    std::string display(double value) const;
    // Digital inputs: the state's text for an input that is set or not.
    const std::string& state(bool set) const;

    // Outputs. The raw count to send for a value in the unit. The limits are
    // checked first, on the value as given; then the value goes to the
    // nearest raw step (a half step to the higher count), and where that
    // step's value lies beyond a limit, to the neighbouring step inside it.
    // Throws OutputRefused for a value beyond a limit, one whose rounded raw
    // count lies outside 0..rawMax (nothing is clamped), one not finite, a
    // digital output's value that is neither 0 nor 1, and an input.
    RawOutput toRaw(double value) const;
};

// Whether a profile may call a channel so: not empty, no space or control
// character, no '=', ',' or '"' (the readers of name=value words, CSV
// headers and JSON keys take it as it stands). Being another channel's id
// is the profile's to refuse.
bool validName(std::string_view name);

// A number as refusals and displays write it when no decimals are given: the
// shortest text that reads back as the same double ("80", "0.5", "1e+20").
std::string numberText(double number);

// Sets one output of an image to a raw count from toRaw, and nothing else:
// Ser-n through the image's own sending rule, motor n, bit n-1 of the digital
// outputs. An input's id changes nothing.
void setRaw(card::OutputImage& image, const RawOutput& output);

} // namespace profile
