/*
 * A ring buffer under one mutex: the waiting reports are the size_ slots from head_ on, wrapping
 * at the end of slots_. push() fills the slot behind the newest, while pop() and the bulk calls
 * take from head_. Losses at full capacity are remembered until a report can carry them to a
 * consumer. A failed read only raises a counter, which each consumer compares with the value it
 * saw last.
 */
#include "session/report_ring.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {
constexpr size_t kFirstSlots = 256;
} // namespace

// At least one slot, since the index arithmetic divides by slots_.size().
ReportRing::ReportRing(size_t capacity) : capacity_(std::max<size_t>(capacity, 1))
{
    slots_.resize(std::min(kFirstSlots, capacity_));
}

void ReportRing::growLocked()
{
    // With a capacity of 1000 the slots go 256, 512, 1000.
    std::vector<InputReport> bigger(std::min(slots_.size() * 2, capacity_));
    // Copied in order of age and not slot by slot, because wrapped positions would be wrong under
    // the new size.
    for (size_t i = 0; i < size_; ++i) bigger[i] = slots_[(head_ + i) % slots_.size()];
    slots_ = std::move(bigger);
    head_ = 0;
}

bool ReportRing::push(const InputReport& report)
{
    bool wake = false;
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (size_ == slots_.size() && slots_.size() < capacity_) growLocked();
        if (size_ == slots_.size()) {
            ++dropped_;
            // Stays at the maximum: wrapping to 0 would read as no loss.
            if (droppedSinceLast_ < std::numeric_limits<uint32_t>::max()) ++droppedSinceLast_;
            queueFullSinceLast_ = queueFullSinceLast_ || report.queueFullBefore;
            return false;
        }
        first = size_ == 0;
        // With 256 slots, head_ 254 and size_ 4, the new report goes to slot 2.
        InputReport& slot = slots_[(head_ + size_) % slots_.size()];
        slot = report;
        // After three drops the next report stored carries 3, and the one after it 0.
        slot.lostBefore = droppedSinceLast_;
        slot.queueFullBefore = report.queueFullBefore || queueFullSinceLast_;
        droppedSinceLast_ = 0;
        queueFullSinceLast_ = false;
        ++size_;
        // Read under the mutex: a consumer checks size_ and raises waiters_ without letting go in
        // between, so it either sees this report or is counted here.
        wake = waiters_ > 0;
    }
    // Notified after the lock is let go, so that the consumer does not wake
    // only to wait for it; and only when one waits, which saves a system call
    // per report while the program is busy elsewhere.
    if (wake) changed_.notify_one();
    return first;
}

void ReportRing::noteFailure()
{
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        ++failures_;
    }
    // Wakes all of them, because each consumer keeps its own failuresSeen.
    changed_.notify_all();
}

void ReportRing::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

ReportRing::Wait ReportRing::waitLocked(std::unique_lock<std::mutex>& lock,
                                        std::chrono::steady_clock::time_point deadline, uint64_t& failuresSeen)
{
    for (;;) {
        if (closed_) return Wait::Closed;
        if (size_ > 0) return Wait::Report;
        if (failures_ != failuresSeen) {
            // Failures that piled up are told once: a caller that had seen 2 when the count is 5
            // gets one Failed and then stands at 5.
            failuresSeen = failures_;
            return Wait::Failed;
        }
        // Checked after the state, so a report that is already there is delivered even when the
        // deadline has passed.
        if (std::chrono::steady_clock::now() >= deadline) return Wait::TimedOut;
        ++waiters_;
        // Wakeups may be spurious or another consumer may be quicker, so the loop checks
        // everything again.
        changed_.wait_until(lock, deadline);
        --waiters_;
    }
}

ReportRing::Wait ReportRing::pop(std::chrono::steady_clock::time_point deadline, InputReport& report,
                                 uint64_t& failuresSeen)
{
    std::unique_lock lock(mutex_);
    const Wait result = waitLocked(lock, deadline, failuresSeen);
    if (result == Wait::Report) {
        report = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    return result;
}

ReportRing::Wait ReportRing::wait(std::chrono::steady_clock::time_point deadline, uint64_t& failuresSeen)
{
    std::unique_lock lock(mutex_);
    return waitLocked(lock, deadline, failuresSeen);
}

void ReportRing::takePendingLoss(InputReport& report)
{
    std::lock_guard lock(mutex_);
    report.lostBefore = std::exchange(droppedSinceLast_, 0);
    report.queueFullBefore = report.queueFullBefore || std::exchange(queueFullSinceLast_, false);
}

size_t ReportRing::popAvailable(std::vector<InputReport>& out, size_t max)
{
    std::lock_guard lock(mutex_);
    if (closed_) return 0;
    const size_t n = std::min(max, size_);
    for (size_t i = 0; i < n; ++i) out.push_back(slots_[(head_ + i) % slots_.size()]);
    head_ = (head_ + n) % slots_.size();
    size_ -= n;
    return n;
}

size_t ReportRing::popAvailableBefore(std::vector<InputReport>& out, size_t max, double tBefore, bool& later)
{
    std::lock_guard lock(mutex_);
    later = false;
    if (closed_) return 0;
    size_t n = 0;
    while (n < max && n < size_) {
        const InputReport& report = slots_[(head_ + n) % slots_.size()];
        // Only the front run of earlier reports is taken; nothing behind the first later one is
        // looked at.
        if (report.t >= tBefore) {
            later = true;
            break;
        }
        out.push_back(report);
        ++n;
    }
    head_ = (head_ + n) % slots_.size();
    size_ -= n;
    return n;
}

size_t ReportRing::clear()
{
    std::lock_guard lock(mutex_);
    // The pending loss count stays, so the next report stored still tells of earlier drops.
    const size_t n = size_;
    head_ = 0;
    size_ = 0;
    return n;
}

size_t ReportRing::size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}

uint64_t ReportRing::dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

uint64_t ReportRing::failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

bool ReportRing::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}
