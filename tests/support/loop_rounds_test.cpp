// A round of the loop main thread runs the tasks that were queued when it
// began, and no more: tasks that post again as soon as they ran (a read
// thread on a card that streams as fast as it is read) must not keep one
// round going, or the loop never gets back to its deadline and stop check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loop_main_thread.h"

namespace {

using namespace std::chrono_literals;

// A task that posts itself again, up to `left` more times, and notes each
// run in `log` under its name.
void postReposting(LoopMainThread& loop, std::vector<std::string>& log, std::string name, int left)
{
    loop.post([&loop, &log, name, left] {
        log.push_back(name);
        if (left > 0) postReposting(loop, log, name, left - 1);
    });
}

TEST(LoopRounds, ARoundRunsOnlyTheTasksQueuedWhenItBegan)
{
    struct Case {
        const char* name;
        int queued;  // tasks queued before the round, each reposting itself
        int reposts; // how often each posts itself again
    };
    const Case cases[] = {
        {"one task that posts itself again and again", 1, 100000},
        {"three such tasks", 3, 100000},
        {"tasks that post nothing", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopMainThread loop;
        std::vector<std::string> log;
        for (int i = 0; i < c.queued; ++i) postReposting(loop, log, "t" + std::to_string(i), c.reposts);

        EXPECT_EQ(loop.runPending(), c.queued);
        EXPECT_EQ(log.size(), static_cast<size_t>(c.queued));
        EXPECT_EQ(loop.queued(), c.reposts > 0 ? static_cast<size_t>(c.queued) : 0u);

        // The next round takes what the last one queued, in the order queued.
        log.clear();
        EXPECT_EQ(loop.runOnce(0), c.reposts > 0 ? c.queued : 0);
        for (int i = 0; i < static_cast<int>(log.size()); ++i) EXPECT_EQ(log[i], "t" + std::to_string(i));
    }
}

TEST(LoopRounds, RunUntilSeesItsConditionWhileWorkersPostWithoutPause)
{
    // Eight workers that each post a new task the moment their last one ran,
    // as read threads do on cards that stream without pause.
    LoopMainThread loop;
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    long ran = 0; // main thread only
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            while (!stop) {
                std::atomic<bool> done{false};
                loop.post([&] {
                    ++ran;
                    done = true;
                });
                while (!done) std::this_thread::yield();
            }
            ++ended;
            loop.post([] {}); // wakes the loop to see it
        });
    const long target = 1000;
    const bool reached = loop.runUntil([&] { return ran >= target; }, 20s);
    const long seen = ran;
    stop = true;
    // Each worker may still wait for its last task, which only this thread runs.
    const bool allEnded = loop.runUntil([&] { return ended == 8; }, 20s);
    for (auto& w : workers) w.join();
    ASSERT_TRUE(allEnded);
    EXPECT_TRUE(reached);
    // One worker has at most one task queued, so the round that reached the
    // target ran at most seven past it.
    EXPECT_LE(seen, target + 7) << "the condition was checked only after " << seen << " tasks";
}

TEST(LoopRounds, ATaskThatThrowsLeavesTheRestQueuedInOrder)
{
    LoopMainThread loop;
    std::vector<int> log;
    loop.post([&] { log.push_back(1); });
    loop.post([&] { throw std::runtime_error("handler failed"); });
    loop.post([&] { log.push_back(3); });
    EXPECT_THROW(loop.runPending(), std::runtime_error);
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(log, (std::vector<int>{1, 3}));
}

} // namespace
