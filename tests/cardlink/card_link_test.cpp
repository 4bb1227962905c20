#include "tests/cardlink/card_link_fixture.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

const std::vector<uint8_t> kResetReport = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<uint16_t> cardNumbers()
{
    std::vector<uint16_t> numbers;
    for (auto* card : CardList) numbers.push_back(card->CardNumber);
    return numbers;
}

TEST(CardNumber, LastFourCharactersOfTheDriverKey)
{
    const struct {
        const char* key;
        int32_t number;
    } cases[] = {
        {"{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0012", 12},
        {"hidraw\\0003", 3},
        {"x\\0000", 0},
        {"x\\9999", 9999},
        {"abc\\12a4", 0}, // does not convert as a whole
        {"", 0},
        {"123", 123}, // short keys are converted whole
        {"7", 7},
        {"key-123", -123},
        {"ab $1F", 31}, // the conversion's hex prefix counts too
        {"k 012", 12},  // a leading space among the four is allowed
        {"k12 ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CardNumberOf(c.key), c.number) << c.key;
}

TEST_F(CardLinkTest, CardsAttachedAtStartGetRecordsOnlyAtFirstActivation)
{
    auto first = bus.plugQuietly(cardConfig("x\\0007"));
    auto keyboard = bus.plugQuietly([] {
        SimulatedDeviceConfig c;
        c.vendorId = 0x046D;
        c.productId = 0xC31C;
        return c;
    }());
    auto second = bus.plugQuietly(cardConfig("x\\0003", 0xF0));
    startCardLink();
    mainThread.runPending();

    // Setting the controller up ran a scan that did nothing.
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(first->outputReportCount(), 0u);
    EXPECT_EQ(second->outputReportCount(), 0u);
    for (auto* device : HidCtl->Devices()) EXPECT_FALSE(device->IsCheckedOut());

    firstActivation();
    EXPECT_EQ(cardNumbers(), (std::vector<uint16_t>{7, 3})); // enumeration order
    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 7", "add 3"}));
    EXPECT_EQ(panel.current, CardList[0]);
    EXPECT_EQ(first->outputReports(), (std::vector<std::vector<uint8_t>>{kResetReport}));
    EXPECT_EQ(second->outputReports(), (std::vector<std::vector<uint8_t>>{kResetReport}));

    // Every device met is checked out; only cards were opened.
    for (auto* device : HidCtl->Devices()) EXPECT_TRUE(device->IsCheckedOut());
    EXPECT_EQ(bus.openCount(keyboard), 0);
    EXPECT_EQ(keyboard->outputReportCount(), 0u);
    for (auto* device : HidCtl->Devices()) EXPECT_EQ(device->HasReadThread(), device->Attributes().VendorID == 0);

    // A second activation-like call finds nothing new.
    HidCtl->HidCtlDeviceChange(nullptr);
    EXPECT_EQ(CardList.size(), 2u);
}

TEST_F(CardLinkTest, CardPluggedLaterGetsItsResetReportBeforeAnyInputIsStored)
{
    startCardLink();
    firstActivation();

    // This card streams from the moment it can be read.
    SimulatedDeviceConfig config = cardConfig("x\\0012");
    auto card = bus.plugQuietly(config);
    card->setStreaming([] { return std::vector<uint8_t>{0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}; });
    bus.notifyChange();
    ASSERT_TRUE(mainThread.runUntil([&] { return !CardList.empty() && CardList[0]->Inputs[0] == 9; }));

    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 12"}));
    EXPECT_EQ(panel.inputsWereZeroAtAdd, (std::vector<bool>{true}));
    EXPECT_EQ(card->outputReports(), (std::vector<std::vector<uint8_t>>{kResetReport}));
    EXPECT_EQ(CardList[0]->CardNumber, 12);
}

TEST_F(CardLinkTest, InputReportsReachEveryRecordWithTheCardNumber)
{
    auto a = bus.plugQuietly(cardConfig("x\\0005"));
    auto b = bus.plugQuietly(cardConfig("y\\0005"));
    auto c = bus.plugQuietly(cardConfig("z\\0006"));
    startCardLink();
    firstActivation();
    ASSERT_EQ(CardList.size(), 3u);

    feed(a, {0x33, 1, 2, 3, 4, 5, 6, 7, 8, 0xA5, 6}); // the report ID plays no part
    EXPECT_EQ(CardList[0]->Inputs, (std::array<int32_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 0xA5, 6}));
    EXPECT_EQ(CardList[1]->Inputs, CardList[0]->Inputs);
    EXPECT_EQ(CardList[2]->Inputs, (std::array<int32_t, 10>{}));

    // Unplugging either card of a shared number removes both records; the
    // other card stays checked out and its reports find no record.
    bus.unplug(b);
    ASSERT_TRUE(mainThread.runUntil([&] { return CardList.size() == 1; }));
    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 5", "add 5", "add 6", "remove 5", "remove 5"}));
    feed(a, {0, 50, 50, 50, 50, 50, 50, 50, 50, 0, 0});
    EXPECT_EQ(cardNumbers(), (std::vector<uint16_t>{6}));
    EXPECT_EQ(CardList[0]->Inputs, (std::array<int32_t, 10>{}));
    EXPECT_TRUE(HidCtl->Devices()[0]->IsCheckedOut());
}

TEST_F(CardLinkTest, UnplugRemovesRecordsBeforeCheckInAndLateReportsFindNone)
{
    auto card = bus.plugQuietly(cardConfig("x\\0004"));
    startCardLink();
    firstActivation();
    ASSERT_EQ(CardList.size(), 1u);

    // A report is handed over and waits for the main thread when the card
    // is found gone: the unplug handler takes the record out, then check in
    // runs that report, which must find no record. Had check in come first,
    // the report would have reached the record still in the list, and the
    // panel would have been handed a record holding 77.
    card->sendInput({0, 77});
    ASSERT_TRUE(mainThread.waitForTask(2s));
    bus.unplugQuietly(card);
    HidCtl->DeviceChange();
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 4", "remove 4"}));
    EXPECT_EQ(panel.removedInputs, (std::vector<std::array<int32_t, 10>>{{}})) << "the late report reached the record";
    EXPECT_TRUE(HidCtl->Devices().empty()); // checked in and destroyed
    mainThread.runPending();
    EXPECT_EQ(card->outputReportCount(), 1u); // the reset report only: nothing at unplug
}

TEST_F(CardLinkTest, ChangeThatOnlyRemovedDevicesChangesNothingElse)
{
    auto a = bus.plugQuietly(cardConfig("x\\0001"));
    auto other = bus.plugQuietly([] {
        SimulatedDeviceConfig c;
        c.productId = 0x55; // vendor 0 but not a card
        return c;
    }());
    startCardLink();
    firstActivation();
    ASSERT_EQ(CardList.size(), 1u);

    int scans = 0;
    struct Counter {
        int* scans;
        void changed(void*) { ++*scans; }
    } counter{&scans};
    // Watch the change event through a second binding (it runs a change).
    HidCtl->SetOnDeviceChange(HidNotifyEvent::bind<&Counter::changed>(&counter));
    bus.unplug(other);
    ASSERT_TRUE(mainThread.runUntil([&] { return scans == 1; }));
    EXPECT_EQ(CardList.size(), 1u);
    EXPECT_EQ(HidCtl->Devices().size(), 1u); // vendor 0: checked in at unplug
    EXPECT_EQ(bus.openCount(other), 0);
    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 1"}));
    EXPECT_EQ(a->outputReportCount(), 1u);
}

TEST_F(CardLinkTest, DevicesThatAreNotCardsAreCheckedInWhenUnplugged)
{
    // Other vendors (one with a card's product ID) and vendor 0 with another
    // product: each is checked out by the scan, never opened, and leaves the
    // device list when it goes.
    const struct {
        uint16_t vendorId, productId;
    } kinds[] = {{0x1234, 0x12}, {0x046D, 0xC31C}, {0x1234, 0xF0}, {0, 0x55}};
    auto card = bus.plugQuietly(cardConfig("x\\0002"));
    std::vector<std::shared_ptr<SimulatedDevice>> others;
    for (const auto& kind : kinds) {
        SimulatedDeviceConfig c;
        c.vendorId = kind.vendorId;
        c.productId = kind.productId;
        others.push_back(bus.plugQuietly(c));
    }
    startCardLink();
    firstActivation();
    ASSERT_EQ(HidCtl->Devices().size(), 1 + others.size());
    for (auto* device : HidCtl->Devices()) EXPECT_TRUE(device->IsCheckedOut());

    for (size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "device " << i);
        bus.unplugQuietly(others[i]);
        HidCtl->DeviceChange();
        const auto devices = HidCtl->Devices();
        ASSERT_EQ(devices.size(), others.size() - i);
        for (auto* device : devices) {
            EXPECT_NE(device->NodeId(), others[i]->nodeId());
            EXPECT_TRUE(device->IsPluggedIn());
        }
        EXPECT_EQ(bus.openCount(others[i]), 0);
    }
    EXPECT_EQ(cardNumbers(), (std::vector<uint16_t>{2}));
    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 2"}));
    EXPECT_EQ(card->outputReportCount(), 1u);

    // With nothing left that went, a change that finds nothing new is no
    // change: the event is not raised (the rebinding runs one such change,
    // DeviceChange another).
    int changes = 0;
    struct Counter {
        int* changes;
        void changed(void*) { ++*changes; }
    } counter{&changes};
    HidCtl->SetOnDeviceChange(HidNotifyEvent::bind<&Counter::changed>(&counter));
    HidCtl->DeviceChange();
    EXPECT_EQ(changes, 0);
}

