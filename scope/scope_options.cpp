/*
 * Turns the command line into the scope's options, or into a one-line message saying what is wrong
 * with it. The arguments are first split into option values and positionals; each value is then
 * checked on its own, and the rules between options come last, once everything given is known. The
 * first fault found ends the parse with an empty result. The trigger's text has its own parser,
 * which fills part of a settings object that the other trigger options complete.
 */
#include "scope/scope_options.h"

#include <algorithm>
#include <iterator>

#include "support/command_line.h"
#include "support/numeric_conversion.h"

// The raw string is printed as typed, line breaks and indentation included. Its ranges, defaults
// and span list are written out by hand, so a change to the checks below has to be made here too.
const char* ScopeHelp()
{
    return R"(Usage: quendrix_scope [CARD] [--record FILE.csv] [--span SECONDS]
                      [--trigger INPUT:EDGE[:LEVEL]] [--pre-trigger PERCENT]
                      [--trigger-mode auto|normal|single] [--profile FILE]
       quendrix_scope --open FILE [--span SECONDS] [--trigger ...] [--profile FILE]

A strip chart of a Brevanta card's inputs: the analog inputs An-1 to An-8
as traces (0 to 255) and the digital inputs IN1 to IN10 as lanes below
them, live, over the last 10 seconds to 10 minutes. It only reads the
card: it runs beside the test panel and quendrixctl, and sends nothing.

  CARD              the card to show (its number, as the panel lists it);
                    without it, the first card found
  --record FILE     record every input report of the card to FILE from the
                    start, as CSV:
                      t,card,an1,...,an8,in1,...,in10,wall
                    t is seconds since the recording started, wall the same
                    instant in Unix seconds; a row with only t, card and
                    wall marks the card's unplugging, and the next one its
                    return: the recording goes on
  --open FILE       show a recording instead of a card: a CSV file of the
                    scope or quendrixctl read --csv, or the JSON lines of
                    quendrixctl read --json; no card is opened
  --span SECONDS    the time span shown: 10, 30, 60, 120, 300 or 600
  --trigger INPUT:EDGE[:LEVEL]
                    start with the trigger armed: INPUT is in1..in10 or
                    an1..an8, EDGE rising or falling; an analog input
                    crosses LEVEL (1..255, default 128: rising is from
                    below LEVEL to LEVEL or above). With --record, the
                    recording holds the triggered spans only
  --pre-trigger PERCENT
                    the share of the span before the event, 0..100
                    (default 50)
  --trigger-mode MODE
                    auto, normal (the default) or single; single freezes
                    the chart at the first event, and a recording of it
                    ends once its span is written
  --profile FILE    a bench profile (TOML, see docs/profile.md): the legend,
                    the readouts and the value axis give the channels'
                    names, values in their units and state texts (An-1
                    as supply at 3.14 V, IN1 as door: closed), and a
                    recording or a saved CSV has the named inputs'
                    columns after the raw ones. A profile with a fault is
                    refused (exit code 2) before a card is opened; one
                    made for another card is used, with a warning
  --help            this text
  --version         the version

Ctrl+C and SIGTERM close it as its window's close button does: a recording
is written out and closed.

Exit codes: 0 done, 1 the recording file cannot be created or the file to
open cannot be read, 2 usage (a refused profile included).
)";
}

