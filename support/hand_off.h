#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "support/main_thread.h"

// One worker thread's channel to the main thread: the worker hands over a
// piece of work and blocks until the main thread has run it. Read threads use
// it for input reports, the tick timer for ticks.
//
// The worker may have at most one piece of work handed over at a time. The main
// thread runs it either from the task posted to its queue, or while it waits
// for the worker to end (serveUntilWorkerEnds), which runs this worker's work
// and nothing else: no nested event loop, no other handler.
class HandOff : public std::enable_shared_from_this<HandOff> {
public:
    static std::shared_ptr<HandOff> create(MainThread& mainThread);

    // Worker side. Hands work to the main thread and waits until it has run
    // (true) or the hand-off was dropped (false, the work did not run).
    bool handOver(std::function<void()> work);

    // Worker side, as its last act: tells a main thread waiting in
    // serveUntilWorkerEnds that the worker is done.
    void workerEnded();

    // Main thread. Runs the work handed over, if any is waiting.
    void runPending();

    // Main thread. Until the worker calls workerEnded, runs each piece of work
    // it hands over; returns once it has ended.
    void serveUntilWorkerEnds();

    // Any thread. Drops the waiting work without running it and makes every
    // later handOver return false at once. Used at shutdown.
    void drop();

private:
    explicit HandOff(MainThread& mainThread) : mainThread_(mainThread) {}

    MainThread& mainThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> work_; // set while work is waiting
    bool running_ = false;       // the main thread is running work_
    bool ran_ = false;           // the latest work handed over has run
    bool dropped_ = false;
    bool workerEnded_ = false;
};
