// Starting and closing the whole panel again and again with eight cards
// streaming input: no hang, no abort, and nothing sent at exit.

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/main_window_close.h"
#include "tests/gui/gui_support.h"

namespace {

TEST(Shutdown, HundredStartsAndClosesWithEightStreamingCards)
{
    qint64 slowest = 0;
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::shared_ptr<SimulatedDevice>> cards;
        std::vector<size_t> sentBeforeClose;
        QElapsedTimer clock;
        {
            Rig rig;
            for (int i = 0; i < 8; ++i) {
                cards.push_back(rig.bus.plugQuietly(CardConfig(10 + i)));
                const auto value = static_cast<uint8_t>(run + i);
                cards.back()->setStreaming([value] { return std::vector<uint8_t>(11, value); });
            }
            rig.Start();
            EndAtMainWindowClose(rig.form(), rig.mainThread); // as the program does
            ASSERT_TRUE(WaitFor([&] { return CardList.size() == 8; }));
            // Let the display run a few ticks on the streaming inputs.
            ASSERT_TRUE(WaitFor([&] { return rig.form().Edit6->text() == QString::number(run % 256); }));
            for (auto& card : cards) sentBeforeClose.push_back(card->writeAttempts());
            rig.form().close();
            clock.start();
        } // the rig goes as the program ends: windows, then the card link
        slowest = std::max(slowest, clock.elapsed());
        EXPECT_LT(clock.elapsed(), 1000);
        for (size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i]->writeAttempts(), sentBeforeClose[i]);
        if (HasFailure()) return;
    }
    RecordProperty("slowest_close_ms", static_cast<int>(slowest));
}

// Qt ends the event loop through a queued quit, so whatever was queued just
// before the close would still run. After the close nothing may: not a
// report a read thread handed over, not a device notice (whose new card would
// be sent its reset report), not a tick.
TEST(Shutdown, NothingQueuedJustBeforeTheCloseRunsAfterIt)
{
    Rig rig;
    auto first = rig.bus.plugQuietly(CardConfig(3));
    rig.Start();
    ASSERT_TRUE(WaitFor([&] { return CardList.size() == 1; }));
    EndAtMainWindowClose(rig.form(), rig.mainThread);
    const c_ser* record = CardList[0];
    const auto inputsBefore = record->Inputs;
    const size_t sentToFirst = first->writeAttempts();
    const QString shownBefore = rig.form().Edit6->text();

    // From here on the test does not let the event loop run until the close.
    const uint64_t readBefore = first->reportsRead();
    first->sendInput({0, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0xFF, 0x03});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (first->reportsRead() == readBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(first->reportsRead(), readBefore) << "the read thread never read the report";
    auto second = rig.bus.plug(CardConfig(4)); // its notice is queued at once
    // The read thread posts its hand-over right after the read; 60 ms also
    // let a tick of the 50 ms timer fall due.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));

    rig.form().close();
    QTest::qWait(200); // the event loop runs whatever is queued

    EXPECT_EQ(CardList.size(), 1u) << "the device notice was handled after the close";
    EXPECT_EQ(second->writeAttempts(), 0u) << "a card plugged just before the close was sent a report";
    EXPECT_EQ(rig.bus.openCount(second), 0);
    EXPECT_EQ(record->Inputs, inputsBefore) << "the input report was stored after the close";
    EXPECT_EQ(rig.form().Edit6->text(), shownBefore);
    EXPECT_EQ(first->writeAttempts(), sentToFirst);
}

} // namespace