// Settings are written only after every check has passed, so a refused text leaves them as they
// were. Only channel, edge and level are set; mode and pre-trigger share are left alone. For
// example "AN2:Falling:100" gives channel 1, a falling edge and level 100.
bool ParseTriggerSpec(const std::string& text, TriggerSettings& settings, std::string& error)
{
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::vector<std::string> parts;
    // Empty parts are kept, so "in3:" splits into "in3" and "" and is refused for its edge, not
    // for its form. After a trailing colon, from equals the length, which substr still accepts.
    for (size_t from = 0;;) {
        const size_t colon = lower.find(':', from);
        parts.push_back(lower.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) {
        error = "--trigger " + text + " is not INPUT:EDGE[:LEVEL] (for example in3:rising or an2:falling:100)";
        return false;
    }
    const std::string& input = parts[0];
    const bool analog = input.rfind("an", 0) == 0, digital = input.rfind("in", 0) == 0;
    // A missing or unreadable number becomes 0, which the range check below refuses along with
    // numbers that are too high: "in", "inx" and "in11" get the same message.
    const int number = input.size() > 2 ? parseInt32(input.substr(2)).value_or(0) : 0;
    const int count = analog ? kAnalogChannels : kDigitalChannels;
    if (!(analog || digital) || number < 1 || number > count) {
        error = "--trigger " + text + ": no input " + parts[0] + " (in1..in10, an1..an8)";
        return false;
    }
    if (parts[1] != "rising" && parts[1] != "falling") {
        error = "--trigger " + text + ": the edge is rising or falling";
        return false;
    }
    int level = 128;
    if (parts.size() == 3) {
        const auto value = parseInt32(parts[2]);
        // Tested before the value itself, so "in3:rising:x" is told that a digital input takes no
        // level, not that x is out of range.
        if (digital) {
            error = "--trigger " + text + ": a digital input takes no level";
            return false;
        }
        if (!value || *value < 1 || *value > 255) {
            error = "--trigger " + text + ": the level is 1..255";
            return false;
        }
        level = *value;
    }
    // Inputs count from 1 and channels from 0, with the digital inputs after the eight analog
    // ones: an2 is 0 + 2 - 1 = 1, in3 is 8 + 3 - 1 = 10.
    settings.channel = (analog ? 0 : kAnalogChannels) + number - 1;
    settings.edge = parts[1] == "rising" ? TriggerEdge::Rising : TriggerEdge::Falling;
    settings.level = level;
    return true;
}

std::optional<ScopeOptions> ParseScopeOptions(const std::vector<std::string>& args, std::string& error)
{
    const auto line =
        SplitCommandLine(args, 0, {"--record", "--span", "--trigger", "--pre-trigger", "--trigger-mode", "--open", "--profile"}, {}, error);
    if (!line) return std::nullopt;
    ScopeOptions options;
    options.help = line->help;
    options.version = line->version;
    // Null means the option was not given, which differs from one given with an empty value. The
    // pointer leads into line's values and holds only as long as line does.
    const auto given = [&](const char* option) -> const std::string* {
        const auto found = line->values.find(option);
        return found == line->values.end() ? nullptr : &found->second;
    };
    if (const auto* value = given("--record")) {
        if (value->empty()) {
            error = "--record needs a file name";
            return std::nullopt;
        }
        options.recordPath = *value;
    }
    if (const auto* value = given("--open")) {
        if (value->empty()) {
            error = "--open needs a file name";
            return std::nullopt;
        }
        options.openPath = *value;
    }
    if (const auto* value = given("--profile")) {
        if (value->empty()) {
            error = "--profile needs a file name";
            return std::nullopt;
        }
        options.profilePath = *value;
    }
    if (const auto* value = given("--span")) {
        const auto seconds = parseInt32(*value);
        // Only the listed spans pass: 45 is refused, not rounded to a neighbour.
        if (!seconds || std::find(std::begin(kSpans), std::end(kSpans), *seconds) == std::end(kSpans)) {
            error = "--span " + *value + " is not one of 10, 30, 60, 120, 300, 600";
            return std::nullopt;
        }
        options.spanSeconds = *seconds;
    }
    // Gathered apart from the options, so that options.trigger stays empty unless --trigger itself
    // was given. The three options set different fields, so their order on the command line makes
    // no difference.
    TriggerSettings trigger;
    const bool haveTrigger = given("--trigger") != nullptr;
    const bool haveTriggerDetail = given("--pre-trigger") || given("--trigger-mode");
    if (const auto* value = given("--trigger"))
        if (!ParseTriggerSpec(*value, trigger, error)) return std::nullopt;
    if (const auto* value = given("--pre-trigger")) {
        const auto percent = parseInt32(*value);
        if (!percent || *percent < 0 || *percent > 100) {
            error = "--pre-trigger " + *value + " is not a percentage 0..100";
            return std::nullopt;
        }
        trigger.preTriggerPercent = *percent;
    }
    if (const auto* value = given("--trigger-mode")) {
        if (*value == "auto") trigger.mode = TriggerMode::Auto;
        else if (*value == "normal") trigger.mode = TriggerMode::Normal;
        else if (*value == "single") trigger.mode = TriggerMode::Single;
        else {
            error = "--trigger-mode " + *value + " is not one of auto, normal, single";
            return std::nullopt;
        }
    }
    // At most one positional is accepted. The test is whether a card has been set, not its number,
    // so "0 5" is refused at the 5.
    for (const std::string& arg : line->positionals) {
        if (options.card) {
            error = "unexpected argument " + arg;
            return std::nullopt;
        }
        const auto number = parseInt32(arg);
        if (!number) {
            error = "card '" + arg + "' is not a number";
            return std::nullopt;
        }
        // Checked before the cast to 16 bits, which would turn 65536 into card 0.
        if (*number < 0 || *number > 65535) {
            error = "card " + arg + " is out of range 0..65535";
            return std::nullopt;
        }
        options.card = static_cast<uint16_t>(*number);
    }
    // These two only refine a trigger; without this check they would be dropped silently.
    if (haveTriggerDetail && !haveTrigger) {
        error = "--pre-trigger and --trigger-mode need --trigger";
        return std::nullopt;
    }
    // A card number of 0 conflicts too, as the optional is tested for being set. --profile, --span
    // and the trigger options may go with --open.
    if (!options.openPath.empty() && (options.card || !options.recordPath.empty())) {
        error = "--open shows a file, not a card: it takes neither CARD nor --record";
        return std::nullopt;
    }
    if (haveTrigger) options.trigger = trigger;
    return options;
}
