#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "session/input_report.h"

// The queue between a card session's reader thread and the program: one
// producer (the reader thread) and any number of consumers, on any threads.
//
// The memory grows as reports pile up, up to capacity, and is kept from then
// on; a program that keeps up uses a few kilobytes. When it is full, a new
// report is dropped (as the kernel drops one when its own queue is full) and
// counted: the next report that finds room carries the count in lostBefore
// (and the queueFullBefore of those dropped), and dropped() adds them all up. Reports come out in the order they went
// in, each to exactly one consumer.
class ReportRing {
public:
    // capacity > 0.
    explicit ReportRing(size_t capacity);

    ReportRing(const ReportRing&) = delete;
    ReportRing& operator=(const ReportRing&) = delete;

    // Producer. Adds a report, or drops and counts it when the ring is full.
    // Wakes one waiting consumer. Ignored once closed. True when the report
    // went into an empty ring (the first of those now waiting).
    bool push(const InputReport& report);
    // Producer. A read of the node failed: consumers that wait are woken
    // and see Failed (the card may have gone).
    void noteFailure();

    // Any thread. Ends the ring: every wait returns Closed at once, now and
    // later, even with reports still in it. Idempotent.
    void close();

    enum class Wait { Report, TimedOut, Failed, Closed };
    // Any thread. Waits until deadline for the oldest report. Report: it is
    // in report and out of the ring. Failed: the ring is empty and a read
    // failed after the failures this caller had seen (failuresSeen, which
    // is updated). TimedOut: deadline passed with nothing (a deadline in the
    // past looks once without waiting). Reports before a failure come out
    // before the failure is told.
    Wait pop(std::chrono::steady_clock::time_point deadline, InputReport& report, uint64_t& failuresSeen);
    // Any thread. The same wait, but a report that waits stays in the ring
    // (Report: at least one waits now).
    Wait wait(std::chrono::steady_clock::time_point deadline, uint64_t& failuresSeen);

    // Any thread, with the ring empty: gives report, which reaches the
    // program past the ring (a reader that read the node itself), what a
    // report that went in would have carried: lostBefore, the count of
    // reports dropped since the last one that went in, and queueFullBefore
    // when one of those had it.
    void takePendingLoss(InputReport& report);

    // Any thread. Moves up to max reports out of the ring onto the end of
    // out, without waiting; returns how many. Nothing once closed.
    size_t popAvailable(std::vector<InputReport>& out, size_t max);
    // Any thread. The same for the reports stamped before tBefore (t, steady
    // seconds) only: stops at the first one stamped at or after it, which
    // stays in the ring; later tells whether it stopped there (rather than
    // at max or at the end). Nothing once closed.
    size_t popAvailableBefore(std::vector<InputReport>& out, size_t max, double tBefore, bool& later);
    // Any thread. Drops every report waiting; returns how many. Not counted
    // in dropped(): the consumer asked for it.
    size_t clear();

    // Any thread.
    size_t size() const;
    size_t capacity() const { return capacity_; }
    uint64_t dropped() const;   // reports dropped since the ring was made
    uint64_t failures() const;  // failed reads told so far
    bool closed() const;

private:
    void growLocked();
    Wait waitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                    uint64_t& failuresSeen);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InputReport> slots_; // grows by doubling up to capacity_
    size_t head_ = 0;                // index of the oldest
    size_t size_ = 0;
    uint64_t dropped_ = 0;
    uint32_t droppedSinceLast_ = 0;
    bool queueFullSinceLast_ = false; // a report dropped since the last one that went in had queueFullBefore
    uint64_t failures_ = 0;
    int waiters_ = 0;
    bool closed_ = false;
};
