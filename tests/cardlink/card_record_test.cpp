/*
 * Checks how a c_ser record becomes the bytes a card gets, and how input bytes come back into it.
 * The StoreSerValue and StoreInputReport tests work on a bare record. The SendTest cases plug in a
 * simulated device, check it out through a controller into a record, send the record's image and
 * compare the report the device got. Byte 0 of such a report is 0, and image byte n stands at n +
 * 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cardlink/c_ser.h"
#include "hid/hid_device_controller.h"
#include "hid/simulated/simulated_bus.h"
#include "support/loop_main_thread.h"

namespace {

std::vector<uint8_t> imageBytes(const c_ser& card, size_t from, size_t count)
{
    return {card.OutputImage.begin() + from, card.OutputImage.begin() + from + count};
}

// Channels 1 to 4 share image byte 4, two bits each with channel 1 at the top: the shift is 6 for
// channel 1 and 0 for channel 4.
unsigned pairOf(const c_ser& card, int channel)
{
    return (card.OutputImage[4] >> (2 * (4 - channel))) & 3u;
}

struct EncodingCase {
    uint16_t value;
    uint8_t byte;
    unsigned pair;
};

TEST(StoreSerValue, EncodesEachChannelAsTenBitComplement)
{
    // Up to 1023 the encoded number is 1023 - value: 1000 gives 23, so byte 0x17 and pair 0; 256
    // gives 767 (0x2FF), so 0xFF and pair 2. Larger values encode as 0 does. The 65535 row pins
    // this down, since masking it to ten bits would give 0x00 and pair 0.
    const EncodingCase cases[] = {{0, 0xFF, 3},   {1, 0xFE, 3},   {255, 0x00, 3},  {256, 0xFF, 2},
                                  {512, 0xFF, 1}, {768, 0xFF, 0}, {1000, 0x17, 0}, {1023, 0x00, 0},
                                  {1024, 0xFF, 3}, {65535, 0xFF, 3}};
    for (int channel = 1; channel <= 4; ++channel) {
        for (const auto& c : cases) {
            c_ser card;
            card.OutputImage.fill(0x5A); // the other pairs and bytes must survive
            StoreSerValue(card, channel, c.value);
            SCOPED_TRACE(testing::Message() << "channel " << channel << " value " << c.value);
            EXPECT_EQ(card.SerValue[channel], c.value); // kept as passed, even above 1023
            EXPECT_EQ(card.OutputImage[channel - 1], c.byte);
            EXPECT_EQ(pairOf(card, channel), c.pair);
            for (int other = 1; other <= 4; ++other) {
                if (other == channel) continue;
                EXPECT_EQ(card.OutputImage[other - 1], 0x5A);
                EXPECT_EQ(pairOf(card, other), (0x5Au >> (2 * (4 - other))) & 3u);
            }
            for (size_t i = 5; i < 16; ++i) EXPECT_EQ(card.OutputImage[i], 0x5A);
        }
    }
}

TEST(StoreSerValue, FourChannelsFromAnyStartingImage)
{
    // Starting from clear, set and mixed bits shows that old pair bits are replaced, not merged
    // with the new ones.
    for (uint8_t start : {0x00, 0xFF, 0xA5}) {
        c_ser card;
        card.OutputImage.fill(start);
        StoreSerValue(card, 1, 0);
        StoreSerValue(card, 2, 1023);
        StoreSerValue(card, 3, 512);
        StoreSerValue(card, 4, 1);
        // The pairs 3, 0, 1 and 3 make 11 00 01 11, which is 0xC7.
        EXPECT_EQ(imageBytes(card, 0, 5), (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0xFE, 0xC7}));
    }
}

TEST(StoreSerValue, ChannelsFiveToSixteenTouchOnlyTheirSlot)
{
    c_ser card;
    card.OutputImage.fill(0x33);
    const auto before = card.OutputImage;
    StoreSerValue(card, 7, 500);
    StoreSerValue(card, 16, 3);
    EXPECT_EQ(card.SerValue[7], 500);
    EXPECT_EQ(card.SerValue[16], 3);
    EXPECT_EQ(card.OutputImage, before);
}

TEST(StoreInputReport, CopiesTenDataBytes)
{
    c_ser card;
    const uint8_t data[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x06};
    StoreInputReport(card, data, 10);
    EXPECT_EQ(card.Inputs, (std::array<int32_t, 10>{16, 32, 48, 64, 80, 96, 112, 128, 15, 6}));
    // Byte 8 gives 15, and the low two bits of byte 9 count as bits 8 and 9: 0x06 & 3 is 2, so 15
    // + 512 = 527.
    EXPECT_EQ(DigitalInputNumber(card), 527);

    const uint8_t highBitsOnly[] = {0, 0, 0, 0, 0, 0, 0, 0, 0x21, 0xFC};
    StoreInputReport(card, highBitsOnly, 10);
    EXPECT_EQ(DigitalInputNumber(card), 0x21); // bits 2..7 of byte 9 count nowhere
    EXPECT_EQ(card.Inputs[9], 0xFC);           // but the slot keeps the whole byte
}

TEST(StoreInputReport, LongReportsSetTenSlotsShortOnesZeroTheRest)
{
    c_ser card;
    std::vector<uint8_t> longReport(64);
    for (size_t i = 0; i < longReport.size(); ++i) longReport[i] = static_cast<uint8_t>(200 + i % 50);
    StoreInputReport(card, longReport.data(), 64);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(card.Inputs[i], longReport[i]);

    const uint8_t shortReport[] = {1, 2, 3};
    StoreInputReport(card, shortReport, 3);
    EXPECT_EQ(card.Inputs, (std::array<int32_t, 10>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
    // A null pointer is allowed with length 0, and the 1, 2, 3 stored just before must be cleared.
    StoreInputReport(card, nullptr, 0);
    EXPECT_EQ(card.Inputs, (std::array<int32_t, 10>{}));
}

// Sending needs a device; these run on a simulated one held by a controller.
class SendTest : public ::testing::Test {
protected:
    // The length counts the report ID, so 17 is the ID plus the whole 16-byte image.
    std::shared_ptr<SimulatedDevice> plug(uint16_t outputLength)
    {
        SimulatedDeviceConfig config;
        config.outputReportByteLength = outputLength;
        return bus.plugQuietly(config);
    }

    // A record for the first device not yet handed out.
    c_ser recordForNextDevice()
    {
        if (!controller) controller = std::make_unique<HidDeviceController>(bus, mainThread);
        controller->DeviceChange(); // lists devices plugged since
        c_ser card;
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed check-out is
        // recorded and the record is returned all the same.
        EXPECT_TRUE(controller->CheckOut(card.Device));
        return card;
    }

    LoopMainThread mainThread;
    SimulatedBus bus;
    // Declared last so that it is destroyed first, before the bus and main thread it was built
    // with.
    std::unique_ptr<HidDeviceController> controller;
};

TEST_F(SendTest, ResetReportOfNewRecord)
{
    auto device = plug(17);
    c_ser card = recordForNextDevice();
    ResetOutputsAndSend(card);
    // Value 0 encodes as 1023 on all four channels: four low bytes of 0xFF, and four pairs of 3
    // that make the fifth.
    const std::vector<uint8_t> expected = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(device->outputReportCount(), 1u);
    EXPECT_EQ(device->outputReports()[0], expected);
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(card.SerValue[k], 0);
}

TEST_F(SendTest, ResetKeepsDigitalOutputsAndClearsMotors)
{
    auto device = plug(17);
    c_ser card = recordForNextDevice();
    for (int k = 1; k <= 16; ++k) StoreSerValue(card, k, 700);
    card.OutputImage.setMotor(1, 9);
    card.OutputImage.setMotor(4, 200);
    card.OutputImage.setDigitalOutputs(0x81);
    ResetOutputsAndSend(card);
    const auto report = device->outputReports().at(0);
    // The motors in report bytes 6 to 9 are back to 0, while the digital outputs in byte 10 keep
    // 0x81.
    EXPECT_EQ(report, (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0}));
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(card.SerValue[k], 0);
}

TEST_F(SendTest, ReportIsAsLongAsTheDeviceOutputReport)
{
    // 0 sends nothing; shorter than 17 sends the leading bytes; longer gets
    // zeros after the image, also past the usual 65-byte buffer.
    for (uint16_t length : {0, 1, 5, 17, 65, 100}) {
        SCOPED_TRACE(length);
        auto device = plug(length);
        c_ser card = recordForNextDevice();
        card.OutputImage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        SendOutputImage(card);
        if (length == 0) {
            EXPECT_EQ(device->outputReportCount(), 0u);
            continue;
        }
        ASSERT_EQ(device->outputReportCount(), 1u);
        const auto report = device->outputReports()[0];
        ASSERT_EQ(report.size(), length);
        EXPECT_EQ(report[0], 0);
        // Image byte n holds n + 1, so within the image each report byte equals its own index:
        // length 5 gives 0, 1, 2, 3, 4.
        for (size_t i = 1; i < report.size(); ++i) EXPECT_EQ(report[i], i <= 16 ? i : 0) << "byte " << i;
    }
}

TEST_F(SendTest, FailedWriteChangesNothingAndNextSendCarriesTheImage)
{
    auto device = plug(17);
    c_ser card = recordForNextDevice();
    device->setWriteFailure(true);
    StoreSerValue(card, 2, 1000);
    SendOutputImage(card);
    EXPECT_EQ(device->outputReportCount(), 0u);
    EXPECT_EQ(card.SerValue[2], 1000);
    device->setWriteFailure(false);
    // Nothing is stored again before this send, so the 0x17 (1023 - 1000) in report byte 2 comes
    // from the image the record kept.
    SendOutputImage(card);
    ASSERT_EQ(device->outputReportCount(), 1u);
    EXPECT_EQ(device->outputReports()[0][2], 0x17);
}

} // namespace
