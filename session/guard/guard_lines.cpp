/*
 * Turns a safe state into one line of decimal words and back, so that outputs within range come
 * out of ParseSafeStateLine as they went into SafeStateLine.
 */
#include "session/guard/guard_lines.h"

#include <sstream>

#include "card/output_image.h"

std::string SafeStateLine(const std::optional<CardOutputs>& state)
{
    if (!state) return "none";
    std::string line = "safe";
    for (const auto value : state->ser) line += " " + std::to_string(value);
    for (const auto value : state->motor) line += " " + std::to_string(value);
    line += " " + std::to_string(state->dout);
    return line;
}

bool ParseSafeStateLine(const std::string& line, std::optional<CardOutputs>& state)
{
    if (line == "none") {
        state.reset();
        return true;
    }
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "safe") return false;
    long long values[9];
    for (auto& value : values) {
        // At most four characters, all digits, so stoll cannot throw or give a negative: "0255" is
        // read as 255, while "00255" and "-1" are refused.
        if (!(words >> word) || word.empty() || word.size() > 4 || word.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoll(word);
    }
    if (words >> word) return false;
    CardOutputs outputs;
    for (size_t i = 0; i < 4; ++i) {
        if (values[i] > card::kSerMax || values[4 + i] > 255) return false;
        outputs.ser[i] = static_cast<uint16_t>(values[i]);
        outputs.motor[i] = static_cast<uint8_t>(values[4 + i]);
    }
    if (values[8] > 255) return false;
    outputs.dout = static_cast<uint8_t>(values[8]);
    // Set only once the whole line has passed, so a refused line leaves the caller's earlier state
    // in force.
    state = outputs;
    return true;
}
