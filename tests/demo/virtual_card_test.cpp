// The virtual card on its own: what it feeds, how it answers output reports,
// and that it falls silent when stopped or unplugged.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "card/output_image.h"
#include "demo/virtual_card.h"

using namespace std::chrono_literals;

namespace {

// Waits for cond on this thread, without an event loop.
bool WaitPlain(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 3s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A report as the panel would write it: report ID 0 and a 16-byte image.
std::vector<uint8_t> Report(std::array<uint8_t, 16> image)
{
    std::vector<uint8_t> report(1 + image.size(), 0);
    std::copy(image.begin(), image.end(), report.begin() + 1);
    return report;
}

} // namespace

TEST(VirtualCard, PlugsAsACardWithItsNumberAndProduct)
{
    SimulatedBus bus;
    VirtualCard card(bus, 42, kProductId240);
    ASSERT_EQ(bus.devices().size(), 1u);
    const auto& config = bus.devices()[0]->config();
    EXPECT_EQ(config.vendorId, 0);
    EXPECT_EQ(config.productId, 240);
    ASSERT_GE(config.driverKey.size(), 4u);
    EXPECT_EQ(config.driverKey.substr(config.driverKey.size() - 4), "0042");
    EXPECT_TRUE(card.pluggedIn());
}

TEST(VirtualCard, FeedsInputReportsAtAModestRate)
{
    SimulatedBus bus;
    VirtualCard card(bus, 3, kProductId18);
    const auto device = card.device();
    uint8_t buffer[65];
    // Read as the panel's read thread does; count reports for half a second.
    const auto start = std::chrono::steady_clock::now();
    int reports = 0;
    while (std::chrono::steady_clock::now() - start < 500ms) {
        const int n = device->read(buffer, sizeof buffer, 20);
        if (n <= 0) continue;
        ++reports;
        EXPECT_EQ(n, 11);
        EXPECT_EQ(buffer[0], 0) << "report ID";
    }
    // 20 a second: about 10, give or take scheduling.
    EXPECT_GE(reports, 6);
    EXPECT_LE(reports, 14);
}

TEST(VirtualCard, AnswersAnOutputReportAtOnceWithTheNewDigitalOutputs)
{
    SimulatedBus bus;
    VirtualCard card(bus, 3, kProductId18, 10s); // one report at start, then none for a long while
    const auto device = card.device();
    ASSERT_TRUE(WaitPlain([&] { return card.inputsSent() == 1; }));

    const auto report = Report({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x04});
    ASSERT_TRUE(device->write(report.data(), report.size()));
    // Before write returns: the output is kept and the answer is queued.
    EXPECT_EQ(card.outputCount(), 1u);
    EXPECT_EQ(card.lastOutput(), report);
    EXPECT_EQ(card.inputsSent(), 2u);
    EXPECT_EQ(card.lastInputs()[8], 0x04);

    // The reader gets the start report, then the answer with IN3 set.
    uint8_t buffer[65];
    ASSERT_EQ(device->read(buffer, sizeof buffer, 1000), 11);
    EXPECT_EQ(buffer[9], 0x00);
    ASSERT_EQ(device->read(buffer, sizeof buffer, 1000), 11);
    EXPECT_EQ(buffer[9], 0x04);
}

TEST(VirtualCard, InputsFollowTheOutputsInTheOrderTheyWereWritten)
{
    // A fast card written to from one thread and read from another, as the
    // panel's main thread and read thread do: the digital inputs read back
    // never step back to outputs already replaced.
    SimulatedBus bus;
    VirtualCard card(bus, 3, kProductId18, 1ms);
    const auto device = card.device();
    std::vector<int> seen;
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        uint8_t buffer[65];
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (device->read(buffer, sizeof buffer, 5) == 11) seen.push_back(buffer[9]);
            if (!writing && !seen.empty() && seen.back() == 200) break;
        }
    });
    for (int d = 1; d <= 200; ++d) {
        const auto report = Report({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, static_cast<uint8_t>(d)});
        ASSERT_TRUE(device->write(report.data(), report.size()));
        if (d % 20 == 0) std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(20ms);
    writing = false;
    reader.join();
    card.Unplug();

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 200);
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_GE(seen[i], seen[i - 1]) << "report " << i << " went back from " << seen[i - 1] << " to " << seen[i];
    EXPECT_EQ(card.outputCount(), 200u);
}

TEST(VirtualCard, SendsNothingOnceUnplugged)
{
    SimulatedBus bus;
    VirtualCard card(bus, 3, kProductId18);
    ASSERT_TRUE(WaitPlain([&] { return card.inputsSent() >= 3; }));
    card.Unplug();
    EXPECT_FALSE(card.pluggedIn());
    EXPECT_TRUE(bus.devices().empty());
    const uint64_t sent = card.inputsSent();
    std::this_thread::sleep_for(250ms); // five periods
    EXPECT_EQ(card.inputsSent(), sent);
}

TEST(VirtualCard, StoppedCardNeitherFeedsNorAnswers)
{
    SimulatedBus bus;
    VirtualCard card(bus, 3, kProductId18);
    ASSERT_TRUE(WaitPlain([&] { return card.inputsSent() >= 2; }));
    card.Stop();
    const uint64_t sent = card.inputsSent();
    // Still on the bus: the write goes through, but the card keeps quiet.
    const auto report = Report({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF});
    EXPECT_TRUE(card.device()->write(report.data(), report.size()));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(card.inputsSent(), sent);
    EXPECT_EQ(card.outputCount(), 0u);
}

TEST(VirtualCardRack, PlugFindAndUnplug)
{
    SimulatedBus bus;
    VirtualCardRack rack(bus);
    rack.Plug(3, kProductId18);
    VirtualCard& seven = rack.Plug(7, kProductId240);
    ASSERT_EQ(bus.devices().size(), 2u);
    EXPECT_EQ(rack.Find(7), &seven);
    EXPECT_EQ(rack.Find(5), nullptr);
    const auto device = seven.device();
    rack.Unplug(seven);
    EXPECT_EQ(rack.Find(7), nullptr);
    ASSERT_EQ(rack.Cards().size(), 1u);
    EXPECT_EQ(rack.Cards()[0]->number(), 3);
    ASSERT_EQ(bus.devices().size(), 1u);
    EXPECT_NE(bus.devices()[0], device);
    EXPECT_FALSE(device->pluggedIn());
}
