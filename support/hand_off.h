#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "support/main_thread.h"

// One worker thread's channel to the main thread: the worker hands over a
// piece of work and blocks until the main thread has run it. Read threads use
// it for input reports, the tick timer for ticks.
//
// The worker may have at most one piece of work handed over at a time. The main
// thread runs it either from the task posted to its queue, or while it waits
// for the worker to end (serveUntilWorkerEnds), which runs this worker's work
// and nothing else: no nested event loop, no other handler.
//
// The main thread can never wait for the worker from inside the worker's own
// work: the worker is blocked until that work returns, so the wait would never
// end. Such a call is refused with SelfWaitError (see serveUntilWorkerEnds),
// and the owners of workers (read threads, the tick timer) refuse their own
// stop calls the same way, before they change anything.
class HandOff : public std::enable_shared_from_this<HandOff> {
public:
    static std::shared_ptr<HandOff> create(MainThread& mainThread);

    // Worker side. Hands work to the main thread and waits until it has run
    // (true) or the hand-off was dropped (false, the work did not run). The
    // work is called where it lies, not copied: it stays on the worker's
    // stack, which is safe because the worker waits here until it is done
    // with. If the work throws, the exception leaves runPending or
    // serveUntilWorkerEnds on the main thread and this returns true.
    template <class Work>
    bool handOver(Work&& work)
    {
        using Callable = std::remove_cv_t<std::remove_reference_t<Work>>;
        auto* object = const_cast<Callable*>(std::addressof(work));
        return handOverCall([](void* w) { (*static_cast<Callable*>(w))(); }, object);
    }

    // Worker side, as its last act: tells a main thread waiting in
    // serveUntilWorkerEnds that the worker is done.
    void workerEnded();

    // Main thread. Runs the work handed over, if any is waiting.
    void runPending();

    // Main thread. Until the worker calls workerEnded, runs each piece of work
    // it hands over; returns once it has ended. Called from inside this
    // worker's own work, it throws SelfWaitError and changes nothing.
    void serveUntilWorkerEnds();

    // Any thread. Drops the waiting work without running it and makes every
    // later handOver return false at once. Used at shutdown. Work that is
    // running already finishes first: the worker leaves handOver after it.
    void drop();

    // Main thread. Whether the main thread is running this worker's work now,
    // that is, whether the caller is (inside) that work.
    bool runningWork() const;

    // For tests that force an interleaving: called on the main thread, with
    // the hand-off's lock held, each time serveUntilWorkerEnds is about to go
    // to sleep. The worker cannot hand over or end until the sleep has begun.
    // The hook must not call into this hand-off. Set before the worker starts.
    void setBeforeMainSleeps(std::function<void()> hook) { beforeMainSleeps_ = std::move(hook); }

private:
    explicit HandOff(MainThread& mainThread) : mainThread_(mainThread) {}

    bool handOverCall(void (*call)(void*), void* work);
    bool workWaiting() const { return work_ && !running_ && !dropped_; } // with the lock held

    MainThread& mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable workerSide_; // the worker waits here for its work to run
    std::condition_variable mainSide_;   // serveUntilWorkerEnds waits here
    void (*call_)(void*) = nullptr;
    void* work_ = nullptr;   // set while work is handed over and not yet done
    bool running_ = false;   // the main thread is running work_
    bool ran_ = false;       // the latest work handed over has run
    bool dropped_ = false;
    bool workerEnded_ = false;
    std::function<void()> beforeMainSleeps_;
};

// The main thread asked to wait for a worker from inside that worker's own
// work (a data handler checking in its own device, a tick handler stopping
// its timer). The code is std::errc::resource_deadlock_would_occur, as for a
// thread that joins itself.
class SelfWaitError : public std::system_error {
public:
    explicit SelfWaitError(const std::string& what)
        : std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), what)
    {
    }
};
