/*
 * Pins the card's report formats with literal byte tables, so that a format change shows up as a
 * wrong byte even if encoder and decoder still agree with each other. Inputs travel as eight
 * analog bytes and two bytes holding ten digital bits. Outputs live in a 16-byte image: four Ser
 * bytes, a byte with their upper bit pairs, four motor bytes, one byte of digital outputs and six
 * more; a report puts an ID byte in front. The pattern tests build on this layout by encoding the
 * generated inputs and comparing bytes, ranges and step sizes. No test leaves state behind for
 * another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "card/ids.h"
#include "card/inputs.h"
#include "card/output_image.h"
#include "card/patterns.h"
#include "card/report_descriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the image into a vector, so that it compares directly with the byte lists in the tables
// and gtest can print both sides on a mismatch.
Bytes bytesOf(const card::OutputImage& image) { return {image.begin(), image.end()}; }

TEST(CardIds, VendorZeroWithEitherProduct)
{
    struct Case {
        uint16_t vendor, product;
        bool isCard;
    };
    // Both IDs must match: vendor 0 alone is not enough, nor is product 18 or 240 under another
    // vendor. 0x1200 is 18 (0x12) with its two bytes swapped, so that row catches a mixed-up byte
    // order.
    const Case cases[] = {
        {0, 18, true}, {0, 240, true}, {0, 0x34, false}, {0, 0, false}, {0, 0x1200, false},
        {1, 18, false}, {0xFFFF, 240, false},
    };
    for (const auto& c : cases) EXPECT_EQ(card::isCard(c.vendor, c.product), c.isCard) << c.vendor << ":" << c.product;
}

TEST(InputReport, DecodeAndEncode)
{
    struct Case {
        const char* name;
        Bytes data;                  // as the card sends it, without report ID
        std::array<uint8_t, 8> analog;
        uint16_t digital;
        Bytes encoded;               // what encoding the decoded inputs gives back
    };
    // The digital number is byte 8 plus the two low bits of byte 9 times 256. In the second row
    // 0x0F and 0x06 give 15 + 2 * 256 = 527. Encoding gives back 0x02 and not 0x06, because bit 2
    // of byte 9 was dropped in decoding; so data and encoded differ wherever the input holds bits
    // or bytes that mean nothing.
    const Case cases[] = {
        {"all clear", Bytes(10, 0), {}, 0, Bytes(10, 0)},
        {"analog, IN1-4 and IN10",
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x06},
         {16, 32, 48, 64, 80, 96, 112, 128}, 527,
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x02}},
        {"IN9 alone", {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}, {}, 0x100, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}},
        {"bits 2-7 of byte 9 carry nothing", {0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xFC}, {}, 0x5A,
         {0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0x00}},
        {"bytes past the tenth carry nothing", {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0x03, 0xEE, 0xEE}, {1, 2, 3, 4, 5, 6, 7, 8},
         1023, {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0x03}},
        {"missing bytes count as 0", {9, 9, 9}, {9, 9, 9}, 0, {9, 9, 9, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", {}, {}, 0, Bytes(10, 0)},
    };
    for (const auto& c : cases) {
        const card::Inputs inputs = card::decodeInputReport(c.data);
        EXPECT_EQ(inputs.analog, c.analog) << c.name;
        EXPECT_EQ(inputs.digital, c.digital) << c.name;
        const auto encoded = card::encodeInputReport(inputs);
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), c.encoded) << c.name;
    }

    card::Inputs tooMany;
    tooMany.digital = 0xFFFF; // bits above IN10 are dropped
    // 0xFFFF fills byte 8, but of its upper byte just bits 8 and 9 may pass, so byte 9 becomes
    // 0x03.
    const auto encoded = card::encodeInputReport(tooMany);
    EXPECT_EQ(encoded[8], 0xFF);
    EXPECT_EQ(encoded[9], 0x03);
}

TEST(InputReport, DigitalInputNumberAndItsInputs)
{
    struct Case {
        int byte8, byte9, number;
        const char* set; // IN1..IN10, '1' for set
    };
    // Bit n - 1 of the number is input n, while the strings are read from the left, starting at
    // IN1. 0x81 and 0x01 give 0x181, that is bits 0, 7 and 8, so the string has its ones at IN1,
    // IN8 and IN9.
    const Case cases[] = {
        {0x0F, 0x06, 527, "1111000001"}, {0x00, 0xFC, 0, "0000000000"}, {0x81, 0x01, 0x181, "1000000110"},
        {0xFF, 0xFF, 1023, "1111111111"},
    };
    for (const auto& c : cases) {
        const int number = card::digitalInputNumber(c.byte8, c.byte9);
        EXPECT_EQ(number, c.number);
        for (int n = 1; n <= 10; ++n) EXPECT_EQ(card::digitalInput(number, n), c.set[n - 1] == '1') << "IN" << n;
    }
}

// A value v is stored as 1023 - v: the low eight bits go to the channel's own byte, the upper two
// into byte 4. For 1000 that is 23, so byte 0x17 and pair 0; for 256 it is 767 (0x2FF), so byte
// 0xFF and pair 2.
TEST(OutputImage, SerValueTravelsAsItsTenBitComplement)
{
    struct Case {
        unsigned value;
        uint8_t byte;  // the channel's own byte
        unsigned pair; // the channel's two bits of byte 4
        uint16_t readBack;
    };
    // Values above 1023 are stored as 0 instead of being cut to ten bits or limited to 1023. The
    // row 65535 proves this, since its low ten bits are 1023; 1024 alone could not, because its
    // low ten bits are 0 anyway.
    const Case cases[] = {
        {0, 0xFF, 3, 0},     {1, 0xFE, 3, 1},       {255, 0x00, 3, 255},   {256, 0xFF, 2, 256},
        {512, 0xFF, 1, 512}, {768, 0xFF, 0, 768},   {1000, 0x17, 0, 1000}, {1023, 0x00, 0, 1023},
        {1024, 0xFF, 3, 0},  {65535, 0xFF, 3, 0},
    };
    for (const auto& c : cases) {
        for (int channel = 1; channel <= 4; ++channel) {
            SCOPED_TRACE(testing::Message() << "Ser-" << channel << " = " << c.value);
            card::OutputImage image;
            image.fill(0x5A); // every other bit must survive
            image.setSer(channel, c.value);
            // Ser-1 has the top pair of byte 4 and Ser-4 the lowest, so the shifts for channels 1
            // to 4 are 6, 4, 2 and 0.
            const unsigned shift = 2 * (4 - channel);
            EXPECT_EQ(image[channel - 1], c.byte);
            EXPECT_EQ((image[4] >> shift) & 3u, c.pair);
            // The four channels share byte 4, so a setter has to change its own pair and leave the
            // other six bits alone. For channel 2 the mask is 0x30, and what must remain of 0x5A
            // is 0x4A.
            EXPECT_EQ(image[4] & ~(3u << shift), 0x5Au & ~(3u << shift));
            for (size_t i = 0; i < image.size(); ++i) {
                if (i != static_cast<size_t>(channel - 1) && i != 4) {
                    EXPECT_EQ(image[i], 0x5A) << "byte " << i;
                }
            }
            EXPECT_EQ(image.ser(channel), c.readBack);
        }
    }
}

TEST(OutputImage, FieldsAndTheirBytes)
{
    struct Case {
        const char* name;
        Bytes image;
        std::array<uint16_t, 4> ser;
        std::array<uint8_t, 4> motor;
        uint8_t digital;
    };
    // Each row is used in both directions: its image is read into fields, and its fields are
    // written to give the image again. The byte 4 values come from the pairs in channel order: 11
    // 00 01 11 is 0xC7 and 11 00 10 00 is 0xC8.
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
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x81, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0}, {0x12, 0x34, 0x56, 0x78}, 0x81},
    };
    for (const auto& c : cases) {
        const auto read = card::OutputImage::fromBytes(c.image);
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(read.ser(k), c.ser[k - 1]) << c.name << ", Ser-" << k;
            EXPECT_EQ(read.motor(k), c.motor[k - 1]) << c.name << ", Motor" << k;
        }
        EXPECT_EQ(read.digitalOutputs(), c.digital) << c.name;

        // The setters write exactly these bytes, whatever order they run in.
        card::OutputImage written{};
        // No setter used here touches bytes 10 to 15, so the image has to start from zeros for the
        // whole-image comparison below to hold. Writing the last field first and counting the
        // channels down would expose a setter that spills into a field already written.
        written.setDigitalOutputs(c.digital);
        for (int k = 4; k >= 1; --k) {
            written.setMotor(k, c.motor[k - 1]);
            written.setSer(k, c.ser[k - 1]);
        }
        EXPECT_EQ(bytesOf(written), c.image) << c.name;
    }
}

TEST(OutputImage, NumbersOutsideTheChannelsChangeNothing)
{
    card::OutputImage image;
    image.fill(0x33);
    const card::OutputImage before = image;
    // These numbers sit where a missing range check does harm. Ser bytes are at index n - 1 and
    // motor bytes at n + 4, so Ser-5 would hit the shared pair byte, Motor 0 the same byte and
    // Motor 5 the digital outputs, while -1 and 16 would leave the array for at least one of the
    // two.
    for (int n : {0, 5, -1, 16}) {
        image.setSer(n, 500);
        image.setMotor(n, 9);
        EXPECT_EQ(image.ser(n), 0);
        EXPECT_EQ(image.motor(n), 0);
    }
    EXPECT_EQ(image, before);
}

TEST(OutputImage, ResetClearsSerAndMotorsOnly)
{
    struct Case {
        const char* name;
        Bytes before;
        Bytes after;
    };
    const Case cases[] = {
        {"fresh", Bytes(16, 0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"digital outputs kept", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x81, 0, 0, 0, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0}},
        {"bytes after them kept", Bytes(16, 0xAA),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    // A Ser value of 0 is stored as its complement 1023, which is why a reset puts 0xFF into bytes
    // 0 to 4 but 0 into the motor bytes. Filling everything with zeros would instead set each Ser
    // to 1023.
    for (const auto& c : cases) {
        auto image = card::OutputImage::fromBytes(c.before);
        image.resetSerAndMotors();
        EXPECT_EQ(bytesOf(image), c.after) << c.name;
    }
    // The ready-made reset image equals a reset applied to sixteen zero bytes, so its digital
    // outputs are 0 too.
    EXPECT_EQ(bytesOf(card::resetImage()), cases[0].after);
}

TEST(OutputReport, BuiltToTheDevicesLengthAndTakenApart)
{
    card::OutputImage image;
    // With image byte i holding i + 1 and the ID byte 0 in front, report byte i must be equal to i
    // up to 16. One comparison thus checks position and content together.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i + 1);
    // 0 gives nothing; shorter than 17 the leading bytes; longer, zeros.
    for (size_t length : {0, 1, 5, 17, 65, 100}) {
        const auto report = card::outputReport(image, length);
        ASSERT_EQ(report.size(), length);
        for (size_t i = 0; i < length; ++i) EXPECT_EQ(report[i], i <= 16 ? i : 0) << length << ", byte " << i;
    }

    // The count of image bytes is what arrived after the report ID and may exceed 16: a 20-byte
    // report gives 19. Every output is carried from 10 image bytes on, since the digital outputs
    // are image byte 9; the 11-byte and 10-byte reports lie on either side of that limit. Image
    // bytes that did not arrive read 0.
    struct Case {
        const char* name;
        Bytes report;
        std::optional<uint8_t> reportId;
        size_t imageBytes;
        bool everyOutput;
        Bytes image;
    };
    const Case cases[] = {
        {"full", card::outputReport(image, 17), 0, 16, true, bytesOf(image)},
        {"longer", card::outputReport(image, 20), 0, 19, true, bytesOf(image)},
        {"up to the digital outputs", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 10, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0}},
        {"one short of them", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, 9, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0}},
        {"another report ID", {5, 0xFF}, 5, 1, false, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"ID alone", {0}, 0, 0, false, Bytes(16, 0)},
        {"empty", {}, std::nullopt, 0, false, {}},
    };
    for (const auto& c : cases) {
        const auto received = card::parseOutputReport(c.report);
        // An empty report has no ID and parses to nothing. The assertion must come first, because
        // the lines below dereference both the expected ID and the result.
        ASSERT_EQ(received.has_value(), c.reportId.has_value()) << c.name;
        if (!received) continue;
        EXPECT_EQ(received->reportId, *c.reportId) << c.name;
        EXPECT_EQ(received->imageBytes, c.imageBytes) << c.name;
        EXPECT_EQ(received->carriesEveryOutput(), c.everyOutput) << c.name;
        EXPECT_EQ(bytesOf(received->image), c.image) << c.name;
    }
}

TEST(Patterns, InputsReportByReport)
{
    // A card that last received Ser-1 = 512 and digital outputs 0xA5.
    card::OutputImage received = card::resetImage();
    received.setSer(1, 512);
    received.setDigitalOutputs(0xA5);
    struct Case {
        const char* name;
        card::Pattern pattern;
        uint64_t tick;
        bool afterOutput; // with `received` rather than the reset image
        Bytes report;
    };
    // Ramp gives input k (from 0) the value tick + 32k modulo 256, so at tick 40 the last one is
    // 264 - 256 = 8. Demo rises by k + 1 a step and turns back at 255 instead of wrapping: at step
    // 10 the seventh input would be 192 + 70 = 262 and shows 510 - 262 = 248. Walk repeats after
    // ten ticks.
    const Case cases[] = {
        {"ramp start", card::Pattern::Ramp, 0, false, {0, 32, 64, 96, 128, 160, 192, 224, 0, 0}},
        {"ramp wraps per input", card::Pattern::Ramp, 40, false, {40, 72, 104, 136, 168, 200, 232, 8, 0, 0}},
        {"ramp period 256", card::Pattern::Ramp, 256 + 1, false, {1, 33, 65, 97, 129, 161, 193, 225, 0, 0}},
        {"ramp ignores outputs", card::Pattern::Ramp, 0, true, {0, 32, 64, 96, 128, 160, 192, 224, 0, 0}},
        {"walk IN1", card::Pattern::Walk, 0, false, {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
        {"walk IN8", card::Pattern::Walk, 7, false, {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}},
        {"walk IN9", card::Pattern::Walk, 8, false, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01}},
        {"walk IN10", card::Pattern::Walk, 9, false, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02}},
        {"walk back to IN1", card::Pattern::Walk, 10, true, {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
        {"loopback before any output", card::Pattern::Loopback, 5, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"loopback shows the outputs", card::Pattern::Loopback, 5, true, {128, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0}},
        {"demo step 0", card::Pattern::Demo, 0, false, {0, 32, 64, 96, 128, 160, 192, 224, 0x00, 0x01}},
        {"demo shows the outputs", card::Pattern::Demo, 10, true, {10, 52, 94, 136, 178, 220, 248, 206, 0xA5, 0x02}},
        {"none", card::Pattern::None, 5, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto inputs = c.afterOutput ? card::patternInputs(c.pattern, c.tick, received)
                                          : card::patternInputs(c.pattern, c.tick);
        const auto report = card::encodeInputReport(inputs);
        EXPECT_EQ(Bytes(report.begin(), report.end()), c.report) << c.name;
    }

    // Names must survive the way to text and back for these five patterns. Parsing is
    // case-sensitive and refuses an empty name with no value; it does not fall back to None.
    for (card::Pattern p : {card::Pattern::Ramp, card::Pattern::Walk, card::Pattern::Loopback, card::Pattern::Demo,
                            card::Pattern::None})
        EXPECT_EQ(card::parsePattern(card::patternName(p)), p);
    EXPECT_FALSE(card::parsePattern("Ramp").has_value());
    EXPECT_FALSE(card::parsePattern("").has_value());
}

TEST(Patterns, LoopbackCopiesDigitalOutputsAndSer1)
{
    struct Case {
        uint16_t ser1;
        uint8_t digital;
        Bytes report;
    };
    // Ser-1 has ten bits and the analog input eight, so the value is divided by 4 and rounded
    // down: 1023 gives 255, 4 gives 1 and 3 gives 0.
    const Case cases[] = {
        {1023, 0xA5, {255, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0}},
        {4, 0x01, {1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}},
        {3, 0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}},
        {512, 0xFF, {128, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}},
    };
    for (const auto& c : cases) {
        card::OutputImage image{};
        image.setSer(1, c.ser1);
        // The other Ser channels and the motors get values other than 0, so that one of them
        // leaking into an input would show.
        for (int k = 2; k <= 4; ++k) image.setSer(k, 1000);
        for (int m = 1; m <= 4; ++m) image.setMotor(m, 9);
        image.setDigitalOutputs(c.digital);
        const auto report = card::encodeInputReport(card::loopbackInputs(image));
        EXPECT_EQ(Bytes(report.begin(), report.end()), c.report) << c.ser1;
    }
}

TEST(Patterns, DemoDigitalInputsFollowTheOutputsAndOneBitWalksOverIn9AndIn10)
{
    for (uint64_t step = 0; step < 100; ++step) {
        // The product is cut to eight bits, so the outputs take changing values, such as 7 * 37 =
        // 259, which becomes 3. The walking bit must depend on the step alone: steps 0 to 9 light
        // IN9, 10 to 19 IN10, then IN9 again.
        const auto data = card::encodeInputReport(card::demoInputs(step, static_cast<uint8_t>(step * 37)));
        EXPECT_EQ(data[8], static_cast<uint8_t>(step * 37));
        EXPECT_EQ(data[9], step / 10 % 2 == 0 ? 0x01 : 0x02) << "step " << step;
    }
}

TEST(Patterns, DemoAnalogInputsRampSlowlyOverTheWholeRange)
{
    // The lows start at the top and the highs at 0, so that the first sample replaces them. An-1
    // may move by one a step and so needs at least 255 steps from end to end; the 2000 steps leave
    // ample time for it.
    std::array<int, 8> low{255, 255, 255, 255, 255, 255, 255, 255}, high{};
    auto previous = card::demoInputs(0, 0).analog;
    for (uint64_t step = 1; step < 2000; ++step) {
        const auto analog = card::demoInputs(step, 0).analog;
        for (int ch = 0; ch < 8; ++ch) {
            // A ramp that wrapped from 255 to 0 would fail here, so this check is what demands a
            // turn at both ends. The allowed change is the channel's own slope, from 1 for An-1 to
            // 8 for An-8.
            EXPECT_LE(std::abs(analog[ch] - previous[ch]), ch + 1) << "An-" << ch + 1 << " jumps at step " << step;
            low[ch] = std::min<int>(low[ch], analog[ch]);
            high[ch] = std::max<int>(high[ch], analog[ch]);
        }
        previous = analog;
    }
    for (int ch = 0; ch < 8; ++ch) {
        // Within one step of either end.
        EXPECT_LE(low[ch], ch + 1) << "An-" << ch + 1;
        // A slope above 1 can step over the end value and turn without ever showing it: An-8 goes
        // from 248 to 256, which is shown as 254. Hence the tolerance of one slope instead of an
        // exact 255.
        EXPECT_GE(high[ch], 255 - (ch + 1)) << "An-" << ch + 1;
    }
    // Not all alike at any one moment.
    const auto now = card::demoInputs(100, 0).analog;
    EXPECT_NE(now[0], now[1]);
    EXPECT_NE(now[1], now[7]);
}

} // namespace
