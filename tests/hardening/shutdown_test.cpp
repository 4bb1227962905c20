// Starting and closing the whole panel again and again with eight cards
// streaming input: no hang, no abort, and nothing sent at exit.

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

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

} // namespace
