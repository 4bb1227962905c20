/*
 * Checks the card's report descriptor and the two text conversions of vcard: output reports
 * written as log lines, and typed hex turned into bytes. Each conversion is compared with a table
 * of exact results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "card/report_descriptor.h"
#include "hid/linux/report_descriptor.h"
#include "tools/vcard/report_text.h"

namespace {

using namespace vcard;
using Bytes = std::vector<uint8_t>;

// The virtual card must look to the backend exactly like the real one.
TEST(CardReportDescriptor, GivesTheCardsLengths)
{
    const auto s = summarizeReportDescriptor(card::kCardReportDescriptor);
    EXPECT_TRUE(s.wellFormed);
    EXPECT_FALSE(s.usesReportIds);
    EXPECT_EQ(s.inputReportByteLength, card::kInputReportLength);
    EXPECT_EQ(s.outputReportByteLength, card::kOutputReportLength);
    EXPECT_EQ(s.featureReportByteLength, 0);
}

// The log line is read by test scripts: its form is fixed.
TEST(ReportText, DescribeOutputReport)
{
    struct Case {
        Bytes report;
        const char* line;
    };
    // Ser values are stored inverted, the low eight bits in bytes 1 to 4 and the top two bits of
    // all four in byte 5, Ser-1 highest. C7 inverts to 00 11 10 00, so Ser-2 is 3 * 256 + 255 =
    // 1023 and Ser-3 is 2 * 256 + 0 = 512. Bytes missing from a short report count as 0, which
    // inverts to 1023; short=2 leaves out the ID byte.
    const Case cases[] = {
        {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 | ser=0,0,0,0 motor=0,0,0,0 dout=0x00"},
        {{0x00, 0xFF, 0x00, 0xFF, 0xFE, 0xC7, 0x01, 0x02, 0x03, 0xFF, 0x81, 0, 0, 0, 0, 0, 0},
         "00 FF 00 FF FE C7 01 02 03 FF 81 00 00 00 00 00 00 | ser=0,1023,512,1 motor=1,2,3,255 dout=0x81"},
        {{0x00, 0xFF, 0xFF}, "00 FF FF | ser=768,768,1023,1023 motor=0,0,0,0 dout=0x00 short=2"},
        {{0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "05 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 | ser=0,0,0,0 motor=0,0,0,0 dout=0x00 id=5"},
        {{}, "(empty)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeOutputReport(c.report), c.line);
}

TEST(ReportText, ParseHexBytes)
{
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    // A lone digit is a byte when separated, but "123" is refused, as an unseparated run must
    // split into pairs.
    const Case cases[] = {
        {"10 20 0f", Bytes{0x10, 0x20, 0x0F}},
        {"10,20,0F", Bytes{0x10, 0x20, 0x0F}},
        {"10:20:0f", Bytes{0x10, 0x20, 0x0F}},
        {"0x10 0X20", Bytes{0x10, 0x20}},
        {"10200f", Bytes{0x10, 0x20, 0x0F}},
        {"  a\tb  ", Bytes{0x0A, 0x0B}},
        {"10 20 30 40 50 60 70 80 0F 02", Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x02}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1g", std::nullopt},
        {"123", std::nullopt},
        {"0x", std::nullopt},
        {"10;20", std::nullopt},
        {"0x0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHexBytes(c.text), c.bytes) << '"' << c.text << '"';
}

} // namespace
