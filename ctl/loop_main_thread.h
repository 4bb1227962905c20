#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "support/main_thread.h"
#include "support/task_queue.h"

// The main thread of a command-line program that has no event loop of its
// own: the thread that calls runOnce is the main thread. Tasks posted from any
// thread wait until runOnce runs them; descriptors given to watchReadable are
// polled there (on POSIX systems; Windows buses post their notices instead).
class LoopMainThread : public MainThread {
public:
    LoopMainThread();
    ~LoopMainThread() override;
    LoopMainThread(const LoopMainThread&) = delete;
    LoopMainThread& operator=(const LoopMainThread&) = delete;

    // Any thread. Wakes a waiting runOnce at once, whether it polls
    // descriptors or not (on POSIX systems through a pipe of its own that
    // the poll watches too).
    void post(std::function<void()> task) override;

    // Main thread only. On Windows the descriptor is ignored.
    void watchReadable(int fd, std::function<void()> onReadable) override;

    // Main thread only. Waits at most timeoutMs for a posted task or a
    // readable descriptor (less if a signal interrupts the wait, or a task
    // is posted meanwhile), then runs the watchers of the readable
    // descriptors and every task queued by then. Returns how many tasks and
    // watchers ran.
    int runOnce(int timeoutMs);

private:
    void drainWakeUps();

    TaskQueue tasks_;
    std::vector<std::pair<int, std::function<void()>>> watched_;
    // POSIX: post writes a byte to wake_[1]; runOnce polls wake_[0].
    int wake_[2] = {-1, -1};
};
