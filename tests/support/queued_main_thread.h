#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "support/main_thread.h"

// The main thread of a test: tasks posted from any thread wait in a queue
// until the test runs them, so a test steps through the hand-overs itself.
class QueuedMainThread : public MainThread {
public:
    void post(std::function<void()> task) override
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        // Outside the lock: the woken main thread need not wait for it.
        posted_.notify_all();
    }

    void watchReadable(int, std::function<void()>) override {}

    // Runs the tasks queued now (and any they queue). Returns how many ran.
    int runPending()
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

    // Runs tasks as they come until done() holds; false if time ran out.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runPending();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) continue;
            lock.unlock();
            runPending();
            return done();
        }
    }

    // Waits up to timeout for a task to be posted, without running it.
    bool waitForTask(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
    }

    size_t queued() const
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};
