#include "scope/scope_options.h"

#include <algorithm>
#include <iterator>

#include "support/numeric_conversion.h"

const char* ScopeHelp()
{
    return R"(Usage: quendrix_scope [CARD] [--record FILE.csv] [--span SECONDS]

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
                    wall marks the card's unplugging, which ends the
                    recording
  --span SECONDS    the time span shown: 10, 30, 60, 120, 300 or 600
  --help            this text
  --version         the version

Ctrl+C and SIGTERM close it as its window's close button does: a recording
is written out and closed.

Exit codes: 0 done, 1 the recording file cannot be created, 2 usage.
)";
}

std::optional<ScopeOptions> ParseScopeOptions(const std::vector<std::string>& args, std::string& error)
{
    ScopeOptions options;
    bool haveRecord = false, haveSpan = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        std::string option = arg, value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                option = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
            if (option != "--record" && option != "--span") {
                error = "unknown option " + arg;
                return std::nullopt;
            }
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = option + " needs a value";
                    return std::nullopt;
                }
                value = args[++i];
            }
            bool& seen = option == "--record" ? haveRecord : haveSpan;
            if (seen) {
                error = option + " given twice";
                return std::nullopt;
            }
            seen = true;
            if (option == "--record") {
                if (value.empty()) {
                    error = "--record needs a file name";
                    return std::nullopt;
                }
                options.recordPath = value;
            } else {
                const auto seconds = parseInt32(value);
                if (!seconds || std::find(std::begin(kSpans), std::end(kSpans), *seconds) == std::end(kSpans)) {
                    error = "--span " + value + " is not one of 10, 30, 60, 120, 300, 600";
                    return std::nullopt;
                }
                options.spanSeconds = *seconds;
            }
            continue;
        }
        if (options.card) {
            error = "unexpected argument " + arg;
            return std::nullopt;
        }
        const auto number = parseInt32(arg);
        if (!number) {
            error = "card '" + arg + "' is not a number";
            return std::nullopt;
        }
        if (*number < 0 || *number > 65535) {
            error = "card " + arg + " is out of range 0..65535";
            return std::nullopt;
        }
        options.card = static_cast<uint16_t>(*number);
    }
    return options;
}
