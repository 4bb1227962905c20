/*
 * Summarises input samples per fixed-width time column, for a window of columns that moves forward
 * in time. The summaries sit in a circular array indexed by column number, so sliding clears the
 * columns that enter and moves none of the others. Samples come singly through add or from the
 * ring through rebuild and moveOn. before_ keeps the latest sample known from left of the window,
 * whose values still hold at its left edge.
 */
#include "scope/column_window.h"

#include <algorithm>

void ColumnSummary::add(const InputSample& sample)
{
    for (int c = 0; c < kChannels; ++c) {
        const auto value = static_cast<uint8_t>(sample.channel(c));
        const auto i = static_cast<size_t>(c);
        if (count == 0) {
            first[i] = low[i] = high[i] = value;
        } else {
            low[i] = std::min(low[i], value);
            high[i] = std::max(high[i], value);
        }
        last[i] = value;
        sum[i] += value;
    }
    if (count == 0) afterBreak = sample.afterBreak;
    // Raised after the loop, because each channel's first-sample test reads it.
    ++count;
}

// Both are at least 1, since slot and columnOf divide by them.
ColumnWindow::ColumnWindow(int columns, int64_t columnUs)
    : summaries_(static_cast<size_t>(std::max(columns, 1))), columnUs_(std::max<int64_t>(columnUs, 1))
{
}

// With 10 us columns, -1 and -10 give -1, and -11 gives -2; plain division would put -1 in column
// 0.
int64_t ColumnWindow::columnOf(int64_t timeUs) const
{
    // Rounds down for negative times too.
    return timeUs >= 0 ? timeUs / columnUs_ : -((-timeUs + columnUs_ - 1) / columnUs_);
}

size_t ColumnWindow::slot(int64_t column) const
{
    const auto n = static_cast<int64_t>(summaries_.size());
    // The remainder of a negative column is negative or zero; adding n brings it into range, so
    // with 4 slots column -1 uses slot 3.
    return static_cast<size_t>(((column % n) + n) % n);
}

void ColumnWindow::slideTo(int64_t lastColumn)
{
    if (lastColumn <= lastColumn_) return;
    // On a jump wider than the window, the loop below stops at lastColumn_: the slots of later
    // columns still hold older ones.
    const int64_t newFirst = lastColumn - columns() + 1;
    // The last sample of the columns leaving on the left is what holds into
    // the window from then on.
    for (int64_t c = firstColumn(); c < std::min(newFirst, lastColumn_ + 1); ++c) {
        const ColumnSummary& leaving = summaries_[slot(c)];
        if (leaving.count == 0) continue;
        InputSample held;
        for (int i = 0; i < kAnalogChannels; ++i)
            held.analog[static_cast<size_t>(i)] = leaving.last[static_cast<size_t>(i)];
        held.digital = 0;
        for (int i = 0; i < kDigitalChannels; ++i)
            held.digital |= static_cast<uint16_t>(leaving.last[static_cast<size_t>(kAnalogChannels + i)] << i);
        // The summary has no sample times, so the column's last microsecond is used: 39 for column
        // 3 of 10 us.
        held.timeUs = (c + 1) * columnUs_ - 1;
        before_ = held;
    }
    // Must follow the loop above, which reads these same slots. Starting at newFirst or later
    // clears each slot at most once, however far the jump.
    for (int64_t c = std::max(lastColumn_ + 1, newFirst); c <= lastColumn; ++c) summaries_[slot(c)] = ColumnSummary{};
    lastColumn_ = lastColumn;
}

void ColumnWindow::add(const InputSample& sample)
{
    const int64_t column = columnOf(sample.timeUs);
    if (column > lastColumn_) slideTo(column);
    if (column < firstColumn()) {
        // A late sample replaces the held one unless it is older; at equal times the newcomer
        // wins.
        if (!before_ || before_->timeUs <= sample.timeUs) before_ = sample;
        return;
    }
    summaries_[slot(column)].add(sample);
}

void ColumnWindow::rebuild(const SampleRing& ring, int64_t lastColumn)
{
    std::fill(summaries_.begin(), summaries_.end(), ColumnSummary{});
    lastColumn_ = lastColumn;
    before_.reset();
    const size_t start = ring.firstAtOrAfter(startUs());
    if (start > 0) before_ = ring.at(start - 1);
    const int64_t end = endUs();
    for (size_t i = start; i < ring.size(); ++i) {
        const InputSample& sample = ring.at(i);
        if (sample.timeUs >= end) break;
        summaries_[slot(columnOf(sample.timeUs))].add(sample);
    }
}

void ColumnWindow::moveOn(const SampleRing& ring, int64_t lastColumn)
{
    if (lastColumn < lastColumn_) return;
    // The last column may have been summarised while still filling, so it is emptied and read
    // again from its start; otherwise its samples would count twice.
    summaries_[slot(lastColumn_)] = ColumnSummary{};
    for (size_t i = ring.firstAtOrAfter(lastColumn_ * columnUs_); i < ring.size(); ++i) {
        const InputSample& sample = ring.at(i);
        if (columnOf(sample.timeUs) > lastColumn) break;
        add(sample);
    }
    // add slides only as far as the samples reach; this covers empty columns at the end.
    slideTo(lastColumn);
}

const ColumnSummary& ColumnWindow::column(int i) const
{
    return summaries_[slot(firstColumn() + i)];
}
