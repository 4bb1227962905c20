#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scope/input_sample.h"

// The samples of the last minutes, oldest first, in a fixed block of memory:
// when it is full, each new sample takes the place of the oldest. Samples are
// kept in time order; a sample older than the newest is stored with the
// newest one's time. Used on one thread (the main thread).
class SampleRing {
public:
    // capacity > 0 samples; the memory is taken at once.
    explicit SampleRing(size_t capacity);

    void push(InputSample sample);
    void clear();

    size_t size() const { return size_; }
    size_t capacity() const { return slots_.size(); }
    bool empty() const { return size_ == 0; }
    // Samples pushed since the ring was made or cleared, including those that
    // have been overwritten since.
    uint64_t pushed() const { return pushed_; }

    // i = 0 is the oldest kept sample, size() - 1 the newest.
    const InputSample& at(size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    const InputSample& newest() const { return at(size_ - 1); }

    // Index of the first kept sample whose time is at least timeUs; size()
    // when there is none.
    size_t firstAtOrAfter(int64_t timeUs) const;
    // The last kept sample whose time is at most timeUs, or null.
    const InputSample* lastAtOrBefore(int64_t timeUs) const;

private:
    std::vector<InputSample> slots_;
    size_t head_ = 0; // index of the oldest
    size_t size_ = 0;
    uint64_t pushed_ = 0;
};
