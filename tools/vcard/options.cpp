#include "tools/vcard/options.h"

#include "tools/vcard/report_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vcard {

namespace {

std::optional<long> parseId(const std::string& text)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < 0 || value > 0xFFFF) return std::nullopt;
    return value;
}

// A plain decimal number: digits with at most one point, no sign, exponent,
// hex or "inf"; strtod would take all of those.
std::optional<double> parseDecimal(const std::string& text)
{
    if (text.empty() || text.size() > 32) return std::nullopt;
    int points = 0, digits = 0;
    for (char c : text) {
        if (c == '.') ++points;
        else if (c >= '0' && c <= '9') ++digits;
        else return std::nullopt;
    }
    if (points > 1 || digits == 0) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool validUdcName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxUdcName || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

const char* const kWithValue[] = {"--product", "--vendor", "--rate", "--pattern", "--send",
                                  "--seconds", "--log",    "--udc",  "--replay",  "--speed"};

bool takesValue(const std::string& name)
{
    for (const char* known : kWithValue)
        if (name == known) return true;
    return false;
}

} // namespace

std::optional<std::vector<uint8_t>> parseInputReportText(std::string_view text, std::string& error)
{
    auto bytes = parseHexBytes(text);
    if (!bytes) {
        error = "not hex bytes: the report's 10 data bytes, e.g. \"10 20 30 40 50 60 70 80 0F 02\"";
        return std::nullopt;
    }
    if (bytes->size() != card::kInputDataBytes) {
        error = "the report has 10 data bytes, not " + std::to_string(bytes->size());
        return std::nullopt;
    }
    return bytes;
}

ParsedOptions parseOptions(std::span<const std::string> args)
{
    ParsedOptions result;
    Options options;
    bool patternGiven = false, speedGiven = false;
    auto fail = [&](std::string error) {
        result.error = std::move(error);
        return result;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        if (name == "-h" || name == "--help") {
            result.help = true;
            return result;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--usb" || name == "--quit-on-eof") {
            if (inlineValue) return fail(name + " takes no value");
            (name == "--usb" ? options.usb : options.quitOnEof) = true;
            continue;
        }
        if (!takesValue(name)) return fail("unknown option " + name + " (see --help)");
        std::string value;
        if (inlineValue) value = *inlineValue;
        else if (i + 1 < args.size()) value = args[++i];
        else return fail(name + " needs a value");

        if (name == "--product" || name == "--vendor") {
            const auto id = parseId(value);
            if (!id) return fail(name + ": \"" + value + "\" is not an ID from 0 to 0xFFFF (decimal, or hex with 0x)");
            (name == "--product" ? options.product : options.vendor) = static_cast<uint16_t>(*id);
        } else if (name == "--rate") {
            const auto rate = parseDecimal(value);
            if (!rate || (*rate != 0 && (*rate < kMinRate || *rate > kMaxRate)))
                return fail("--rate: \"" + value + "\" is not 0 (no pattern reports) or 0.1 to 1000 reports a second");
            options.rate = *rate;
            patternGiven = true;
        } else if (name == "--pattern") {
            const auto pattern = card::parsePattern(value);
            if (!pattern) return fail("--pattern: \"" + value + "\" is not ramp, walk, loopback, demo or none");
            options.pattern = *pattern;
            patternGiven = true;
        } else if (name == "--send") {
            std::string error;
            auto bytes = parseInputReportText(value, error);
            if (!bytes) return fail("--send: " + error);
            options.sends.push_back(std::move(*bytes));
        } else if (name == "--seconds") {
            const auto seconds = parseDecimal(value);
            if (!seconds || *seconds > kMaxSeconds)
                return fail("--seconds: \"" + value + "\" is not a number of seconds from 0 to 10000000");
            options.seconds = *seconds;
        } else if (name == "--log") {
            if (value.empty()) return fail("--log needs a file name");
            options.logPath = value;
        } else if (name == "--udc") {
            if (!validUdcName(value))
                return fail("--udc: \"" + value + "\" is not a device controller name (as listed in /sys/class/udc)");
            options.udc = value;
        } else if (name == "--replay") {
            if (value.empty()) return fail("--replay needs a file name");
            options.replayPath = value;
        } else if (name == "--speed") {
            const auto speed = parseDecimal(value);
            if (!speed || (*speed != 0 && (*speed < kMinSpeed || *speed > kMaxSpeed)))
                return fail("--speed: \"" + value +
                            "\" is not 0 (as fast as the card takes them) or 0.01 to 1000 times the recorded pace");
            options.speed = *speed;
            speedGiven = true;
        }
    }
    if (!options.udc.empty() && !options.usb) return fail("--udc needs --usb");
    if (speedGiven && options.replayPath.empty()) return fail("--speed needs --replay");
    if (!options.replayPath.empty()) {
        if (patternGiven) return fail("--replay plays the recording in place of a pattern: leave out --pattern and --rate");
        options.pattern = card::Pattern::None;
        options.rate = 0;
    }
    result.options = std::move(options);
    return result;
}

std::vector<std::string> LineSplitter::feed(std::string_view text)
{
    std::vector<std::string> lines;
    for (char c : text) {
        if (c == '\n') {
            if (!discarding_) lines.push_back(std::move(pending_));
            pending_.clear();
            discarding_ = false;
            continue;
        }
        if (discarding_) continue;
        if (pending_.size() == kMaxCommandLine) {
            pending_.clear();
            discarding_ = true;
            ++tooLong_;
            continue;
        }
        pending_ += c;
    }
    return lines;
}

} // namespace vcard
