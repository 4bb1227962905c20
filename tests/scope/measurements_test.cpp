// What the window reads off the chart: the statistics of the span shown
// (from the chart's columns, so a report shared with others in a column
// still counts) and the values at the two cursors.

#include <gtest/gtest.h>

#include "scope/measurements.h"

namespace {

constexpr int64_t kMs = 1000;

InputSample Sample(int64_t us, uint8_t an1, uint8_t an2, uint16_t digital)
{
    InputSample s;
    s.timeUs = us;
    s.analog[0] = an1;
    s.analog[1] = an2;
    s.digital = digital;
    return s;
}

TEST(SpanStatistics, MinMaxAndMeanOverTheReportsInTheWindowOnly)
{
    SampleRing ring(100);
    // Before the window: a value that holds into it but is no report of it.
    ring.push(Sample(5 * kMs, 255, 0, 0x3FF));
    // In the window (10..20 ms), three reports in one column, one alone.
    ring.push(Sample(11 * kMs, 10, 200, 0x001));
    ring.push(Sample(11 * kMs + 100, 250, 100, 0x000));
    ring.push(Sample(11 * kMs + 200, 20, 50, 0x001));
    ring.push(Sample(18 * kMs, 40, 0, 0x004));
    // After it.
    ring.push(Sample(25 * kMs, 0, 255, 0x3FF));
    ColumnWindow window(5, 2 * kMs); // columns of 2 ms: 10..20 ms ends at column 9
    window.rebuild(ring, 9);
    ASSERT_EQ(window.startUs(), 10 * kMs);

    const SpanStatistics stats = StatisticsOf(window);
    EXPECT_EQ(stats.reports, 4u);
    const ChannelStatistics& an1 = stats.channels[0];
    EXPECT_EQ(an1.min, 10);
    EXPECT_EQ(an1.max, 250);
    EXPECT_DOUBLE_EQ(an1.mean, (10 + 250 + 20 + 40) / 4.0);
    const ChannelStatistics& an2 = stats.channels[1];
    EXPECT_EQ(an2.min, 0);
    EXPECT_EQ(an2.max, 200);
    EXPECT_DOUBLE_EQ(an2.mean, 350 / 4.0);
    // IN1 was on in two of four reports; IN3 in one; IN10 in none (the
    // reports before and after the window had it on).
    EXPECT_DOUBLE_EQ(stats.channels[kAnalogChannels].mean, 0.5);
    EXPECT_EQ(stats.channels[kAnalogChannels].max, 1);
    EXPECT_DOUBLE_EQ(stats.channels[kAnalogChannels + 2].mean, 0.25);
    EXPECT_EQ(stats.channels[kChannels - 1].max, 0);
}

TEST(SpanStatistics, FollowLiveSamplesAsTheWindowMoves)
{
    ColumnWindow window(4, 1 * kMs); // the last 4 ms
    window.add(Sample(1 * kMs, 100, 0, 0));
    window.add(Sample(2 * kMs, 200, 0, 0));
    EXPECT_EQ(StatisticsOf(window).channels[0].max, 200);
    // 200 leaves on the left when the window reaches 6 ms.
    window.add(Sample(6 * kMs, 50, 0, 0));
    const SpanStatistics stats = StatisticsOf(window);
    EXPECT_EQ(stats.reports, 1u);
    EXPECT_EQ(stats.channels[0].max, 50);
    EXPECT_DOUBLE_EQ(stats.channels[0].mean, 50);
}

TEST(SpanStatistics, AnEmptySpanHasNoReports)
{
    ColumnWindow window(10, 1 * kMs);
    EXPECT_EQ(StatisticsOf(window).reports, 0u);
}

TEST(CursorReadings, ValuesAtEachCursorAndTheirDifference)
{
    SampleRing ring(10);
    ring.push(Sample(10 * kMs, 30, 200, 0x001));
    ring.push(Sample(20 * kMs, 130, 50, 0x002));

    struct Case {
        int64_t at;
        bool hasReport;
        int an1;
    } cases[] = {{9 * kMs, false, 0}, {10 * kMs, true, 30}, {19 * kMs, true, 30}, {20 * kMs, true, 130}, {99 * kMs, true, 130}};
    for (const Case& c : cases) {
        const CursorReading reading = ReadCursor(ring, c.at);
        EXPECT_EQ(reading.timeUs, c.at);
        ASSERT_EQ(reading.report.has_value(), c.hasReport) << c.at;
        if (c.hasReport) {
            EXPECT_EQ(reading.value(0), c.an1) << c.at;
        }
    }

    CursorPair pair{ReadCursor(ring, 15 * kMs), ReadCursor(ring, 25 * kMs)};
    ASSERT_TRUE(pair.haveValues());
    EXPECT_EQ(pair.deltaUs(), 10 * kMs);
    EXPECT_EQ(pair.difference(0), 100);
    EXPECT_EQ(pair.difference(1), -150);
    EXPECT_EQ(pair.difference(kAnalogChannels), -1);     // IN1 went off
    EXPECT_EQ(pair.difference(kAnalogChannels + 1), 1);  // IN2 came on
    // B before A: the time and the differences go the other way.
    CursorPair back{pair.b, pair.a};
    EXPECT_EQ(back.deltaUs(), -10 * kMs);
    EXPECT_EQ(back.difference(1), 150);
    // A before the first report: no values to take apart.
    CursorPair early{ReadCursor(ring, 1 * kMs), ReadCursor(ring, 25 * kMs)};
    EXPECT_FALSE(early.haveValues());
}

} // namespace
