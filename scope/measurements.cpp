/*
 * Works out the figures read off the chart: one function folds the window's column summaries into
 * a minimum, maximum and mean per channel, the other looks up the sample a cursor's time falls on.
 */
#include "scope/measurements.h"

#include <algorithm>

SpanStatistics StatisticsOf(const ColumnWindow& window)
{
    SpanStatistics statistics;
    std::array<uint64_t, kChannels> sums{};
    for (int i = 0; i < window.columns(); ++i) {
        const ColumnSummary& column = window.column(i);
        if (column.count == 0) continue;
        for (size_t c = 0; c < static_cast<size_t>(kChannels); ++c) {
            ChannelStatistics& channel = statistics.channels[c];
            // The first column with samples replaces the initial zeros, which would otherwise hold
            // the minimum at 0.
            if (statistics.reports == 0) {
                channel.min = column.low[c];
                channel.max = column.high[c];
            } else {
                channel.min = std::min<int>(channel.min, column.low[c]);
                channel.max = std::max<int>(channel.max, column.high[c]);
            }
            sums[c] += column.sum[c];
        }
        statistics.reports += column.count;
    }
    // Weighs by report, not by column: sums 10 (1 report) and 60 (3 reports) give 70 / 4 = 17.5,
    // not 15.
    if (statistics.reports > 0)
        for (size_t c = 0; c < static_cast<size_t>(kChannels); ++c)
            statistics.channels[c].mean = static_cast<double>(sums[c]) / static_cast<double>(statistics.reports);
    return statistics;
}

CursorReading ReadCursor(const SampleRing& ring, int64_t timeUs)
{
    CursorReading reading;
    reading.timeUs = timeUs;
    if (const InputSample* sample = ring.lastAtOrBefore(timeUs)) reading.report = *sample;
    return reading;
}
