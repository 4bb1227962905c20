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
    // Any thread. Wakes a runOnce that waits without descriptors at once; one
    // that polls descriptors runs the task when its poll ends.
    void post(std::function<void()> task) override;

    // Main thread only. On Windows the descriptor is ignored.
    void watchReadable(int fd, std::function<void()> onReadable) override;

    // Main thread only. Waits at most timeoutMs for a posted task or a
    // readable descriptor (less if a signal interrupts the wait), then runs
    // the watchers of the readable descriptors and every task queued by then.
    // Returns how many tasks and watchers ran.
    int runOnce(int timeoutMs);

private:
    TaskQueue tasks_;
    std::vector<std::pair<int, std::function<void()>>> watched_;
};
