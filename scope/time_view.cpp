#include "scope/time_view.h"

#include <algorithm>
#include <cmath>

namespace {

int64_t clampSpan(int64_t spanUs)
{
    return std::clamp(spanUs, TimeView::kMinSpanUs, TimeView::kMaxSpanUs);
}

} // namespace

TimeView::TimeView(int64_t spanUs) : spanUs_(clampSpan(spanUs)) {}

void TimeView::place(int64_t endUs, int64_t nowUs, int64_t oldestUs)
{
    // A ring shorter than the span shows from its oldest sample on; the
    // upper bound wins, so a view is never in the future.
    endUs = std::max(endUs, oldestUs + spanUs_);
    if (endUs >= nowUs) endUs_.reset();
    else endUs_ = endUs;
}

void TimeView::setSpan(int64_t spanUs, int64_t nowUs, int64_t oldestUs)
{
    const int64_t end = endUs(nowUs);
    const bool wasLive = live();
    spanUs_ = clampSpan(spanUs);
    if (!wasLive) place(end, nowUs, oldestUs);
}

void TimeView::zoomAbout(int64_t anchorUs, double factor, int64_t nowUs, int64_t oldestUs)
{
    if (!(factor > 0)) return;
    const int64_t end = endUs(nowUs);
    const int64_t newSpan = clampSpan(static_cast<int64_t>(std::llround(static_cast<double>(spanUs_) * factor)));
    // The share of the span right of the anchor stays the same.
    const double right = static_cast<double>(end - anchorUs) / static_cast<double>(spanUs_);
    const int64_t newEnd = anchorUs + static_cast<int64_t>(std::llround(right * static_cast<double>(newSpan)));
    spanUs_ = newSpan;
    place(newEnd, nowUs, oldestUs);
}

void TimeView::scrollBy(int64_t deltaUs, int64_t nowUs, int64_t oldestUs)
{
    place(endUs(nowUs) + deltaUs, nowUs, oldestUs);
}
