// Runs in the guest, once with the udev daemon and once without it (the
// backend then watches raw kernel uevents): cards plugged and unplugged while
// the card link runs on the Linux backend. The cards are made in-process
// through uhid so that a test can unplug and plug them back to back, within
// microseconds, while the program's main loop is held.
//
// RIG_EXPECT_MONITOR names the kind of device monitor the backend must use
// in this boot: "udev" or "kernel".

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "cardlink/uusbquendrix.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/linux_hid_bus.h"
#include "support/loop_main_thread.h"
#include "tests/helpers/recording_panel.h"
#include "uhid_device.h"

using namespace std::chrono_literals;

namespace {

const std::vector<uint8_t> kResetReport = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int minorOf(const std::string& node)
{
    const auto number = hidrawNumber(node);
    return number ? static_cast<int>(*number) : -1;
}

c_ser* recordOf(int cardNumber)
{
    for (c_ser* card : CardList)
        if (card->CardNumber == cardNumber) return card;
    return nullptr;
}

} // namespace

// The card link as the program runs it, past its first activation, with no
// card attached at start.
class Hotplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        CardList.clear();
        form2 = std::make_unique<TForm2>(bus, mainThread, panel);
        panel.firstActivation = false;
        HidCtl->HidCtlDeviceChange(nullptr);
        ASSERT_TRUE(CardList.empty()) << "a card is attached before the test plugged one";
    }

    void TearDown() override
    {
        form2.reset();
        ShutdownCardLink();
    }

    bool run(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        return mainThread.runUntil(done, timeout);
    }

    LoopMainThread mainThread;
    LinuxHidBus bus;
    RecordingPanel panel;
    std::unique_ptr<TForm2> form2;
};

TEST_F(Hotplug, BackendUsesTheExpectedMonitor)
{
    const char* expected = std::getenv("RIG_EXPECT_MONITOR");
    ASSERT_NE(expected, nullptr) << "RIG_EXPECT_MONITOR is not set";
    EXPECT_EQ(bus.monitorKind(), expected);
}

TEST_F(Hotplug, CardPluggedInGetsRecordAndResetReportAndLosesItWhenUnplugged)
{
    auto card = std::make_unique<UhidDevice>(CardConfig());
    const int number = minorOf(card->waitHidrawNode(5s));
    ASSERT_GE(number, 0);

    ASSERT_TRUE(run([&] { return CardList.size() == 1; })) << "the plugged card got no record";
    EXPECT_EQ(CardList[0]->CardNumber, number);
    EXPECT_EQ(panel.added, std::vector<int>({number}));
    ASSERT_TRUE(card->waitOutputs(1, 5s));
    EXPECT_EQ(card->outputs()[0], kResetReport);

    ASSERT_TRUE(card->sendInput({1, 2, 3, 4, 5, 6, 7, 8, 9, 1}));
    ASSERT_TRUE(run([&] { return CardList[0]->Inputs[0] == 1; }, 5s)) << "input report not stored";
    EXPECT_EQ(CardList[0]->Inputs, (std::array<int32_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 1}));

    card->destroy();
    ASSERT_TRUE(run([&] { return CardList.empty(); })) << "the unplugged card kept its record";
    EXPECT_EQ(panel.removed, std::vector<int>({number}));
    ASSERT_TRUE(run([&] { return HidCtl->Devices().empty(); }, 5s));
    EXPECT_EQ(card->outputCount(), 1u);
}

// Unplugged and plugged in again at once: hidraw keeps a node's number while
// any program holds the node open, so a new device can get the same
// /dev/hidrawN (and so the same card number) only once the program has
// checked the old one in. Here the new card is made right then, inside the
// device change that dropped the old one, before its scan: the program sees
// the new device on the old node while still handling the removal.
TEST_F(Hotplug, QuickUnplugAndReplugOnTheSameNodeIsANewCard)
{
    auto first = std::make_unique<UhidDevice>(CardConfig());
    const std::string node = first->waitHidrawNode(5s);
    ASSERT_FALSE(node.empty());
    ASSERT_TRUE(run([&] { return CardList.size() == 1; })) << "the first card got no record";
    ASSERT_TRUE(first->waitOutputs(1, 5s));

    std::unique_ptr<UhidDevice> second;
    std::string secondNode;
    panel.onScan = [&] {
        if (second || panel.removed.empty()) return;
        second = std::make_unique<UhidDevice>(CardConfig());
        secondNode = second->waitHidrawNode(5s);
    };
    first->destroy();

    ASSERT_TRUE(run([&] { return panel.removed.size() == 1 && panel.added.size() == 2; }))
        << "removed " << panel.removed.size() << ", added " << panel.added.size();
    panel.onScan = nullptr;
    ASSERT_EQ(secondNode, node) << "the kernel did not give the new card the old node";
    EXPECT_EQ(panel.removed, std::vector<int>({minorOf(node)}));
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_EQ(CardList[0]->CardNumber, minorOf(node));
    const auto devices = HidCtl->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(CardList[0]->Device, devices[0]);
    EXPECT_TRUE(devices[0]->HasReadThread());

    ASSERT_TRUE(second->waitOutputs(1, 5s)) << "the new card got no reset report";
    EXPECT_EQ(second->outputs()[0], kResetReport);

    // Its read thread reads the new device.
    ASSERT_TRUE(second->sendInput({9, 8, 7, 6, 5, 4, 3, 2, 1, 2}));
    ASSERT_TRUE(run([&] { return CardList[0]->Inputs[0] == 9; }, 5s)) << "the new card's report was not stored";

    mainThread.runFor(200ms);
    EXPECT_EQ(first->outputCount(), 1u);
    EXPECT_EQ(second->outputCount(), 1u);
}

