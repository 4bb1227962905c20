#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "scope/column_window.h"
#include "scope/sample_ring.h"

// What the window reads off the chart: the statistics of the span shown, and
// the values at the two cursors. Both work on what the chart already keeps
// (its columns, the ring), so they cost the same at any rate.

// One channel over a span: each report in it counts once.
struct ChannelStatistics {
    int min = 0;
    int max = 0;
    double mean = 0;
};

struct SpanStatistics {
    uint64_t reports = 0; // in the span; the channels are valid only when > 0
    std::array<ChannelStatistics, kChannels> channels{};
};

// Over the reports that fall in the window's columns, [startUs(), endUs()):
// a value held into the window from before it does not count.
SpanStatistics StatisticsOf(const ColumnWindow& window);

// The values a cursor at a time reads: those of the last report at or before
// it (the value a strip chart holds until the next report), or none before
// the first kept report.
struct CursorReading {
    int64_t timeUs = 0;
    std::optional<InputSample> report;
    // Channel 0..17 of the report; only when there is one.
    int value(int channel) const { return report->channel(channel); }
};

CursorReading ReadCursor(const SampleRing& ring, int64_t timeUs);

// Two cursors A and B: the time from A to B, and per channel B's value less
// A's, when both have a report.
struct CursorPair {
    CursorReading a, b;
    int64_t deltaUs() const { return b.timeUs - a.timeUs; }
    bool haveValues() const { return a.report && b.report; }
    int difference(int channel) const { return b.value(channel) - a.value(channel); }
};
