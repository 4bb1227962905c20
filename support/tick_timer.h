#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/hand_off.h"
#include "support/main_thread.h"

// A periodic timer whose ticks run on the main thread and never overlap or
// pile up. A worker thread waits the interval, hands one tick to the main
// thread and blocks until its handler has returned; only then does the next
// wait begin. The period is therefore the interval plus the time the main
// thread takes to reach the tick plus the handler's own time.
class TickTimer {
public:
    TickTimer(MainThread& mainThread, std::chrono::milliseconds interval);
    ~TickTimer(); // stops the timer

    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // Main thread. The handler runs on each tick while the timer is enabled.
    void setOnTimer(std::function<void()> handler);

    // Main thread. Starts the worker thread (once).
    void start();

    // Main thread. Tells the worker to stop, wakes it from its wait, drops a
    // tick it may have handed over and waits for it to end. No handler runs
    // once this returns. Safe to call more than once. Called from inside the
    // timer's own handler (which the worker waits for), it throws
    // SelfWaitError and the timer goes on; so does the destructor, which
    // therefore ends the program.
    void stop();

private:
    void run();

    MainThread& mainThread_;
    const std::chrono::milliseconds interval_;
    std::function<void()> onTimer_;
    std::shared_ptr<HandOff> handOff_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool stopped_ = false;
    std::thread worker_;
};
