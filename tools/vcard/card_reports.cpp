#include "tools/vcard/card_reports.h"

#include <cstdio>

namespace vcard {

std::array<uint8_t, kInputReportSize> encodeInputReport(const CardInputs& inputs)
{
    std::array<uint8_t, kInputReportSize> report{};
    for (size_t i = 0; i < inputs.analog.size(); ++i) report[i] = inputs.analog[i];
    report[8] = static_cast<uint8_t>(inputs.digital & 0xFF);
    report[9] = static_cast<uint8_t>((inputs.digital >> 8) & 0x03);
    return report;
}

CardOutputs decodeOutputImage(std::span<const uint8_t> image)
{
    const auto byte = [&](size_t i) -> unsigned { return i < image.size() ? image[i] : 0; };
    CardOutputs outputs;
    for (size_t k = 0; k < 4; ++k) {
        // Ser-1's top bits sit in bits 7-6 of byte 4, Ser-4's in bits 1-0.
        const unsigned high = (byte(4) >> (6 - 2 * k)) & 0x3;
        const unsigned encoded = (high << 8) | byte(k);
        outputs.ser[k] = static_cast<uint16_t>(1023 - encoded);
        outputs.motor[k] = static_cast<uint8_t>(byte(5 + k));
    }
    outputs.digital = static_cast<uint8_t>(byte(9));
    return outputs;
}

std::optional<OutputReport> decodeOutputReport(std::span<const uint8_t> report)
{
    if (report.empty()) return std::nullopt;
    OutputReport decoded;
    decoded.reportId = report[0];
    const auto image = report.subspan(1);
    decoded.imageBytes = image.size();
    decoded.outputs = decodeOutputImage(image);
    return decoded;
}

std::string describeOutputReport(std::span<const uint8_t> report)
{
    std::string line = hexString(report);
    const auto decoded = decodeOutputReport(report);
    if (!decoded) return "(empty)";
    const auto& o = decoded->outputs;
    char text[160];
    std::snprintf(text, sizeof text, " | ser=%u,%u,%u,%u motor=%u,%u,%u,%u dout=0x%02X", o.ser[0], o.ser[1],
                  o.ser[2], o.ser[3], o.motor[0], o.motor[1], o.motor[2], o.motor[3], o.digital);
    line += text;
    if (decoded->reportId != 0) line += " id=" + std::to_string(decoded->reportId);
    if (decoded->imageBytes < kOutputImageSize) line += " short=" + std::to_string(decoded->imageBytes);
    return line;
}

std::optional<Pattern> parsePattern(std::string_view name)
{
    if (name == "ramp") return Pattern::Ramp;
    if (name == "walk") return Pattern::Walk;
    if (name == "loopback") return Pattern::Loopback;
    if (name == "none") return Pattern::None;
    return std::nullopt;
}

const char* patternName(Pattern pattern)
{
    switch (pattern) {
    case Pattern::Ramp: return "ramp";
    case Pattern::Walk: return "walk";
    case Pattern::Loopback: return "loopback";
    case Pattern::None: return "none";
    }
    return "?";
}

CardInputs patternInputs(Pattern pattern, uint64_t tick)
{
    CardInputs inputs;
    switch (pattern) {
    case Pattern::Ramp:
        for (size_t k = 0; k < inputs.analog.size(); ++k)
            inputs.analog[k] = static_cast<uint8_t>((tick + 32 * k) & 0xFF);
        break;
    case Pattern::Walk: inputs.digital = static_cast<uint16_t>(1u << (tick % 10)); break;
    case Pattern::Loopback:
    case Pattern::None: break;
    }
    return inputs;
}

CardInputs loopbackInputs(const CardOutputs& outputs)
{
    CardInputs inputs;
    inputs.analog[0] = static_cast<uint8_t>(outputs.ser[0] >> 2);
    inputs.digital = outputs.digital;
    return inputs;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ':'; }

} // namespace

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    while (pos < text.size()) {
        if (isSeparator(text[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        std::string_view group = text.substr(pos, end - pos);
        pos = end;
        if (group.size() > 2 && group[0] == '0' && (group[1] == 'x' || group[1] == 'X')) group.remove_prefix(2);
        if (group.empty()) return std::nullopt;
        for (char c : group)
            if (hexValue(c) < 0) return std::nullopt;
        if (group.size() == 1) {
            bytes.push_back(static_cast<uint8_t>(hexValue(group[0])));
            continue;
        }
        if (group.size() % 2 != 0) return std::nullopt;
        for (size_t i = 0; i < group.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(hexValue(group[i]) * 16 + hexValue(group[i + 1])));
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

std::string hexString(std::span<const uint8_t> bytes)
{
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        if (!text.empty()) text += ' ';
        text += pair;
    }
    return text;
}

} // namespace vcard
