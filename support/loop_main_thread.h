#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "support/main_thread.h"
#include "support/task_queue.h"

// The main thread of a program without an event loop of its own (quendrixctl,
// the tests and benchmarks below the window): the thread that calls the run
// functions is the main thread, and tasks and watched descriptors are served
// only while it runs one of them, so the caller decides when handlers may
// run. Descriptors are polled on POSIX systems; Windows buses post their
// notices instead.
class LoopMainThread : public MainThread {
public:
    LoopMainThread();
    ~LoopMainThread() override;

    LoopMainThread(const LoopMainThread&) = delete;
    LoopMainThread& operator=(const LoopMainThread&) = delete;

    // Any thread. Never runs the task inline. Wakes a waiting run function
    // at once, whether it polls descriptors or not (on POSIX systems through
    // a pipe of its own that the poll watches too).
    void post(std::function<void()> task) override;

    // Main thread only. On Windows the descriptor is ignored.
    void watchReadable(int fd, std::function<void()> onReadable) override;

    // Main thread only. Waits at most timeoutMs for a posted task or a
    // readable descriptor (less if a signal interrupts the wait, or a task
    // is posted meanwhile), then runs the watchers of the readable
    // descriptors and every task queued by then (not those queued while
    // they run). Returns how many tasks and watchers ran.
    int runOnce(int timeoutMs);

    // Main thread only. Runs the tasks queued now, without waiting; tasks
    // queued while they run wait for the next call, so a call ends however
    // fast workers post. Returns how many ran.
    int runPending();

    // Main thread only. Serves tasks and descriptors as they come until
    // done() holds (checked after each round); false when the time ran out
    // first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Main thread only. Serves whatever comes for the given time.
    void runFor(std::chrono::milliseconds time);

    // Any thread. Waits up to timeout for a task to be queued, without
    // running it; true if one is queued.
    bool waitForTask(std::chrono::milliseconds timeout);

    // Any thread. How many tasks wait to run.
    size_t queued() const;

private:
    void drainWakeUps();

    TaskQueue tasks_;
    std::vector<std::pair<int, std::function<void()>>> watched_;
    // POSIX: post writes a byte to wake_[1]; runOnce polls wake_[0].
    int wake_[2] = {-1, -1};
};
