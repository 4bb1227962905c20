#pragma once

#include <chrono>
#include <functional>

#include "support/main_thread.h"
#include "support/task_queue.h"

// The main thread of a test: tasks posted from any thread wait in a queue
// until the test runs them, so a test steps through the hand-overs itself.
class QueuedMainThread : public MainThread {
public:
    void post(std::function<void()> task) override { tasks_.push(std::move(task)); }

    void watchReadable(int, std::function<void()>) override {}

    // Runs the tasks queued now (and any they queue). Returns how many ran.
    int runPending() { return tasks_.runAll(); }

    // Runs tasks as they come until done() holds; false if time ran out.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runPending();
            if (done()) return true;
            if (tasks_.waitUntil(deadline)) continue;
            runPending();
            return done();
        }
    }

    // Waits up to timeout for a task to be posted, without running it.
    bool waitForTask(std::chrono::milliseconds timeout) { return tasks_.waitFor(timeout); }

    size_t queued() const { return tasks_.size(); }

private:
    TaskQueue tasks_;
};
