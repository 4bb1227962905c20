#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The words of a command line split the way quendrixctl's commands and the
// scope take them, after the conventions of ip and git:
//   --name VALUE or --name=VALUE   an option that takes a value
//   --name                         a flag
//   --help, -h, --version          wherever they stand
//   anything else                  a positional, in the order given
//
// Any thread; no state. What a value means is the caller's to check.
struct CommandLine {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values; // option -> its value
    std::set<std::string> flags;
    bool help = false;
    bool version = false;
};

// Splits args from index first on. Refuses, with a one-line reason in error
// and nothing returned: an option that is neither in valueOptions nor in
// flagOptions ("unknown option --x", also for a flag given a value), a
// value option at the end without its value ("--count needs a value"), and
// a value option given twice ("--count given twice"). A flag given twice
// counts once.
std::optional<CommandLine> SplitCommandLine(const std::vector<std::string>& args, size_t first,
                                            const std::set<std::string>& valueOptions,
                                            const std::set<std::string>& flagOptions, std::string& error);
