// The chart's window in time: zoom about a point keeps that point where it
// is, scrolling stops at the oldest report and at now, and a view that
// reaches now follows it again.

#include <gtest/gtest.h>

#include "scope/time_view.h"

namespace {

constexpr int64_t kSecond = 1000000;

TEST(TimeView, ZoomKeepsTheAnchorAtItsPlace)
{
    const int64_t now = 100 * kSecond, oldest = 0;
    struct Case {
        double factor;
        int64_t anchor;
        int64_t span, end; // after the zoom
        bool live;
    } cases[] = {
        // Held at 90 s, span 10 s (80..90 s), anchored at 85 s (the middle).
        {0.5, 85 * kSecond, 5 * kSecond, 87'500'000, false},
        {2.0, 85 * kSecond, 20 * kSecond, 95 * kSecond, false},
        // At 82 s, a fifth of the way: a fifth of the new span stays left of it.
        {0.5, 82 * kSecond, 5 * kSecond, 86 * kSecond, false},
        // Out so far that the end passes now: live.
        {4.0, 85 * kSecond, 40 * kSecond, now, true},
        // Clamped to the shortest and longest spans.
        {1e-6, 85 * kSecond, TimeView::kMinSpanUs, 85 * kSecond + TimeView::kMinSpanUs / 2, false},
    };
    for (const Case& c : cases) {
        TimeView view(10 * kSecond);
        view.holdAt(90 * kSecond);
        view.zoomAbout(c.anchor, c.factor, now, oldest);
        EXPECT_EQ(view.spanUs(), c.span) << c.factor;
        EXPECT_EQ(view.live(), c.live) << c.factor;
        EXPECT_EQ(view.endUs(now), c.end) << c.factor;
    }
    TimeView wide(10 * kSecond);
    wide.zoomAbout(now, 1e9, now, oldest);
    EXPECT_EQ(wide.spanUs(), TimeView::kMaxSpanUs);
}

TEST(TimeView, ZoomingInLiveAboutAPointInThePastHoldsTheView)
{
    TimeView view(10 * kSecond);
    const int64_t now = 100 * kSecond;
    view.zoomAbout(95 * kSecond, 0.5, now, 0);
    EXPECT_FALSE(view.live());
    EXPECT_EQ(view.startUs(now), 92'500'000);
    EXPECT_EQ(view.endUs(now), 97'500'000);
    // About the right edge, it stays live.
    TimeView edge(10 * kSecond);
    edge.zoomAbout(now, 0.5, now, 0);
    EXPECT_TRUE(edge.live());
    EXPECT_EQ(edge.spanUs(), 5 * kSecond);
}

TEST(TimeView, ScrollStopsAtTheOldestReportAndGoesLiveAtNow)
{
    const int64_t now = 100 * kSecond, oldest = 40 * kSecond;
    TimeView view(10 * kSecond);
    view.scrollBy(-30 * kSecond, now, oldest);
    EXPECT_FALSE(view.live());
    EXPECT_EQ(view.endUs(now), 70 * kSecond);
    view.scrollBy(-1000 * kSecond, now, oldest);
    EXPECT_EQ(view.startUs(now), oldest);
    view.scrollBy(5 * kSecond, now, oldest);
    EXPECT_EQ(view.endUs(now), 55 * kSecond);
    view.scrollBy(45 * kSecond, now, oldest);
    EXPECT_TRUE(view.live());
    EXPECT_EQ(view.endUs(now + 7), now + 7) << "live follows the clock";
    // Nothing to go back to when the ring holds less than the span.
    TimeView shortRing(10 * kSecond);
    shortRing.scrollBy(-5 * kSecond, now, now - 3 * kSecond);
    EXPECT_TRUE(shortRing.live());
}

TEST(TimeView, ANewSpanKeepsTheRightEdgeAndAHoldIsKeptAsIs)
{
    const int64_t now = 100 * kSecond;
    TimeView view(10 * kSecond);
    view.setSpan(60 * kSecond, now, 0);
    EXPECT_TRUE(view.live());
    view.holdAt(now);
    EXPECT_FALSE(view.live()) << "a pause at now is held";
    view.setSpan(30 * kSecond, now + kSecond, 0);
    EXPECT_EQ(view.endUs(now + kSecond), now);
    EXPECT_EQ(view.spanUs(), 30 * kSecond);
    view.goLive();
    EXPECT_TRUE(view.live());
}

} // namespace
