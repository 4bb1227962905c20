#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The scope's command line:
//   quendrix_scope [CARD] [--record FILE.csv] [--span SECONDS] [--help] [--version]
struct ScopeOptions {
    std::optional<uint16_t> card;      // the card to show; the first one found when absent
    std::string recordPath;            // record from the start when not empty
    int spanSeconds = 10;              // one of kSpans
    bool help = false;
    bool version = false;
};

// The time spans the chart offers, in seconds: 10 s to 10 min.
inline constexpr int kSpans[] = {10, 30, 60, 120, 300, 600};

// The text of --help.
const char* ScopeHelp();

// Reads args (without the program name). On a usage error returns nothing
// and sets error to a one-line message without the program name.
std::optional<ScopeOptions> ParseScopeOptions(const std::vector<std::string>& args, std::string& error);
