#include "support/hand_off.h"

#include <utility>

std::shared_ptr<HandOff> HandOff::create(MainThread& mainThread)
{
    return std::shared_ptr<HandOff>(new HandOff(mainThread));
}

bool HandOff::handOverCall(void (*call)(void*), void* work)
{
    {
        std::lock_guard lock(mutex_);
        if (dropped_) return false;
        call_ = call;
        work_ = work;
        ran_ = false;
    }
    // A main thread already asleep in serveUntilWorkerEnds must run it: it
    // went to sleep before this work existed and the posted task below
    // cannot reach it there.
    mainSide_.notify_one();
    // The posted task keeps this object alive; if the work was already run
    // (by serveUntilWorkerEnds) or dropped by then, it finds nothing to do.
    mainThread_.post([self = shared_from_this()] { self->runPending(); });

    std::unique_lock lock(mutex_);
    workerSide_.wait(lock, [this] { return ran_ || (dropped_ && !running_); });
    call_ = nullptr;
    work_ = nullptr;
    return ran_;
}

void HandOff::workerEnded()
{
    // Notified under the lock: once the main thread sees the end it may
    // destroy this object, and the worker must be done with it by then.
    std::lock_guard lock(mutex_);
    workerEnded_ = true;
    mainSide_.notify_one();
}

void HandOff::runPending()
{
    void (*call)(void*) = nullptr;
    void* work = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!workWaiting()) return;
        call = call_;
        work = work_;
        running_ = true;
    }
    // The worker stays blocked while the work runs, so the work and whatever
    // it points at (a read buffer) stay valid for the call. Whatever happens
    // in it, the worker is released afterwards.
    struct Release {
        HandOff& self;
        ~Release()
        {
            {
                std::lock_guard lock(self.mutex_);
                self.running_ = false;
                self.ran_ = true;
                self.work_ = nullptr;
            }
            self.workerSide_.notify_one();
        }
    } release{*this};
    call(work);
}

void HandOff::serveUntilWorkerEnds()
{
    if (runningWork())
        throw SelfWaitError("waiting for a worker to end from inside its own work: the worker waits for that work");
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            while (!workerEnded_ && !workWaiting()) {
                if (beforeMainSleeps_) beforeMainSleeps_();
                mainSide_.wait(lock);
            }
            // A worker blocked in handOver cannot end, so work never waits here
            // once the worker has ended.
            if (!workWaiting()) return;
        }
        runPending();
    }
}

void HandOff::drop()
{
    {
        std::lock_guard lock(mutex_);
        dropped_ = true;
    }
    workerSide_.notify_one();
    mainSide_.notify_one();
}

bool HandOff::runningWork() const
{
    std::lock_guard lock(mutex_);
    return running_;
}
