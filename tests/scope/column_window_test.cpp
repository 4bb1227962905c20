// The per-column decimation: a single report that jumps must show at every
// span, whether the columns were built from the ring or fed live, and a
// column must never keep what an earlier one held.

#include <gtest/gtest.h>

#include <string>

#include "scope/column_window.h"

namespace {

constexpr int64_t kSecond = 1000000;

InputSample Sample(int64_t us, uint8_t analog, uint16_t digital)
{
    InputSample s;
    s.timeUs = us;
    s.analog.fill(analog);
    s.digital = digital;
    return s;
}

// What the chart draws for a span: as many columns as the plot is wide.
ColumnWindow WindowFor(int spanSeconds, int columns)
{
    const int64_t spanUs = spanSeconds * kSecond;
    return ColumnWindow(columns, (spanUs + columns - 1) / columns);
}

struct Glitch {
    int spanSeconds;
    int columns;
};

void PrintTo(const Glitch& glitch, std::ostream* os)
{
    *os << glitch.spanSeconds << " s over " << glitch.columns << " columns";
}

class SingleReportGlitch : public testing::TestWithParam<Glitch> {};

// A card sending 1,000 reports a second with every input steady at 100 and
// IN1..IN10 off, but one report in the middle of the span with every analog
// input at 255 and every digital input on, and one with the analog inputs at
// 0. Both must reach their column's range, and nothing else may.
TEST_P(SingleReportGlitch, ShowsInItsColumnBuiltAndLive)
{
    const auto [spanSeconds, columns] = GetParam();
    const int64_t spanUs = spanSeconds * kSecond;
    const int64_t start = 5 * kSecond; // the card came a while after the scope started
    const int64_t end = start + spanUs;
    // Each in the middle of its column, so that it is neither the first nor
    // the last report there.
    const int64_t columnUs = (spanUs + columns - 1) / columns;
    const int64_t highAt = (start + spanUs / 3) / columnUs * columnUs + columnUs / 2;
    const int64_t lowAt = (start + 2 * spanUs / 3) / columnUs * columnUs + columnUs / 2;

    SampleRing ring(static_cast<size_t>(spanSeconds) * 1000 + 10);
    ColumnWindow live = WindowFor(spanSeconds, columns);
    for (int64_t t = start; t < end; t += 1000) {
        InputSample s = Sample(t, 100, 0);
        if (t <= highAt && highAt < t + 1000) s = Sample(t, 255, 0x3FF);
        if (t <= lowAt && lowAt < t + 1000) s = Sample(t, 0, 0);
        ring.push(s);
        live.add(s);
    }
    live.slideTo(live.columnOf(end - 1));
    ColumnWindow built = WindowFor(spanSeconds, columns);
    built.rebuild(ring, built.columnOf(end - 1));

    for (const ColumnWindow* window : {&built, &live}) {
        SCOPED_TRACE(window == &built ? "built from the ring" : "fed live");
        const int64_t highColumn = window->columnOf(highAt - highAt % 1000) - window->firstColumn();
        const int64_t lowColumn = window->columnOf(lowAt - lowAt % 1000) - window->firstColumn();
        ASSERT_GE(highColumn, 0);
        ASSERT_LT(lowColumn, window->columns());
        uint64_t total = 0;
        for (int i = 0; i < window->columns(); ++i) {
            const ColumnSummary& column = window->column(i);
            total += column.count;
            if (column.count == 0) continue;
            for (int channel = 0; channel < kChannels; ++channel) {
                const auto c = static_cast<size_t>(channel);
                const bool analog = channel < kAnalogChannels;
                const int steady = analog ? 100 : 0;
                const int highValue = analog ? 255 : 1;
                const int expectHigh = i == highColumn ? highValue : steady;
                const int expectLow = analog && i == lowColumn ? 0 : steady;
                ASSERT_EQ(column.high[c], expectHigh) << "column " << i << " channel " << channel;
                ASSERT_EQ(column.low[c], expectLow) << "column " << i << " channel " << channel;
            }
        }
        // Every report from the window's start on is in some column.
        EXPECT_EQ(total, ring.size() - ring.firstAtOrAfter(window->startUs()));
        EXPECT_GT(total, ring.size() * 99 / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySpan, SingleReportGlitch,
                         testing::Values(Glitch{10, 700}, Glitch{30, 700}, Glitch{60, 700}, Glitch{120, 700},
                                         Glitch{300, 700}, Glitch{600, 700}, Glitch{10, 1913}, Glitch{600, 1913},
                                         Glitch{600, 64}),
                         [](const testing::TestParamInfo<Glitch>& info) {
                             return std::to_string(info.param.spanSeconds) + "s_" +
                                    std::to_string(info.param.columns) + "columns";
                         });

TEST(ColumnWindow, AColumnReusedAfterSlidingStartsEmpty)
{
    // Four columns of 10 us. A glitch at t = 5 (column 0); then the window
    // slides on to end at column 5, so that columns 4 and 5 reuse the slots
    // that columns 0 and 1 had.
    ColumnWindow window(4, 10);
    window.add(Sample(5, 255, 1));
    window.add(Sample(15, 100, 0));
    window.slideTo(5);
    EXPECT_EQ(window.firstColumn(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(window.column(i).count, 0u) << "column " << i;
    // What held into the window is the last report before it.
    ASSERT_TRUE(window.before().has_value());
    EXPECT_EQ(window.before()->analog[0], 100);
    EXPECT_EQ(window.before()->digital, 0);

    window.add(Sample(52, 7, 0));
    EXPECT_EQ(window.column(3).count, 1u);
    EXPECT_EQ(window.column(3).high[0], 7);
}

TEST(ColumnWindow, ASampleLaterThanTheWindowSlidesIt)
{
    ColumnWindow window(3, 10);
    window.add(Sample(1, 1, 0));
    window.add(Sample(95, 9, 0)); // column 9: the window now holds 7..9
    EXPECT_EQ(window.lastColumn(), 9);
    EXPECT_EQ(window.column(2).last[0], 9);
    EXPECT_EQ(window.before()->analog[0], 1);
}

TEST(ColumnWindow, KeepsFirstAndLastInOrderOfArrival)
{
    ColumnWindow window(2, 100);
    const uint8_t values[] = {40, 200, 3, 90};
    for (int i = 0; i < 4; ++i) window.add(Sample(110 + i, values[i], static_cast<uint16_t>(i == 2 ? 0x200 : 0)));
    const ColumnSummary& column = window.column(1);
    EXPECT_EQ(column.count, 4u);
    EXPECT_EQ(column.first[0], 40);
    EXPECT_EQ(column.last[0], 90);
    EXPECT_EQ(column.low[0], 3);
    EXPECT_EQ(column.high[0], 200);
    // IN10 was on for one report only.
    EXPECT_EQ(column.high[kAnalogChannels + 9], 1);
    EXPECT_EQ(column.low[kAnalogChannels + 9], 0);
    EXPECT_EQ(column.last[kAnalogChannels + 9], 0);
}

TEST(ColumnWindow, RebuildFindsTheReportBeforeTheWindowAndMarksBreaks)
{
    SampleRing ring(16);
    ring.push(Sample(5, 11, 0));
    InputSample back = Sample(47, 22, 0);
    back.afterBreak = true; // the card came back
    ring.push(back);
    ColumnWindow window(3, 10); // ends at column 4: 20..49
    window.rebuild(ring, 4);
    ASSERT_TRUE(window.before().has_value());
    EXPECT_EQ(window.before()->analog[0], 11);
    EXPECT_TRUE(window.column(2).afterBreak);
    EXPECT_EQ(window.column(2).first[0], 22);
}

TEST(ColumnWindow, MovedOnItHoldsWhatARebuildGives)
{
    // A frozen chart built while reports still came into its last column,
    // then moved on (a trigger's next capture): the last column takes the
    // reports that came after the build, and the new columns theirs.
    SampleRing ring(64);
    ColumnWindow moved(4, 10);
    for (int64_t t : {3, 12, 31}) ring.push(Sample(t, static_cast<uint8_t>(t), 0));
    moved.rebuild(ring, 3); // 0..39, last column 30..39 with one report
    ring.push(Sample(35, 200, 1));
    ring.push(Sample(38, 1, 0));
    ring.push(Sample(44, 50, 0));
    ring.push(Sample(61, 60, 1));
    ring.push(Sample(75, 70, 0)); // after the new end
    moved.moveOn(ring, 6);        // 30..69
    ColumnWindow built(4, 10);
    built.rebuild(ring, 6);
    ASSERT_EQ(moved.firstColumn(), built.firstColumn());
    for (int i = 0; i < 4; ++i) {
        const ColumnSummary &a = moved.column(i), &b = built.column(i);
        EXPECT_EQ(a.count, b.count) << "column " << i;
        EXPECT_EQ(a.low, b.low) << "column " << i;
        EXPECT_EQ(a.high, b.high) << "column " << i;
        EXPECT_EQ(a.first, b.first) << "column " << i;
        EXPECT_EQ(a.last, b.last) << "column " << i;
        EXPECT_EQ(a.sum, b.sum) << "column " << i;
    }
    EXPECT_EQ(moved.column(0).count, 3u);
    EXPECT_EQ(moved.column(0).high[0], 200);
    ASSERT_TRUE(moved.before() && built.before());
    EXPECT_EQ(moved.before()->analog[0], built.before()->analog[0]);

    // Moved on within its last column (the next capture ends a moment
    // later): that column takes its new report, once.
    SampleRing more(64);
    ColumnWindow again(4, 10);
    for (int64_t t : {3, 12, 31, 61}) more.push(Sample(t, static_cast<uint8_t>(t), 0));
    again.rebuild(more, 6);
    more.push(Sample(66, 250, 1));
    again.moveOn(more, 6);
    EXPECT_EQ(again.column(3).count, 2u);
    EXPECT_EQ(again.column(3).high[0], 250);
    EXPECT_EQ(again.column(3).sum[0], 61u + 250u);
}

} // namespace
