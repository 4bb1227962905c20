#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Tasks queued from any thread for one thread to run, in the order queued:
// the queue behind a main thread that has no event loop of its own.
class TaskQueue {
public:
    // Any thread. Wakes a waitUntil.
    void push(std::function<void()> task)
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        // Outside the lock: the woken thread need not wait for it.
        queued_.notify_all();
    }

    // Runs the tasks that are queued when it is called, each outside the
    // lock, in order. Tasks queued meanwhile (by those tasks or by other
    // threads) wait for the next call: workers that post again as soon as
    // their task ran (a read thread on a card that streams) would otherwise
    // keep one call going for ever, and the loop above it would never look
    // at its deadline or its stop condition. Returns how many ran.
    int runAll()
    {
        // Only this thread takes tasks out, so the first `due` taken are the
        // ones queued now, whatever is pushed behind them meanwhile.
        size_t due = size();
        int ran = 0;
        for (; due > 0; --due) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
        return ran;
    }

    // Waits until a task is queued or the deadline passes, without running
    // anything. True if a task is queued.
    bool waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        return queued_.wait_until(lock, deadline, [this] { return !tasks_.empty(); });
    }

    bool waitFor(std::chrono::milliseconds timeout)
    {
        return waitUntil(std::chrono::steady_clock::now() + timeout);
    }

    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
};
