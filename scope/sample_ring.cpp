/*
 * Keeps the newest samples in a fixed ring and finds them by time with binary searches, which rely
 * on push storing times in non-decreasing order.
 */
#include "scope/sample_ring.h"

#include <algorithm>

SampleRing::SampleRing(size_t capacity) : slots_(std::max<size_t>(capacity, 1)) {}

void SampleRing::push(InputSample sample)
{
    // Equal times are allowed: after 100, a sample at 90 is stored as 100.
    if (size_ > 0) sample.timeUs = std::max(sample.timeUs, newest().timeUs);
    if (size_ < slots_.size()) {
        slots_[(head_ + size_) % slots_.size()] = sample;
        ++size_;
    } else {
        slots_[head_] = sample;
        // The overwritten slot was the oldest, so the one after it is now.
        head_ = (head_ + 1) % slots_.size();
    }
    ++pushed_;
}

void SampleRing::clear()
{
    head_ = 0;
    size_ = 0;
    pushed_ = 0;
}

size_t SampleRing::firstAtOrAfter(int64_t timeUs) const
{
    size_t low = 0, high = size_;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (at(mid).timeUs < timeUs) low = mid + 1;
        else high = mid;
    }
    // Here low equals high, and is size_ when no kept sample is late enough.
    return low;
}

const InputSample* SampleRing::lastAtOrBefore(int64_t timeUs) const
{
    // The first sample after timeUs, then one back.
    size_t low = 0, high = size_;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (at(mid).timeUs <= timeUs) low = mid + 1;
        else high = mid;
    }
    return low == 0 ? nullptr : &at(low - 1);
}
