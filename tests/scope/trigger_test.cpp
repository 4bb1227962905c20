// The host trigger: which reports are edges, where the span is placed about
// the event, when a capture is complete, what each mode does next, and which
// reports of the ring a capture's recording takes.

#include <gtest/gtest.h>

#include <vector>

#include "scope/trigger.h"

namespace {

constexpr int64_t kMs = 1000;
constexpr int kIn3 = kAnalogChannels + 2;
constexpr int kAn2 = 1;

TriggerSettings Settings(int channel, TriggerEdge edge, int level = 128, int pre = 50,
                         TriggerMode mode = TriggerMode::Normal)
{
    TriggerSettings settings;
    settings.channel = channel;
    settings.edge = edge;
    settings.level = level;
    settings.preTriggerPercent = pre;
    settings.mode = mode;
    return settings;
}

struct EdgeCase {
    const char* name;
    TriggerSettings settings;
    std::vector<int> values; // one report a millisecond, from t = 1 ms
    int eventIndex;          // -1: no edge
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class TriggerEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(TriggerEdges, FiresAtTheFirstEdgeOnly)
{
    const EdgeCase& c = GetParam();
    Trigger trigger;
    trigger.arm(c.settings, 100 * kMs);
    int fired = -1;
    for (size_t i = 0; i < c.values.size(); ++i) {
        trigger.onSample(static_cast<int64_t>(i + 1) * kMs, c.values[i], false);
        if (fired < 0 && trigger.state() == Trigger::State::Capturing) fired = static_cast<int>(i);
    }
    EXPECT_EQ(fired, c.eventIndex);
    if (c.eventIndex >= 0) {
        EXPECT_EQ(trigger.pending()->eventUs, (c.eventIndex + 1) * kMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, TriggerEdges,
    testing::Values(
        EdgeCase{"digital rising", Settings(kIn3, TriggerEdge::Rising), {0, 0, 1, 1, 0, 1}, 2},
        EdgeCase{"digital rising, high from the start", Settings(kIn3, TriggerEdge::Rising), {1, 1, 0, 1}, 3},
        EdgeCase{"digital falling", Settings(kIn3, TriggerEdge::Falling), {0, 1, 1, 0, 1, 0}, 3},
        EdgeCase{"digital falling, never", Settings(kIn3, TriggerEdge::Falling), {0, 0, 1, 1}, -1},
        // "High" starts at the level itself.
        EdgeCase{"analog up through 128", Settings(kAn2, TriggerEdge::Rising, 128), {100, 127, 128, 200}, 2},
        EdgeCase{"analog up, a jump over the level", Settings(kAn2, TriggerEdge::Rising, 128), {0, 255}, 1},
        EdgeCase{"analog up, touching below only", Settings(kAn2, TriggerEdge::Rising, 128), {127, 127, 0, 127}, -1},
        EdgeCase{"analog down through 128", Settings(kAn2, TriggerEdge::Falling, 128), {128, 200, 128, 127}, 3},
        EdgeCase{"analog down, going up is no edge", Settings(kAn2, TriggerEdge::Falling, 128), {0, 130, 255}, -1},
        EdgeCase{"analog up at level 255", Settings(kAn2, TriggerEdge::Rising, 255), {254, 255}, 1},
        // The first report after arming has no report before it.
        EdgeCase{"the first report is no edge", Settings(kAn2, TriggerEdge::Rising, 1), {255, 255}, -1}));

TEST(Trigger, AReportAfterABreakIsNoEdge)
{
    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising), 100 * kMs);
    trigger.onSample(1 * kMs, 0, false);
    trigger.onSample(2 * kMs, 1, true); // the card was away in between: what it did then is unknown
    EXPECT_EQ(trigger.state(), Trigger::State::Armed);
    trigger.onSample(3 * kMs, 0, false);
    trigger.onSample(4 * kMs, 1, false);
    ASSERT_EQ(trigger.state(), Trigger::State::Capturing);
    EXPECT_EQ(trigger.pending()->eventUs, 4 * kMs);
}

struct Placement {
    int pre;
    int64_t start, end; // for an event at 1000 ms and a span of 200 ms
};

class TriggerPlacement : public testing::TestWithParam<Placement> {};

TEST_P(TriggerPlacement, PutsTheEventAtItsShareAndCompletesWhenTimePassesTheEnd)
{
    const Placement p = GetParam();
    const TriggerCapture placed = PlaceCapture(1000 * kMs, 200 * kMs, p.pre);
    EXPECT_EQ(placed.eventUs, 1000 * kMs);
    EXPECT_EQ(placed.startUs, p.start);
    EXPECT_EQ(placed.endUs, p.end);

    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising, 128, p.pre), 200 * kMs);
    trigger.onSample(999 * kMs, 0, false);
    EXPECT_FALSE(trigger.onSample(1000 * kMs, 1, false));
    // A report at the end itself still belongs to the capture.
    EXPECT_FALSE(trigger.onTime(p.end));
    if (p.end > 1000 * kMs) {
        EXPECT_FALSE(trigger.onSample(p.end, 1, false));
        EXPECT_EQ(trigger.state(), Trigger::State::Capturing);
    }
    EXPECT_TRUE(trigger.onTime(p.end + 1));
    ASSERT_TRUE(trigger.completed());
    EXPECT_EQ(trigger.completed()->startUs, p.start);
    EXPECT_EQ(trigger.completed()->endUs, p.end);
    EXPECT_FALSE(trigger.onTime(p.end + 2)) << "a capture completes once";
}

