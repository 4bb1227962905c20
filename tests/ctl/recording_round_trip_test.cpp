// A recording is what quendrixctl read --json writes and vcard --replay
// reads: the lines quendrixctl prints for a card's reports, taken back by
// vcard's parser, must give those reports' inputs and times again, and the
// places where reports may have been lost.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "card/inputs.h"
#include "ctl/quendrixctl.h"
#include "hid/simulated/simulated_bus.h"
#include "recordings/inputs_jsonl.h"

namespace {

TEST(RecordingRoundTrip, QuendrixctlReadJsonPlaysBackItsReports)
{
    // Report ID first, as the bus delivers them; every analog byte value and
    // every digital input each on and off somewhere.
    std::vector<std::vector<uint8_t>> reports = {
        {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x0F, 0x02},
        {0, 0, 0, 0, 0, 0, 0, 0, 255, 0xA5, 0x06},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0xFC}, // bits 2 to 7 of the last byte are no inputs
    };
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<uint8_t>(i);
        reports.push_back({0, b, static_cast<uint8_t>(255 - i), b, b, b, b, b, b, b, static_cast<uint8_t>(i % 4)});
    }

    SimulatedDeviceConfig config;
    config.productId = 0x12;
    config.driverKey = "hidraw\\0003";
    SimulatedBus bus;
    auto device = bus.plug(config);
    // Some read just after the system's queue of the node was full: the
    // recording keeps where reports may have been lost.
    const auto afterFullQueue = [](size_t i) { return i == 0 || i % 50 == 7; };
    for (size_t i = 0; i < reports.size(); ++i) {
        if (afterFullQueue(i)) device->sendInputAfterFullQueue(reports[i]);
        else device->sendInput(reports[i]);
    }

    std::ostringstream out, err;
    double now = 0;
    CtlEnvironment env{
        bus, out, err, [&] { return now += 0.0137; }, [] { return false; }, "", "", [] { return std::string(); }, {}, {},
        CardSession::kRingCapacity,
    };
    const std::vector<std::string> args = {"read", "3", "--json", "--count", std::to_string(reports.size())};
    ASSERT_EQ(RunQuendrixctl(args, env), 0) << err.str();

    std::string error;
    const auto recording = inputs_jsonl::parseRecording(out.str(), error);
    ASSERT_TRUE(recording.has_value()) << error;
    ASSERT_EQ(recording->size(), reports.size());
    double previous = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        const auto want = card::decodeInputReport(std::span(reports[i]).subspan(1));
        const auto& got = (*recording)[i];
        EXPECT_EQ(got.inputs.analog, want.analog) << "report " << i;
        EXPECT_EQ(got.inputs.digital, want.digital) << "report " << i;
        EXPECT_EQ(got.mayHaveLostBefore, afterFullQueue(i)) << "report " << i;
        EXPECT_EQ(got.lostBefore, 0u) << "report " << i;
        // quendrixctl prints t to the millisecond.
        EXPECT_GT(got.t, previous) << "report " << i;
        previous = got.t;
    }
}

} // namespace
