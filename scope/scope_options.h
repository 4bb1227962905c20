#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scope/trigger.h"

// The scope's command line:
//   quendrix_scope [CARD] [--record FILE.csv] [--span SECONDS]
//                  [--trigger INPUT:EDGE[:LEVEL]] [--pre-trigger PERCENT]
//                  [--trigger-mode auto|normal|single] [--profile FILE.toml]
//                  [--help] [--version]
//   quendrix_scope --open FILE [--span SECONDS] [--trigger ...] [--profile FILE.toml]
struct ScopeOptions {
    std::optional<uint16_t> card;      // the card to show; the first one found when absent
    std::string recordPath;            // record from the start when not empty
    std::string openPath;              // show this recording instead of a card when not empty
    int spanSeconds = 10;              // one of kSpans
    // A bench profile to read before anything else (docs/profile.md): the
    // chart, its legend and its recordings then speak in its names and
    // units. None when empty.
    std::string profilePath;
    // Armed from the start when given; with recordPath, the recording takes
    // the triggered spans only.
    std::optional<TriggerSettings> trigger;
    bool help = false;
    bool version = false;
};

// The time spans the chart offers, in seconds: 10 s to 10 min.
inline constexpr int kSpans[] = {10, 30, 60, 120, 300, 600};

// The text of --help.
const char* ScopeHelp();

// "in3:rising", "an2:falling:100" (as --trigger takes them): the settings'
// channel, edge and level, the rest left as they are. False, with error set
// to the cause, when text is no such form.
bool ParseTriggerSpec(const std::string& text, TriggerSettings& settings, std::string& error);

// Reads args (without the program name). On a usage error returns nothing
// and sets error to a one-line message without the program name.
std::optional<ScopeOptions> ParseScopeOptions(const std::vector<std::string>& args, std::string& error);