INSTANTIATE_TEST_SUITE_P(PreTrigger, TriggerPlacement,
                         testing::Values(Placement{0, 1000 * kMs, 1200 * kMs}, Placement{25, 950 * kMs, 1150 * kMs},
                                         Placement{100, 800 * kMs, 1000 * kMs},
                                         // Out of range: held to 0..100 %.
                                         Placement{-5, 1000 * kMs, 1200 * kMs},
                                         Placement{150, 800 * kMs, 1000 * kMs}));

TEST(Trigger, AtFullPreTriggerTheNextReportCompletesAndMayStartTheNextCapture)
{
    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising, 128, 100), 50 * kMs);
    trigger.onSample(1 * kMs, 0, false);
    trigger.onSample(2 * kMs, 1, false); // event: the capture ends here
    EXPECT_EQ(trigger.state(), Trigger::State::Capturing);
    ASSERT_TRUE(trigger.onSample(3 * kMs, 0, false));
    EXPECT_FALSE(trigger.onSample(4 * kMs, 1, false));
    EXPECT_EQ(trigger.completed()->eventUs, 2 * kMs);
    EXPECT_EQ(trigger.completed()->endUs, 2 * kMs);
    // Normal mode: armed again when the capture completed, so 4 ms is the next event.
    ASSERT_EQ(trigger.state(), Trigger::State::Capturing);
    EXPECT_EQ(trigger.pending()->eventUs, 4 * kMs);
}

TEST(Trigger, EdgesDuringACaptureStartNoOther)
{
    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising, 128, 0), 10 * kMs);
    std::vector<int64_t> events;
    // IN3 toggles every millisecond for 40 ms: rising at 2, 4, 6, ... ms.
    for (int64_t t = 1; t <= 40; ++t) {
        if (trigger.onSample(t * kMs, static_cast<int>((t + 1) % 2), false)) events.push_back(trigger.completed()->eventUs);
    }
    // Each capture takes 10 ms after its event; the next edge after its end starts the next.
    EXPECT_EQ(events, (std::vector<int64_t>{2 * kMs, 14 * kMs, 26 * kMs}));
}

TEST(Trigger, SingleStopsAfterOneCaptureUntilArmedAgain)
{
    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising, 128, 50, TriggerMode::Single), 10 * kMs);
    int completions = 0;
    for (int64_t t = 1; t <= 60; ++t) completions += trigger.onSample(t * kMs, static_cast<int>(t % 2), false);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(trigger.state(), Trigger::State::Stopped);
    EXPECT_EQ(trigger.completed()->eventUs, 3 * kMs);

    trigger.arm(trigger.settings(), 10 * kMs);
    EXPECT_EQ(trigger.state(), Trigger::State::Armed);
    EXPECT_FALSE(trigger.completed()) << "arming forgets the last capture";
    trigger.onSample(61 * kMs, 0, false);
    trigger.onSample(62 * kMs, 1, false);
    EXPECT_EQ(trigger.pending()->eventUs, 62 * kMs);
}