TEST_F(CardLinkTest, BeforeFirstActivationUnpluggedDevicesLeaveTheList)
{
    auto card = bus.plugQuietly(cardConfig("x\\0002"));
    auto mouse = bus.plugQuietly([] {
        SimulatedDeviceConfig c;
        c.vendorId = 0x1234;
        return c;
    }());
    startCardLink();
    bus.unplug(card);
    bus.unplug(mouse);
    mainThread.runUntil([&] { return mainThread.queued() == 0; }, 200ms);
    EXPECT_TRUE(HidCtl->Devices().empty());
    firstActivation();
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(card->outputReportCount(), 0u);
}

TEST_F(CardLinkTest, NegativeCardNumberStillFindsItsRecordAtUnplug)
{
    auto card = bus.plugQuietly(cardConfig("key-123"));
    startCardLink();
    firstActivation();
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_EQ(CardList[0]->CardNumber, 65413); // -123 kept in 16 bits
    feed(card, {0, 11});
    EXPECT_EQ(CardList[0]->Inputs[0], 11);
    bus.unplug(card);
    ASSERT_TRUE(mainThread.runUntil([&] { return CardList.empty(); }));
    EXPECT_EQ(panel.log, (std::vector<std::string>{"add 65413", "remove 65413"}));
}

TEST_F(CardLinkTest, ShortAndLongInputReports)
{
    SimulatedDeviceConfig config = cardConfig("x\\0009");
    config.inputReportByteLength = 65;
    auto card = bus.plugQuietly(config);
    startCardLink();
    firstActivation();
    std::vector<uint8_t> longReport(65, 0xEE);
    longReport[0] = 0;
    feed(card, longReport);
    EXPECT_EQ(CardList[0]->Inputs[9], 0xEE);
    feed(card, {0, 1, 2}); // two data bytes: the other slots read 0
    EXPECT_EQ(CardList[0]->Inputs, (std::array<int32_t, 10>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CardLinkTest, ShutdownWithStreamingCardsIsPromptAndSendsNothing)
{
    std::vector<std::shared_ptr<SimulatedDevice>> cards;
    for (int i = 0; i < 2; ++i) {
        cards.push_back(bus.plugQuietly(cardConfig("x\\000" + std::to_string(i))));
        cards.back()->setStreaming([] { return std::vector<uint8_t>(11, 3); });
    }
    startCardLink();
    firstActivation();
    ASSERT_TRUE(mainThread.runUntil([&] { return CardList[0]->Inputs[0] == 3 && CardList[1]->Inputs[0] == 3; }));
    ASSERT_TRUE(mainThread.waitForTask(2s));

    const auto before = std::chrono::steady_clock::now();
    ShutdownCardLink();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(HidCtl, nullptr);
    mainThread.runPending(); // whatever was left in the queue runs nothing
    for (auto& c : cards) EXPECT_EQ(c->outputReportCount(), 1u); // the reset report only
}

} // namespace
