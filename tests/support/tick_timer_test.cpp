#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/tick_timer.h"
#include "support/loop_main_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(TickTimer, TicksRunOnTheMainThreadOneAtATime)
{
    LoopMainThread mainThread;
    TickTimer timer(mainThread, 50ms);
    std::vector<std::thread::id> threads;
    timer.setOnTimer([&] { threads.push_back(std::this_thread::get_id()); });
    timer.start();

    // While the main thread is busy, ticks do not pile up: one is handed
    // over and the timer waits for it. Once it is there, six more intervals
    // give a second tick every chance to be queued behind it.
    ASSERT_TRUE(mainThread.waitForTask(5s)) << "no tick was handed over";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mainThread.queued(), 1u);

    ASSERT_TRUE(mainThread.runUntil([&] { return threads.size() >= 3; }));
    timer.stop();
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(TickTimer, NextWaitStartsWhenTheHandlerHasReturned)
{
    LoopMainThread mainThread;
    TickTimer timer(mainThread, 50ms);
    std::vector<Clock::time_point> starts, ends;
    bool inside = false;
    bool overlapped = false;
    timer.setOnTimer([&] {
        overlapped |= inside;
        inside = true;
        starts.push_back(Clock::now());
        std::this_thread::sleep_for(120ms); // a slow tick
        ends.push_back(Clock::now());
        inside = false;
    });
    timer.start();
    ASSERT_TRUE(mainThread.runUntil([&] { return starts.size() >= 4; }, 5s));
    timer.stop();

    EXPECT_FALSE(overlapped);
    for (size_t i = 1; i < starts.size(); ++i) {
        // The gap after a slow tick is still a whole interval: the slow tick
        // delayed the next one instead of queuing it.
        EXPECT_GE(starts[i] - ends[i - 1], 45ms) << "tick " << i;
    }
}

TEST(TickTimer, StopDropsATickHandedOverAndReturnsPromptly)
{
    LoopMainThread mainThread;
    int ticks = 0;
    {
        TickTimer timer(mainThread, 10ms);
        timer.setOnTimer([&] { ++ticks; });
        timer.start();
        ASSERT_TRUE(mainThread.waitForTask(2s)); // a tick is waiting for the main thread
        const auto before = Clock::now();
        timer.stop();
        EXPECT_LT(Clock::now() - before, 500ms);
        mainThread.runPending(); // the dropped tick finds nothing to run
        EXPECT_EQ(ticks, 0);
        timer.stop(); // a second stop is harmless
    }
    mainThread.runPending();
    EXPECT_EQ(ticks, 0);
}

TEST(TickTimer, StopFromInsideItsOwnTickIsRefused)
{
    LoopMainThread mainThread;
    TickTimer timer(mainThread, 10ms);
    int ticks = 0;
    std::error_code refused;
    timer.setOnTimer([&] {
        if (++ticks > 1) return;
        try {
            timer.stop();
        } catch (const SelfWaitError& e) {
            refused = e.code();
        }
    });
    timer.start();
    // The refused stop changed nothing: the timer keeps ticking.
    ASSERT_TRUE(mainThread.runUntil([&] { return ticks >= 3; }, 5s));
    EXPECT_EQ(refused, std::errc::resource_deadlock_would_occur);
    timer.stop();
}

} // namespace
