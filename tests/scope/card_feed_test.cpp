// The scope's card feed on the simulated bus: it follows cards as they come
// and go, hands over every report of each card under its number, and never
// writes to any device.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "hid/simulated/simulated_bus.h"
#include "scope/card_feed.h"
#include "tests/scope/scope_test_cards.h"
#include "support/loop_main_thread.h"

namespace {

SimulatedDeviceConfig Card(int number, uint16_t productId = 0x12)
{
    return ScopeTestCard(number, productId);
}

// A report with An-1 at an1 and every other input 0.
std::vector<uint8_t> Report(uint8_t an1)
{
    return ScopeTestReport({an1, 0, 0, 0, 0, 0, 0, 0});
}

class Log : public CardFeedListener {
public:
    std::vector<std::string> events;
    const CardFeed* feed = nullptr;

    void CardsChanged() override
    {
        std::string list = "cards";
        for (const auto& card : feed->Cards()) list += " " + std::to_string(card.number);
        events.push_back(list);
    }
    void Report(uint16_t card, const InputReport& report) override
    {
        events.push_back("report " + std::to_string(card) + " " + std::to_string(report.inputs.analog[0]));
    }
    void CardUnplugged(uint16_t card) override { events.push_back("unplugged " + std::to_string(card)); }
};

class CardFeedTest : public testing::Test {
protected:
    void SetUp() override { log.feed = &feed; }
    void TearDown() override { feed.Shutdown(); }

    // The device change that a bus notice posts, run on the test's main thread.
    void settle() { mainThread.runPending(); }

    // Sends a report and runs its hand-over.
    void report(const std::shared_ptr<SimulatedDevice>& device, uint8_t an1)
    {
        const size_t before = log.events.size();
        device->sendInput(Report(an1));
        ASSERT_TRUE(mainThread.runUntil([&] { return log.events.size() > before; })) << "no report handed over";
    }

    LoopMainThread mainThread;
    SimulatedBus bus;
    Log log;
    CardFeed feed{bus, mainThread, log};
};

TEST_F(CardFeedTest, FollowsCardsAndHandsOverTheirReportsWithoutWriting)
{
    auto mouse = bus.plug(SimulatedDeviceConfig{0x046D, 0xC077, "mouse", 5, 0, true});
    auto three = bus.plug(Card(3));
    feed.Start();
    EXPECT_EQ(log.events, (std::vector<std::string>{"cards 3"}));

    log.events.clear();
    auto seven = bus.plug(Card(7, 0xF0));
    settle();
    EXPECT_EQ(log.events, (std::vector<std::string>{"cards 3 7"}));

    log.events.clear();
    report(seven, 70);
    report(three, 30);
    EXPECT_EQ(log.events, (std::vector<std::string>{"report 7 70", "report 3 30"}));

    log.events.clear();
    bus.unplug(three);
    settle();
    EXPECT_EQ(log.events, (std::vector<std::string>{"unplugged 3", "cards 7"}));

    log.events.clear();
    auto threeAgain = bus.plug(Card(3));
    settle();
    report(threeAgain, 31);
    EXPECT_EQ(log.events, (std::vector<std::string>{"cards 7 3", "report 3 31"}));

    // Nothing was ever written, and the device that is no card was never opened.
    for (const auto& device : {three, seven, threeAgain}) EXPECT_EQ(device->writeAttempts(), 0u);
    EXPECT_EQ(bus.openCount(mouse), 0);
}

TEST_F(CardFeedTest, OfTwoCardsWithOneNumberTheFirstFoundIsTheCard)
{
    auto first = bus.plug(Card(5));
    auto second = bus.plug(Card(5));
    feed.Start();
    ASSERT_EQ(feed.Cards().size(), 2u);
    log.events.clear();
    // The second card's reports 99 and 98 are taken from its session while
    // the first card is there, and go nowhere.
    second->sendInput(Report(99));
    second->sendInput(Report(98));
    ASSERT_TRUE(mainThread.runUntil([&] { return second->reportsRead() >= 2; }));
    feed.Drain();
    report(first, 1);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "report 5 99"), 0);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "report 5 98"), 0);
    EXPECT_EQ(log.events.back(), "report 5 1");

    // With the first gone, the other one with that number is the card: the
    // number stays attached, so no unplug is told.
    log.events.clear();
    bus.unplug(first);
    settle();
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "unplugged 5"), 0);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "cards 5"), 1);
    report(second, 2);
    EXPECT_EQ(log.events.back(), "report 5 2");
}

TEST_F(CardFeedTest, ReportsAreTakenOffTheNodeWhileTheMainThreadIsBusy)
{
    // The kernel keeps 64 reports per open node; a window busy for longer
    // (start-up, a redraw, a dialog) must not leave them there.
    auto three = bus.plug(Card(3));
    feed.Start();
    log.events.clear();
    constexpr int kReports = 2000;
    for (int n = 0; n < kReports; ++n) three->sendInput(Report(static_cast<uint8_t>(n)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (three->reportsRead() < kReports && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(three->reportsRead(), static_cast<uint64_t>(kReports)) << "the main thread ran nothing meanwhile";
    EXPECT_TRUE(log.events.empty());
    ASSERT_TRUE(mainThread.runUntil([&] { return log.events.size() == kReports; }));
    for (int n = 0; n < kReports; ++n) ASSERT_EQ(log.events[n], "report 3 " + std::to_string(n % 256)) << n;
}

TEST_F(CardFeedTest, ACardThatCannotBeOpenedIsListedAsUnreadable)
{
    SimulatedDeviceConfig locked = Card(4);
    locked.openable = false;
    bus.plug(locked);
    bus.plug(Card(6));
    feed.Start();
    ASSERT_EQ(feed.Cards().size(), 2u);
    EXPECT_FALSE(feed.Find(4)->readable);
    EXPECT_TRUE(feed.Find(6)->readable);
    EXPECT_EQ(feed.Find(9), nullptr);
}

} // namespace
