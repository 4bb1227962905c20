// quendrixctl's main thread: a task posted from another thread ends a wait
// that polls descriptors, whether it was posted before the wait began or
// while it waits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/loop_main_thread.h"

namespace {

using namespace std::chrono_literals;

// The scheduler state of a thread of this process ('S' while it sleeps in
// poll), or 0 when it cannot be read.
char threadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

class LoopMainThreadWake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(idle_, O_CLOEXEC), 0);
        // A descriptor that never becomes readable: only a posted task may
        // end the wait.
        loop_.watchReadable(idle_[0], [] {});
    }
    void TearDown() override
    {
        close(idle_[0]);
        close(idle_[1]);
    }

    LoopMainThread loop_;
    int idle_[2] = {-1, -1};
    static constexpr int kLongWaitMs = 60000;
};

TEST_F(LoopMainThreadWake, TaskPostedWhilePollWaits)
{
    std::atomic<pid_t> mainTid{0};
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        while (mainTid == 0) std::this_thread::yield();
        // Once the main thread sleeps, it sleeps in runOnce's poll.
        while (threadState(mainTid) != 'S') std::this_thread::yield();
        loop_.post([&] { ran = true; });
    });
    mainTid = static_cast<pid_t>(syscall(SYS_gettid));
    const auto started = std::chrono::steady_clock::now();
    const int count = loop_.runOnce(kLongWaitMs);
    const auto waited = std::chrono::steady_clock::now() - started;
    poster.join();
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(ran);
    // Woken by the task, not by the end of the poll's time.
    EXPECT_LT(waited, std::chrono::milliseconds(kLongWaitMs / 2));
}

TEST_F(LoopMainThreadWake, TaskPostedBeforeTheWait)
{
    std::atomic<int> ran{0};
    std::thread poster([&] { loop_.post([&] { ++ran; }); });
    poster.join();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(loop_.runOnce(kLongWaitMs), 1);
    EXPECT_EQ(ran, 1);
    // The wake-up left behind by that task is used up: the next wait lasts
    // its time instead of returning at once with nothing done.
    EXPECT_EQ(loop_.runOnce(50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

} // namespace
