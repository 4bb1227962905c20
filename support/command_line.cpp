/*
 * Walks the words once from left to right and sorts each into a CommandLine; the first one that
 * breaks a rule ends the walk with error set.
 */
#include "support/command_line.h"

std::optional<CommandLine> SplitCommandLine(const std::vector<std::string>& args, size_t first,
                                            const std::set<std::string>& valueOptions,
                                            const std::set<std::string>& flagOptions, std::string& error)
{
    CommandLine line;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            continue;
        }
        if (arg == "--version") {
            line.version = true;
            continue;
        }
        // Words with a single dash, such as -5, land here too, except -h.
        if (arg.rfind("--", 0) != 0) {
            line.positionals.push_back(arg);
            continue;
        }
        std::string option = arg;
        std::optional<std::string> value;
        // Only the first = splits: --name=a=b gives a=b, and --name= gives an empty value, which
        // counts as given.
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (flagOptions.count(option) && !value) {
            line.flags.insert(option);
            continue;
        }
        if (!valueOptions.count(option)) {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                error = option + " needs a value";
                return std::nullopt;
            }
            // Takes the next word whatever it looks like and steps past it, so --name --help
            // stores --help as the value and leaves help unset.
            value = args[++i];
        }
        if (line.values.count(option)) {
            error = option + " given twice";
            return std::nullopt;
        }
        line.values[option] = *value;
    }
    return line;
}
