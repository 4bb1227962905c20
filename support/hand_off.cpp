#include "support/hand_off.h"

#include <utility>

std::shared_ptr<HandOff> HandOff::create(MainThread& mainThread)
{
    return std::shared_ptr<HandOff>(new HandOff(mainThread));
}

bool HandOff::handOver(std::function<void()> work)
{
    std::unique_lock lock(mutex_);
    if (dropped_) return false;
    work_ = std::move(work);
    ran_ = false;
    // The posted task keeps this object alive; if the work was already run
    // (by serveUntilWorkerEnds) or dropped by then, it finds nothing to do.
    mainThread_.post([self = shared_from_this()] { self->runPending(); });
    changed_.wait(lock, [this] { return ran_ || (dropped_ && !running_); });
    work_ = nullptr;
    return ran_;
}

void HandOff::workerEnded()
{
    std::lock_guard lock(mutex_);
    workerEnded_ = true;
    changed_.notify_all();
}

void HandOff::runPending()
{
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (!work_ || running_ || dropped_) return;
        work = std::move(work_);
        work_ = nullptr;
        running_ = true;
    }
    // The worker stays blocked while the work runs, so whatever it points at
    // (a read buffer) stays valid for the call.
    work();
    std::lock_guard lock(mutex_);
    running_ = false;
    ran_ = true;
    work_ = nullptr;
    changed_.notify_all();
}

void HandOff::serveUntilWorkerEnds()
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return workerEnded_ || (work_ && !running_ && !dropped_); });
            // A worker blocked in handOver cannot end, so work never waits here
            // once the worker has ended.
            if (!(work_ && !running_ && !dropped_)) return;
        }
        runPending();
    }
}

void HandOff::drop()
{
    std::lock_guard lock(mutex_);
    dropped_ = true;
    changed_.notify_all();
}
