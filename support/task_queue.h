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

    // Runs the tasks queued now (and any they queue), each outside the lock.
    // Returns how many ran.
    int runAll()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return ran;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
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
