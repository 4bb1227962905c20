/*
 * Turns report bytes into log text, and typed hex text back into bytes. describeOutputReport
 * prints the raw bytes through hexString, then appends the values that card::parseOutputReport
 * decoded from them. parseHexBytes works the other way: it cuts the text at separators, checks a
 * group's digits and only then appends its bytes, so it can read back the pairs that hexString
 * writes. The functions share no state.
 */
#include "tools/vcard/report_text.h"

#include "card/output_image.h"

#include <cstdio>

namespace vcard {

std::string describeOutputReport(std::span<const uint8_t> report)
{
    std::string line = hexString(report);
    const auto received = card::parseOutputReport(report);
    if (!received) return "(empty)";
    const card::OutputImage& o = received->image;
    char text[160];
    std::snprintf(text, sizeof text, " | ser=%u,%u,%u,%u motor=%u,%u,%u,%u dout=0x%02X", o.ser(1), o.ser(2),
                  o.ser(3), o.ser(4), o.motor(1), o.motor(2), o.motor(3), o.motor(4), o.digitalOutputs());
    line += text;
    if (received->reportId != 0) line += " id=" + std::to_string(received->reportId);
    if (received->imageBytes < card::kOutputImageBytes) line += " short=" + std::to_string(received->imageBytes);
    return line;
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
        // The length test leaves a bare "0x" whole, so its x fails the digit check below. "0x1"
        // loses its prefix and becomes the single byte 01.
        if (group.size() > 2 && group[0] == '0' && (group[1] == 'x' || group[1] == 'X')) group.remove_prefix(2);
        if (group.empty()) return std::nullopt;
        for (char c : group)
            if (hexValue(c) < 0) return std::nullopt;
        if (group.size() == 1) {
            bytes.push_back(static_cast<uint8_t>(hexValue(group[0])));
            continue;
        }
        // "102" is refused because it could mean 10 2 as well as 1 02.
        if (group.size() % 2 != 0) return std::nullopt;
        // The first digit of a pair is the high half: "2f" gives 2 * 16 + 15 = 47.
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