// A device that the program listed but never opened (here one of vendor 0
// that is not a card) unplugged, and a card plugged in at once: nothing
// holds the node, so the card gets the same /dev/hidrawN before the program
// has looked. The program must still see a new device there, drop the old
// one and take the card up.
TEST_F(Hotplug, CardPluggedAtOnceOntoTheNodeOfAnUnopenedDevice)
{
    auto other = std::make_unique<UhidDevice>(OtherDeviceConfig());
    const std::string node = other->waitHidrawNode(5s);
    ASSERT_FALSE(node.empty());
    ASSERT_TRUE(run([&] { return HidCtl->Devices().size() == 1 && HidCtl->Devices()[0]->IsCheckedOut(); }))
        << "the other device was not listed";
    ASSERT_TRUE(CardList.empty());

    // Back to back, with the main loop held.
    other->destroy();
    auto card = std::make_unique<UhidDevice>(CardConfig());
    ASSERT_EQ(card->waitHidrawNode(5s), node) << "the kernel did not give the card the old node";

    ASSERT_TRUE(run([&] { return CardList.size() == 1; })) << "the card on the old node got no record";
    EXPECT_EQ(CardList[0]->CardNumber, minorOf(node));
    ASSERT_TRUE(card->waitOutputs(1, 5s)) << "the card got no reset report";
    EXPECT_EQ(card->outputs()[0], kResetReport);
    // The old device, of vendor 0, was checked in at its unplug.
    ASSERT_TRUE(run([&] { return HidCtl->Devices().size() == 1; }, 5s));
    EXPECT_TRUE(IsCard(*HidCtl->Devices()[0]));
    EXPECT_EQ(other->timesOpened(), 0);
}

// Unplugged and plugged in again back to back, before the program has seen
// either: the new card gets another node while the program still holds the
// old one open. One device change drops the old card and takes up the new.
TEST_F(Hotplug, UnplugAndReplugBeforeTheProgramLooks)
{
    auto first = std::make_unique<UhidDevice>(CardConfig());
    const std::string firstNode = first->waitHidrawNode(5s);
    ASSERT_TRUE(run([&] { return CardList.size() == 1; })) << "the first card got no record";
    ASSERT_TRUE(first->waitOutputs(1, 5s));

    first->destroy();
    auto second = std::make_unique<UhidDevice>(CardConfig(0xF0));
    const std::string secondNode = second->waitHidrawNode(5s);
    ASSERT_FALSE(secondNode.empty());

    ASSERT_TRUE(run([&] { return panel.removed.size() == 1 && panel.added.size() == 2; }))
        << "removed " << panel.removed.size() << ", added " << panel.added.size();
    EXPECT_EQ(panel.removed, std::vector<int>({minorOf(firstNode)}));
    ASSERT_EQ(CardList.size(), 1u);
    EXPECT_EQ(CardList[0]->CardNumber, minorOf(secondNode));
    ASSERT_TRUE(run([&] { return HidCtl->Devices().size() == 1; }, 5s));
    ASSERT_TRUE(second->waitOutputs(1, 5s));
    EXPECT_EQ(second->outputs()[0], kResetReport);
    mainThread.runFor(200ms);
    EXPECT_EQ(first->outputCount(), 1u);
    EXPECT_EQ(second->outputCount(), 1u);
}

TEST_F(Hotplug, ThreeCardsAtOnce)
{
    std::vector<std::unique_ptr<UhidDevice>> cards;
    for (int i = 0; i < 3; ++i) cards.push_back(std::make_unique<UhidDevice>(CardConfig(i == 1 ? 0xF0 : 0x12)));
    std::vector<int> numbers;
    for (auto& card : cards) numbers.push_back(minorOf(card->waitHidrawNode(5s)));
    ASSERT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), 3u);

    ASSERT_TRUE(run([&] { return CardList.size() == 3; })) << "records: " << CardList.size();
    EXPECT_EQ(std::set<int>(panel.added.begin(), panel.added.end()), std::set<int>(numbers.begin(), numbers.end()));

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(cards[i]->sendInput({static_cast<uint8_t>(0x40 + i), 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(run([&] {
        for (int i = 0; i < 3; ++i) {
            c_ser* record = recordOf(numbers[i]);
            if (!record || record->Inputs[0] != 0x40 + i) return false;
        }
        return true;
    }, 5s)) << "each card's report must reach its own record";

    mainThread.runFor(200ms);
    for (auto& card : cards) {
        ASSERT_EQ(card->outputCount(), 1u);
        EXPECT_EQ(card->outputs()[0], kResetReport);
    }

    for (auto& card : cards) card->destroy();
    ASSERT_TRUE(run([&] { return CardList.empty() && panel.removed.size() == 3; }));
    EXPECT_EQ(std::set<int>(panel.removed.begin(), panel.removed.end()), std::set<int>(numbers.begin(), numbers.end()));
    ASSERT_TRUE(run([&] { return HidCtl->Devices().empty(); }, 5s));
}
