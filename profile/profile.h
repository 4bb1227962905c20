#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "card/inputs.h"
#include "card/output_image.h"
#include "profile/channel.h"

// A bench profile: what is wired to each channel of a card, read from a TOML
// file (the format is in docs/profile.md). The tools beside the panel
// (quendrixctl, the Python module, the scope) take one profile each, made
// once when they start, and ask it:
//   - for a channel by its name or its own id (find), to turn a "valve=40"
//     or a column name into a channel;
//   - for the scaled values of an input report (values), for their lines,
//     columns and legends;
//   - for the raw count an output value sends (Channel::toRaw), which
//     refuses values beyond a limit before anything is written;
//   - for the safe state as an output image (safeImage).
// A Profile never changes once made, holds no file open and may be read from
// any thread at once. Without a file (Profile{}) every channel is unnamed,
// unlimited and unscaled (value = raw), so a tool behaves as without one.
//
// What a tool does on each error:
//   - load throws ProfileError: print its what() after the tool's name (or
//     raise it as the language's error) and stop before opening a card;
//   - find gives null for a word that is neither a name nor an id: a usage
//     error naming the word, nothing sent;
//   - Channel::toRaw throws OutputRefused: report its what() and send
//     nothing of that command (convert every value of a command before
//     writing any, so that one refused value sends none of them);
//   - card() differing from the card asked for is the tool's to judge: the
//     profile only reports it.
namespace profile {

// A profile refused: the file, the line (0 where there is none: a file that
// cannot be read) and what is wrong. what() is "FILE:LINE: REASON" (or
// "FILE: REASON"), one line, as compilers write it, ready for a tool to
// print after its own name. Thrown by load and parse only.
class ProfileError : public std::runtime_error {
public:
    ProfileError(std::string file, int line, std::string reason);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    int line_;
    std::string reason_;
};

// One input's value, as the tools show it.
struct InputValue {
    const Channel* channel = nullptr; // in the profile that made it
    unsigned raw = 0;
    double value = 0;  // analog: in the unit; digital: 0 or 1
    std::string text;  // analog: with the channel's decimals; digital: its state's text
};

class Profile {
public:
    // No file: every channel unnamed, raw = value, no limits, no card, and a
    // safe state of all outputs 0.
    Profile();

    // Reads and checks a profile file. Throws ProfileError naming the file
    // (as given) for a file that cannot be read, a TOML syntax error, and
    // every refusal listed in docs/profile.md; of several faults one is
    // reported, at its own line. Blocks on the file system only.
    static Profile load(const std::filesystem::path& file);
    // The same for a profile's text; fileName only names it in errors.
    static Profile parse(std::string_view text, const std::string& fileName);

    // The file it was read from ("" for Profile{}).
    const std::string& file() const { return file_; }
    // The card the profile says it is for, if it says so.
    std::optional<uint16_t> card() const { return card_; }

    // The channel with that name, or else with that own id (an1, in3, ser1,
    // motor2, o3); every channel has one, named or not. Null for neither.
    // The pointer lives as long as the profile.
    const Channel* find(std::string_view nameOrId) const;
    const Channel& channel(ChannelId id) const;
    // All 34 channels: an1..an8, in1..in10, ser1..ser4, motor1..motor4, o1..o8.
    std::span<const Channel> channels() const { return channels_; }

    // The values of the named inputs (an1..an8, then in1..in10), for a
    // decoded input report. Empty when the profile names no input.
    std::vector<InputValue> values(const card::Inputs& inputs) const;

    // The outputs the safe state sets, as the file gives them, in the order
    // ser1..4, motor1..4, o1..8 (each already converted and checked against
    // its limits when the profile was read).
    const std::vector<RawOutput>& safeState() const { return safeState_; }
    // The safe state as a whole output image: every output that safe_state
    // leaves out at raw 0 (Ser 0, motor 0, digital output off), bytes 10 to
    // 15 zero. Without a safe_state it is card::resetImage().
    card::OutputImage safeImage() const;

private:
    std::string file_;
    std::optional<uint16_t> card_;
    std::vector<Channel> channels_;
    std::vector<RawOutput> safeState_;

    friend class Reader;
};

} // namespace profile
