#pragma once

#include <cstdint>
#include <optional>

// The chart's window in time: how long a span it shows, and where it ends.
// Live, it ends at now and follows the clock; held, it stands at an end time
// of its own (paused, scrolled back, zoomed about a point in the past). It
// knows nothing of samples: the caller passes the clock's now and the time of
// the oldest sample it keeps, and the view never goes past either.
class TimeView {
public:
    // The shortest and longest spans a zoom reaches: a few reports at 1 kHz,
    // and the ring's ten minutes.
    static constexpr int64_t kMinSpanUs = 10'000;
    static constexpr int64_t kMaxSpanUs = 600'000'000;

    // Live, spanUs clamped to [kMinSpanUs, kMaxSpanUs].
    explicit TimeView(int64_t spanUs);

    int64_t spanUs() const { return spanUs_; }
    bool live() const { return !endUs_; }
    // Where the view ends and starts: now when live.
    int64_t endUs(int64_t nowUs) const { return endUs_ ? *endUs_ : nowUs; }
    int64_t startUs(int64_t nowUs) const { return endUs(nowUs) - spanUs_; }

    // A new span with the same right edge (still live when live).
    void setSpan(int64_t spanUs, int64_t nowUs, int64_t oldestUs);
    // Zooms by factor (below 1 in, above 1 out) so that the time anchorUs
    // stays where it is on the chart. A view that then reaches now is live.
    void zoomAbout(int64_t anchorUs, double factor, int64_t nowUs, int64_t oldestUs);
    // Moves the view by deltaUs (negative: back in time). A view that then
    // reaches now is live; one that would start before oldestUs stops there.
    void scrollBy(int64_t deltaUs, int64_t nowUs, int64_t oldestUs);
    // Holds the view at endUs as it is (a pause holds at now): the edges are
    // not applied.
    void holdAt(int64_t endUs) { endUs_ = endUs; }
    void goLive() { endUs_.reset(); }

private:
    // Puts a held view's end within [oldestUs + span, nowUs]; at now it goes live.
    void place(int64_t endUs, int64_t nowUs, int64_t oldestUs);

    int64_t spanUs_;
    std::optional<int64_t> endUs_;
};
