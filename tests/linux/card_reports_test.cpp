/*
 * Checks the conversions between the card's raw report bytes and the structs the tools work with,
 * plus the text forms around them. Most tests are tables: a row holds an input and the exact bytes
 * or text expected, and a loop runs the conversion on each row. Input reports are built from
 * CardInputs, taken from a row, a pattern tick or looped-back CardOutputs, and encodeInputReport
 * turns them into bytes. Output reports go the other way, from a bare image or a report with its
 * ID byte in front to CardOutputs, or to a log line. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hid/linux/report_descriptor.h"
#include "tools/vcard/card_reports.h"

namespace {

using namespace vcard;
using Bytes = std::vector<uint8_t>;

// The virtual card must look to the backend exactly like the real one.
TEST(CardReports, DescriptorGivesTheCardsLengths)
{
    const auto s = summarizeReportDescriptor(kCardReportDescriptor);
    EXPECT_TRUE(s.wellFormed);
    EXPECT_FALSE(s.usesReportIds);
    // Lengths count one byte for the report ID although the descriptor declares no IDs, hence the
    // 1 + here and for output. A report type that does not exist gives 0, not 1.
    EXPECT_EQ(s.inputReportByteLength, 1 + kInputReportSize);
    EXPECT_EQ(s.outputReportByteLength, 1 + kOutputImageSize);
    EXPECT_EQ(s.featureReportByteLength, 0);
}

TEST(CardReports, EncodeInputReport)
{
    struct Case {
        const char* name;
        // Eight analog bytes, then a mask in which bit n-1 is INn: 0x20F has bits 0 to 3 and 9
        // set, so IN1 to IN4 and IN10.
        CardInputs inputs;
        // The mask follows the analog bytes, low byte first: 0x20F becomes 0F 02. Only ten bits
        // exist, so 0xFFFF is cut to FF 03.
        Bytes report;
    };
    const Case cases[] = {
        {"all clear", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"analog and IN1-4, IN10",
         {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, 0x20F},
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x02}},
        {"IN9 alone", {{}, 0x100}, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}},
        {"bits above IN10 dropped", {{}, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x03}},
    };
    for (const auto& c : cases) {
        const auto report = encodeInputReport(c.inputs);
        EXPECT_EQ(Bytes(report.begin(), report.end()), c.report) << c.name;
    }
}

TEST(CardReports, DecodeOutputImage)
{
    struct Case {
        const char* name;
        // Bytes 0 to 3 hold the low eight bits of 1023 - Ser, and byte 4 the four high pairs with
        // the first Ser in its top two bits: C7 is 11 00 01 11. Bytes 5 to 8 are the motors and
        // byte 9 the digital outputs. The rest is ignored, which the AA bytes show.
        Bytes image;
        std::array<uint16_t, 4> ser;
        std::array<uint8_t, 4> motor;
        uint8_t digital;
    };
    const Case cases[] = {
        {"reset image", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        // Ser 0, 1023, 512, 1: pairs 11, 00, 01, 11.
        {"mixed Ser values", {0xFF, 0x00, 0xFF, 0xFE, 0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1023, 512, 1},
         {0, 0, 0, 0}, 0},
        // Ser 255 (768: 00, pair 11), 1000 (23: 17, pair 00), 256 (767: FF,
        // pair 10), 768 (255: FF, pair 00).
        {"each Ser its own pair", {0x00, 0x17, 0xFF, 0xFF, 0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 1000, 256, 768}, {0, 0, 0, 0}, 0},
        {"motors and digital outputs",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x81, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
         {0, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78}, 0x81},
        // Missing bytes count as 0: 1023 - 0xFF, then 1023 - 0.
        {"short image", {0xFF}, {768, 1023, 1023, 1023}, {0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        const auto o = decodeOutputImage(c.image);
        EXPECT_EQ(o.ser, c.ser) << c.name;
        EXPECT_EQ(o.motor, c.motor) << c.name;
        EXPECT_EQ(o.digital, c.digital) << c.name;
    }
}

TEST(CardReports, OutputReportStartsWithTheReportId)
{
    // One ID byte and a 16-byte image, so the 0x81 at index 10 here is image byte 9, the digital
    // outputs.
    const Bytes reset = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0};
    const auto decoded = decodeOutputReport(reset);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->reportId, 0);
    EXPECT_EQ(decoded->imageBytes, 16u);
    EXPECT_EQ(decoded->outputs.ser, (std::array<uint16_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(decoded->outputs.digital, 0x81);

    // Without even an ID byte there is nothing to decode, so the result is empty rather than a
    // report of zeros.
    EXPECT_FALSE(decodeOutputReport(Bytes{}).has_value());
}

// The log line is read by test scripts: its form is fixed.
TEST(CardReports, DescribeOutputReport)
{
    struct Case {
        Bytes report;
        // The suffixes appear only when something is unusual: short=2 gives the image bytes that
        // came when there are fewer than 16, id=5 a report ID other than 0. In the short row the
        // first two Ser are 1023 - 0xFF = 768, as their missing high pairs count as 0.
        const char* line;
    };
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

TEST(CardReports, Patterns)
{
    struct Case {
        const char* name;
        Pattern pattern;
        // Ramp gives analog input i, counted from 0, the value (tick + 32 * i) mod 256: at tick 40
        // the last one is 40 + 224 = 264, so 8. Walk sets the single digital bit tick mod 10 and
        // leaves the analog inputs at 0.
        uint64_t tick;
        Bytes report;
    };
    const Case cases[] = {
        {"ramp start", Pattern::Ramp, 0, {0, 32, 64, 96, 128, 160, 192, 224, 0, 0}},
        {"ramp wraps per input", Pattern::Ramp, 40, {40, 72, 104, 136, 168, 200, 232, 8, 0, 0}},
        {"ramp period 256", Pattern::Ramp, 256 + 1, {1, 33, 65, 97, 129, 161, 193, 225, 0, 0}},
        {"walk IN1", Pattern::Walk, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
        {"walk IN8", Pattern::Walk, 7, {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}},
        {"walk IN9", Pattern::Walk, 8, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}},
        {"walk IN10", Pattern::Walk, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02}},
        {"walk back to IN1", Pattern::Walk, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
        {"loopback plays nothing itself", Pattern::Loopback, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"none", Pattern::None, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto report = encodeInputReport(patternInputs(c.pattern, c.tick));
        EXPECT_EQ(Bytes(report.begin(), report.end()), c.report) << c.name;
    }
}

TEST(CardReports, LoopbackCopiesDigitalOutputsAndSer1)
{
    struct Case {
        // Ten bits become eight by dropping the lowest two: 1023 gives 255, 4 gives 1, 3 gives 0.
        uint16_t ser1;
        uint8_t digital;
        Bytes report;
    };
    const Case cases[] = {
        {1023, 0xA5, {255, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0}},
        {4, 0x01, {1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}},
        {3, 0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}},
        {512, 0xFF, {128, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}},
    };
    for (const auto& c : cases) {
        CardOutputs outputs;
        // The other Ser and the motors are nonzero on purpose: if one of them leaked into the
        // report, an analog byte expected to be 0 would show it.
        outputs.ser = {c.ser1, 1000, 1000, 1000};
        outputs.motor = {9, 9, 9, 9};
        outputs.digital = c.digital;
        const auto report = encodeInputReport(loopbackInputs(outputs));
        EXPECT_EQ(Bytes(report.begin(), report.end()), c.report) << c.ser1;
    }
}

TEST(CardReports, ParseHexBytes)
{
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    };
    // Separators are optional between pairs of digits, and a digit standing alone is a byte of its
    // own, so "a" is 0A. An odd run such as "123" is refused because its split would be ambiguous.
    // One 0x prefix is allowed before digits, not by itself and not twice. Text without a single
    // byte is refused too.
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

TEST(CardReports, PatternNames)
{
    // The round trip keeps the two name tables in step: a pattern renamed on one side only fails
    // here.
    for (Pattern p : {Pattern::Ramp, Pattern::Walk, Pattern::Loopback, Pattern::None})
        EXPECT_EQ(parsePattern(patternName(p)), p);
    // Names are matched with their case.
    EXPECT_FALSE(parsePattern("Ramp").has_value());
    EXPECT_FALSE(parsePattern("").has_value());
}

} // namespace
