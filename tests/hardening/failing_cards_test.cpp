// Cards that misbehave: writes that fail or block, reads that keep failing,
// cards that go away in the middle of a write or of a hand-over. The panel
// must stay consistent and keep running after each.

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

#include "tests/gui/gui_support.h"

namespace {

using namespace std::chrono_literals;

// The panel is alive: ticks still refresh the display of the current card.
void ExpectRefreshing(Rig& rig, const std::shared_ptr<SimulatedDevice>& card, uint8_t value)
{
    rig.SendInputs(card, {value, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(WaitFor([&] { return rig.form().Edit6->text() == QString::number(value); }, 2000));
}

TEST(FailingCards, FailedWritesChangeNothingAndTheNextSendCarriesTheImage)
{
    Rig rig;
    auto card = rig.Plug(1);
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return CurrentCard != nullptr; }));
    card->setWriteFailure(true);
    TypeInto(rig.form().Edit11, "700");
    Click(rig.form().Button10);
    EXPECT_EQ(card->outputReportCount(), 1u); // the reset report only
    EXPECT_EQ(CurrentCard->SerValue[2], 700);
    ExpectRefreshing(rig, card, 9);

    card->setWriteFailure(false);
    Click(rig.form().Button10);
    ASSERT_EQ(card->outputReportCount(), 2u);
    EXPECT_EQ(Decode(card->outputReports()[1]).ser[1], 700);
}

TEST(FailingCards, AWriteThatBlocksForASecondDelaysTicksButDoesNotPileThemUp)
{
    Rig rig;
    auto card = rig.Plug(2);
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return CurrentCard != nullptr; }));
    card->setWriteDelay(1000ms);
    // Count ticks through what they do: each rewrites the analog boxes.
    rig.form().Edit6->setText("x");
    QElapsedTimer clock;
    clock.start();
    Click(rig.form().Button10); // blocks the main thread for the write
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(card->outputReportCount(), 2u);
    // One tick was waiting; it runs, and the next comes a whole period later.
    card->setWriteDelay(0ms);
    QElapsedTimer afterWrite;
    afterWrite.start();
    ASSERT_TRUE(WaitFor([&] { return rig.form().Edit6->text() != "x"; }, 1000));
    rig.form().Edit6->setText("x");
    ASSERT_TRUE(WaitFor([&] { return rig.form().Edit6->text() != "x"; }, 1000));
    EXPECT_GE(afterWrite.elapsed(), 40);
    ExpectRefreshing(rig, card, 17);
}

TEST(FailingCards, ReadsThatFailForeverLeaveThePanelRunningAndUnplugPrompt)
{
    Rig rig;
    auto broken = rig.Plug(3);
    broken->setReadError(true);
    auto good = rig.Plug(4);
    rig.Start();
    ASSERT_EQ(rig.Entries(), (QStringList{"3", "4"}));
    PickEntry(rig.form(), 1);
    ExpectRefreshing(rig, good, 33);

    QElapsedTimer clock;
    clock.start();
    rig.UnplugAndWait(broken);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(rig.Entries(), (QStringList{"4"}));
    ExpectRefreshing(rig, good, 34);
}

TEST(FailingCards, UnpluggedDuringAWrite)
{
    Rig rig;
    auto card = rig.Plug(5);
    auto other = rig.Plug(6);
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return CurrentCard != nullptr; }));
    card->setWriteDelay(300ms);
    // The card goes while the main thread is blocked in its write.
    std::thread unplugger([&] {
        std::this_thread::sleep_for(100ms);
        rig.bus.unplug(card);
    });
    Click(rig.form().Button10);
    unplugger.join();
    ASSERT_TRUE(WaitFor([&] { return rig.Entries() == QStringList{"6"}; }));
    EXPECT_EQ(CurrentCard, nullptr);
    EXPECT_EQ(card->outputReportCount(), 1u); // the write failed: only the reset report arrived
    // The panel goes on: another card can be picked and driven.
    PickEntry(rig.form(), 0);
    ASSERT_NE(CurrentCard, nullptr);
    Click(rig.form().Button10);
    EXPECT_EQ(other->outputReportCount(), 2u);
}

TEST(FailingCards, UnpluggedDuringAHandOver)
{
    Rig rig;
    auto card = rig.Plug(7);
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return CurrentCard != nullptr; }));
    // The card streams; its read thread is nearly always waiting for the
    // main thread with a report when the card is found gone.
    card->setStreaming([] { return std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3}; });
    ASSERT_TRUE(WaitFor([&] { return CurrentCard && CurrentCard->Inputs[0] == 1; }));
    rig.UnplugAndWait(card);
    EXPECT_TRUE(CardList.empty());
    EXPECT_EQ(CurrentCard, nullptr);
    EXPECT_TRUE(HidCtl->Devices().empty());
    auto again = rig.PlugAndWait(7);
    EXPECT_NE(CurrentCard, nullptr); // a card plugged in now becomes current at once
    ExpectRefreshing(rig, again, 77);
}

} // namespace
