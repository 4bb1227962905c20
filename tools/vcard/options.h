#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card/ids.h"
#include "card/patterns.h"
#include "card/report_descriptor.h"

// vcard's command line and stdin lines, checked before anything is done with
// them: vcard runs as root, so every value is held to its range and every
// mistake gets one line saying what is allowed.

namespace vcard {

inline constexpr double kMaxRate = 1000;      // input reports per second
inline constexpr double kMinRate = 0.1;       // below this (but above 0) a period would be absurd
inline constexpr double kMaxSeconds = 1e7;    // about 115 days
inline constexpr size_t kMaxCommandLine = 256; // characters of one stdin line, newline excluded
inline constexpr size_t kMaxUdcName = 64;
inline constexpr double kMinSpeed = 0.01; // --replay at a hundredth of the recorded pace, at the slowest
inline constexpr double kMaxSpeed = 1000; // above this, 0 (as fast as the card takes them) says it better

struct Options {
    uint16_t vendor = card::kVendorId;
    uint16_t product = card::kProductIds[0];
    double rate = 20.0; // input reports per second; 0: none of the pattern
    card::Pattern pattern = card::Pattern::Ramp;
    std::vector<std::vector<uint8_t>> sends; // each exactly card::kInputDataBytes bytes
    std::optional<double> seconds;
    std::string logPath;
    bool usb = false;
    // Remove the card and quit when stdin ends: given a pipe by the program
    // that starts it, vcard then ends with that program however it ends
    // (the kernel closes the pipe even after SIGKILL).
    bool quitOnEof = false;
    std::string udc; // with usb: the device controller to use; empty: the first free one
    // --replay: the recording to play back in place of a pattern; empty: none.
    // With it, pattern is None and rate 0, as neither may be given.
    std::string replayPath;
    double speed = 1.0; // with replayPath: 0 (as fast as the card takes them) or kMinSpeed to kMaxSpeed
};

struct ParsedOptions {
    std::optional<Options> options; // nothing on a mistake or for --help
    bool help = false;
    std::string error; // one line, without the "vcard: " prefix
};

// args are the arguments after the program name. Options take their value as
// the next argument or after "=" ("--rate 5", "--rate=5"); --usb and
// --quit-on-eof take none.
// --speed needs --replay, and --replay refuses --pattern and --rate.
ParsedOptions parseOptions(std::span<const std::string> args);

// One input report as given to --send or the "s" command: exactly the
// report's 10 data bytes as hex (see parseHexBytes). Nothing with error
// filled otherwise.
std::optional<std::vector<uint8_t>> parseInputReportText(std::string_view text, std::string& error);

// Splits stdin text into command lines of at most kMaxCommandLine characters.
// A longer line is dropped whole, up to its newline, and counted in
// tooLong; the text of an unfinished line stays in pending.
class LineSplitter {
public:
    // Appends text and returns the lines it completed.
    std::vector<std::string> feed(std::string_view text);
    size_t tooLong() const { return tooLong_; }

private:
    std::string pending_;
    bool discarding_ = false;
    size_t tooLong_ = 0;
};

} // namespace vcard
