/*
 * A worker thread sleeps for the interval, hands one tick to the main thread and blocks until it
 * has run, so ticks never overlap and a slow handler delays the next one. Stopping is final: start
 * does nothing afterwards.
 */
#include "support/tick_timer.h"

#include <utility>

TickTimer::TickTimer(MainThread& mainThread, std::chrono::milliseconds interval)
    : mainThread_(mainThread), interval_(interval), handOff_(HandOff::create(mainThread))
{
}

TickTimer::~TickTimer()
{
    stop();
}

void TickTimer::setOnTimer(std::function<void()> handler)
{
    onTimer_ = std::move(handler);
}

void TickTimer::start()
{
    if (worker_.joinable() || stopped_) return;
    worker_ = std::thread([this] { run(); });
}

void TickTimer::stop()
{
    if (handOff_->runningWork()) throw SelfWaitError("TickTimer::stop called from inside its own tick handler");
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }
    // Frees a worker blocked in handOver; this thread would have to run its tick, so the join
    // alone would never return.
    handOff_->drop();
    if (worker_.joinable()) worker_.join();
    stopped_ = true;
}

void TickTimer::run()
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // A wake-up before the interval ran out means stop: no tick.
            if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) break;
        }
        const bool ran = handOff_->handOver([this] {
            if (!stopped_ && onTimer_) onTimer_();
        });
        if (!ran) break;
    }
    handOff_->workerEnded();
}