TEST(Trigger, AutoRunsFreeWhenNoCaptureCameWithinASpan)
{
    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising, 128, 0, TriggerMode::Auto), 10 * kMs);
    EXPECT_TRUE(trigger.freeRunning(1 * kMs)) << "nothing caught yet";
    trigger.onSample(1 * kMs, 0, false);
    trigger.onSample(2 * kMs, 1, false);
    EXPECT_FALSE(trigger.freeRunning(3 * kMs)) << "capturing";
    ASSERT_TRUE(trigger.onTime(13 * kMs));
    EXPECT_FALSE(trigger.freeRunning(13 * kMs));
    EXPECT_FALSE(trigger.freeRunning(21 * kMs));
    EXPECT_TRUE(trigger.freeRunning(22 * kMs)) << "a span after the capture's end";

    // Normal never runs free.
    Trigger normal;
    normal.arm(Settings(kIn3, TriggerEdge::Rising), 10 * kMs);
    EXPECT_FALSE(normal.freeRunning(1000 * kMs));
}

TEST(Trigger, OffAndDisarmedSeeNothing)
{
    Trigger trigger;
    EXPECT_FALSE(trigger.onSample(1 * kMs, 0, false));
    EXPECT_FALSE(trigger.onSample(2 * kMs, 1, false));
    EXPECT_EQ(trigger.state(), Trigger::State::Off);
    trigger.arm(Settings(kIn3, TriggerEdge::Rising), 10 * kMs);
    trigger.onSample(3 * kMs, 0, false);
    trigger.onSample(4 * kMs, 1, false);
    trigger.disarm();
    EXPECT_FALSE(trigger.onTime(100 * kMs));
    EXPECT_FALSE(trigger.pending());
    EXPECT_FALSE(trigger.completed());
}

TEST(Trigger, TheSpanInForceAtTheEventIsTheCapturesSpan)
{
    Trigger trigger;
    trigger.arm(Settings(kIn3, TriggerEdge::Rising, 128, 50), 10 * kMs);
    trigger.setSpan(40 * kMs);
    trigger.onSample(100 * kMs, 0, false);
    trigger.onSample(101 * kMs, 1, false);
    EXPECT_EQ(trigger.pending()->startUs, 81 * kMs);
    EXPECT_EQ(trigger.pending()->endUs, 121 * kMs);
}

InputSample At(int64_t us)
{
    InputSample s;
    s.timeUs = us;
    return s;
}

TEST(Trigger, TheRowsOfACaptureAtTheEdgesOfTheRing)
{
    // A ring of 8 reports, one a millisecond.
    SampleRing ring(8);
    for (int64_t t = 1; t <= 5; ++t) ring.push(At(t * kMs));
    // Before the ring is full, a span that starts before its first report
    // lost nothing: there was none.
    CaptureRows rows = RowsOf(ring, TriggerCapture{2 * kMs, -10 * kMs, 3 * kMs});
    EXPECT_EQ(rows.first, 0u);
    EXPECT_EQ(rows.end, 3u); // 1, 2 and 3 ms: the end is included
    EXPECT_FALSE(rows.cutShort);

    for (int64_t t = 6; t <= 12; ++t) ring.push(At(t * kMs)); // keeps 5..12 ms
    ASSERT_EQ(ring.at(0).timeUs, 5 * kMs);
    // The span from 3 ms: 3 and 4 ms have left the ring.
    rows = RowsOf(ring, TriggerCapture{6 * kMs, 3 * kMs, 8 * kMs});
    EXPECT_EQ(rows.first, 0u);
    EXPECT_EQ(rows.end, 4u);
    EXPECT_TRUE(rows.cutShort);
    // From the oldest kept report itself, nothing is lost.
    rows = RowsOf(ring, TriggerCapture{6 * kMs, 5 * kMs, 8 * kMs});
    EXPECT_FALSE(rows.cutShort);
    // At the newest end: a span past the last report takes it and no more.
    rows = RowsOf(ring, TriggerCapture{12 * kMs, 11 * kMs, 30 * kMs});
    EXPECT_EQ(rows.first, 6u);
    EXPECT_EQ(rows.end, 8u);
}

TEST(Trigger, Describe)
{
    EXPECT_EQ(DescribeTrigger(Settings(kIn3, TriggerEdge::Rising)), "IN3 rising");
    EXPECT_EQ(DescribeTrigger(Settings(kAn2, TriggerEdge::Falling, 77)), "An-2 falling through 77");
}

} // namespace
