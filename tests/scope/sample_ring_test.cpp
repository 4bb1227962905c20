// The sample ring: order, overwriting of the oldest, and the two searches the
// chart and the cursor rely on.

#include <gtest/gtest.h>

#include "scope/sample_ring.h"

namespace {

// Fills small rings with samples of chosen times and reads them back through at(), newest(),
// pushed() and the two time searches, to pin down which samples survive and in what order. At
// builds a sample from a time and a first analog value that serves as a tag, and Times lists a
// ring from index 0, the oldest kept, to the newest, so that a whole ring compares in one
// expectation. Indices count from the oldest kept sample, not from a storage slot.
InputSample At(int64_t us, uint8_t an1 = 0)
{
    InputSample s;
    s.timeUs = us;
    s.analog[0] = an1;
    return s;
}

std::vector<int64_t> Times(const SampleRing& ring)
{
    std::vector<int64_t> times;
    for (size_t i = 0; i < ring.size(); ++i) times.push_back(ring.at(i).timeUs);
    return times;
}

TEST(SampleRing, KeepsTheNewestInOrderOnceFull)
{
    struct Case {
        size_t capacity;
        int pushes;
        std::vector<int64_t> kept;
    } cases[] = {
        {4, 0, {}},
        {4, 3, {10, 20, 30}},
        {4, 4, {10, 20, 30, 40}},
        {4, 5, {20, 30, 40, 50}},        // the first overwrite
        {4, 9, {60, 70, 80, 90}},        // wrapped more than once
        {1, 3, {30}},
    };
    for (const auto& c : cases) {
        SampleRing ring(c.capacity);
        for (int i = 1; i <= c.pushes; ++i) ring.push(At(i * 10, static_cast<uint8_t>(i)));
        EXPECT_EQ(Times(ring), c.kept) << "capacity " << c.capacity << ", " << c.pushes << " pushes";
        // Overwritten samples still count: capacity 4 after 9 pushes holds 4 but reports 9.
        EXPECT_EQ(ring.pushed(), static_cast<uint64_t>(c.pushes));
        if (!c.kept.empty()) {
            EXPECT_EQ(ring.newest().analog[0], c.pushes);
        }
    }
}

TEST(SampleRing, ASampleOlderThanTheNewestTakesTheNewestTime)
{
    // The searches need time order; a clock step back must not break it.
    SampleRing ring(8);
    ring.push(At(100));
    ring.push(At(50, 7));
    // The late sample is kept with its time raised from 50 to 100; the tag 7 below shows that it
    // really entered.
    EXPECT_EQ(Times(ring), (std::vector<int64_t>{100, 100}));
    EXPECT_EQ(ring.newest().analog[0], 7);
}

TEST(SampleRing, SearchesByTimeAcrossTheWrap)
{
    SampleRing ring(5);
    for (int i = 1; i <= 7; ++i) ring.push(At(i * 10)); // keeps 30..70, the oldest in slot 2
    struct Case {
        int64_t time;
        size_t firstAtOrAfter;
        int64_t lastAtOrBefore; // -1: none
    } cases[] = {
        {0, 0, -1}, {29, 0, -1}, {30, 0, 30}, {31, 1, 30}, {50, 2, 50},
        {69, 4, 60}, {70, 4, 70}, {71, 5, 70}, {1000, 5, 70},
    };
    for (const auto& c : cases) {
        // When no sample is late enough the result is size(): 71 is past the newest, 70, and gives
        // 5.
        EXPECT_EQ(ring.firstAtOrAfter(c.time), c.firstAtOrAfter) << "t " << c.time;
        const InputSample* last = ring.lastAtOrBefore(c.time);
        EXPECT_EQ(last ? last->timeUs : -1, c.lastAtOrBefore) << "t " << c.time;
    }
}

TEST(SampleRing, EqualTimesAreFoundAtTheirEnds)
{
    SampleRing ring(8);
    for (int i = 0; i < 3; ++i) ring.push(At(10, static_cast<uint8_t>(i)));
    ring.push(At(20, 9));
    EXPECT_EQ(ring.firstAtOrAfter(10), 0u);
    EXPECT_EQ(ring.lastAtOrBefore(10)->analog[0], 2); // the last of the three
    EXPECT_EQ(ring.lastAtOrBefore(19)->analog[0], 2);
}

TEST(SampleRing, ClearEmptiesIt)
{
    SampleRing ring(3);
    // Five pushes into three slots wrap the ring, so clear() is tried on one whose oldest sample
    // is not in the first slot.
    for (int i = 0; i < 5; ++i) ring.push(At(i));
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.pushed(), 0u);
    EXPECT_EQ(ring.lastAtOrBefore(100), nullptr);
    ring.push(At(7));
    EXPECT_EQ(Times(ring), (std::vector<int64_t>{7}));
}

} // namespace
