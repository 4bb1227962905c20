#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "scope/input_sample.h"
#include "scope/sample_ring.h"

// What the samples of one pixel column of the chart did, per channel: the
// first and last value, the lowest and highest in between, and their sum (for
// the mean over a span). Drawing the
// column as a vertical stroke from the lowest to the highest value keeps every
// sample visible, however many share the column: a single report that jumps
// and comes back still reaches its value.
struct ColumnSummary {
    uint32_t count = 0;        // samples in the column; the rest is valid only when > 0
    bool afterBreak = false;   // the column's first sample follows a break (the card was away)
    std::array<uint8_t, kChannels> first{}, last{}, low{}, high{};
    std::array<uint64_t, kChannels> sum{};

    void add(const InputSample& sample);
};

// The chart's columns: `columns` pixel columns, each covering columnUs
// microseconds of the scope's clock. Columns are aligned to the clock, column
// c covering [c * columnUs, (c + 1) * columnUs), so a column never changes
// once time has moved past it: live data is added one sample at a time, and
// a redraw only reads the summaries. The window ends at lastColumn().
class ColumnWindow {
public:
    // columns >= 1, columnUs >= 1. Starts empty, ending at column 0.
    ColumnWindow(int columns, int64_t columnUs);

    int columns() const { return static_cast<int>(summaries_.size()); }
    int64_t columnUs() const { return columnUs_; }
    int64_t lastColumn() const { return lastColumn_; }
    int64_t firstColumn() const { return lastColumn_ - columns() + 1; }
    // The clock time where the window starts, and where it ends.
    int64_t startUs() const { return firstColumn() * columnUs_; }
    int64_t endUs() const { return (lastColumn_ + 1) * columnUs_; }

    // The column that holds a time on the scope's clock.
    int64_t columnOf(int64_t timeUs) const;

    // Moves the window on so that it ends at lastColumn (never back): columns
    // that leave on the left are dropped, new ones come in empty.
    void slideTo(int64_t lastColumn);
    // Adds a live sample: one later than the window slides it on; one
    // before the window only sets the value held into it.
    void add(const InputSample& sample);
    // Summarises the ring's samples for the window ending at lastColumn, in
    // one pass over the samples that fall in it.
    void rebuild(const SampleRing& ring, int64_t lastColumn);
    // Moves a window built from the ring on to lastColumn (its own or a
    // later one), reading from the ring only the samples of its last column
    // (which may have had more since) and of the new columns: what rebuild()
    // would give, for the cost of the new samples.
    void moveOn(const SampleRing& ring, int64_t lastColumn);

    // Column i of the window, 0 the leftmost.
    const ColumnSummary& column(int i) const;
    // The last sample before the window, whose values hold into its first
    // column; empty when there is none (or none kept).
    const std::optional<InputSample>& before() const { return before_; }

private:
    size_t slot(int64_t column) const;

    std::vector<ColumnSummary> summaries_; // a ring indexed by column number
    int64_t columnUs_;
    int64_t lastColumn_ = 0;
    std::optional<InputSample> before_;
};
