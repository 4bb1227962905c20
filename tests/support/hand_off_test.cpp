// The hand-off between one worker and the main thread, driven by two threads
// whose order is forced by gates, not by timing: each case sets up one
// interleaving of the worker (handing over work, or ending) against the main
// thread (already asleep in serveUntilWorkerEnds, or not yet waiting).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/hand_off.h"
#include "support/loop_main_thread.h"
#include "tests/helpers/gate.h"

namespace {

using namespace std::chrono_literals;


enum class Worker { HandsOverThenEnds, Ends };
enum class Main { AlreadyAsleep, NotYetWaiting };

struct Interleaving {
    const char* name;
    Worker worker;
    Main main;
};

void PrintTo(const Interleaving& c, std::ostream* os)
{
    *os << c.name;
}

class HandOffInterleaving : public ::testing::TestWithParam<Interleaving> {};

TEST_P(HandOffInterleaving, ServeUntilWorkerEndsRunsTheWorkAndReturns)
{
    const Interleaving& c = GetParam();
    LoopMainThread queue; // never drained: only serveUntilWorkerEnds may run the work
    auto handOff = HandOff::create(queue);

    Gate mainAsleep;
    bool hooked = false;
    if (c.main == Main::AlreadyAsleep)
        handOff->setBeforeMainSleeps([&] {
            hooked = true;
            mainAsleep.open();
        });

    // The worker is past the point where it could still see the stop: it
    // either hands over one piece of work or ends.
    int ran = 0;
    std::promise<bool> handedOver;
    Gate workerMayGo;
    std::thread worker([&] {
        workerMayGo.waitOpen();
        if (c.worker == Worker::HandsOverThenEnds) handedOver.set_value(handOff->handOver([&] { ++ran; }));
        handOff->workerEnded();
    });

    if (c.main == Main::NotYetWaiting) {
        workerMayGo.open();
        if (c.worker == Worker::HandsOverThenEnds) {
            ASSERT_TRUE(queue.waitForTask(5s)); // work is waiting
        } else {
            worker.join(); // the worker has ended
        }
    } else {
        // The worker starts only once the main thread is asleep; it takes
        // the hand-off's lock, which the main thread gives up only as it
        // sleeps.
        std::thread opener([&] {
            mainAsleep.waitOpen();
            workerMayGo.open();
        });
        opener.detach();
    }

    // The main thread, run on a thread of its own so that a hang fails the
    // test instead of blocking it.
    auto served = std::async(std::launch::async, [&] { handOff->serveUntilWorkerEnds(); });
    const bool returned = served.wait_for(5s) == std::future_status::ready;
    if (!returned) {
        handOff->drop(); // release both threads before failing
        served.wait();
    }
    if (worker.joinable()) worker.join();

    EXPECT_TRUE(returned) << "serveUntilWorkerEnds never returned";
    if (c.main == Main::AlreadyAsleep) {
        EXPECT_TRUE(hooked);
    }
    if (c.worker == Worker::HandsOverThenEnds) {
        EXPECT_EQ(ran, 1);
        EXPECT_TRUE(handedOver.get_future().get());
    } else {
        EXPECT_EQ(ran, 0);
    }
    // The task posted for the work finds nothing left to run.
    queue.runPending();
    EXPECT_EQ(ran, c.worker == Worker::HandsOverThenEnds ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(, HandOffInterleaving,
                         ::testing::Values(Interleaving{"WorkBeforeMainWaits", Worker::HandsOverThenEnds, Main::NotYetWaiting},
                                           Interleaving{"WorkAfterMainSleeps", Worker::HandsOverThenEnds, Main::AlreadyAsleep},
                                           Interleaving{"EndBeforeMainWaits", Worker::Ends, Main::NotYetWaiting},
                                           Interleaving{"EndAfterMainSleeps", Worker::Ends, Main::AlreadyAsleep}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandOff, DropReleasesAWaitingWorkerAndRefusesLaterWork)
{
    LoopMainThread queue;
    auto handOff = HandOff::create(queue);
    int ran = 0;
    std::promise<bool> first;
    bool second = true;
    std::thread worker([&] {
        first.set_value(handOff->handOver([&] { ++ran; }));
        second = handOff->handOver([&] { ++ran; }); // after the drop: returns at once
        handOff->workerEnded();
    });
    ASSERT_TRUE(queue.waitForTask(5s));
    handOff->drop();
    auto firstResult = first.get_future();
    ASSERT_EQ(firstResult.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(firstResult.get());
    worker.join();
    EXPECT_FALSE(second);
    queue.runPending();
    EXPECT_EQ(ran, 0);
}

TEST(HandOff, WorkThatThrowsStillReleasesTheWorker)
{
    LoopMainThread queue;
    auto handOff = HandOff::create(queue);
    std::promise<bool> result;
    std::thread worker([&] {
        result.set_value(handOff->handOver([] { throw std::runtime_error("handler failed"); }));
        handOff->workerEnded();
    });
    ASSERT_TRUE(queue.waitForTask(5s));
    EXPECT_THROW(queue.runPending(), std::runtime_error);
    auto ran = result.get_future();
    ASSERT_EQ(ran.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(ran.get());
    EXPECT_FALSE(handOff->runningWork());
    worker.join();
}

TEST(HandOff, WaitingForTheWorkerFromInsideItsWorkIsRefused)
{
    LoopMainThread queue;
    auto handOff = HandOff::create(queue);
    std::error_code refused;
    bool insideSeen = false;
    std::thread worker([&] {
        handOff->handOver([&] {
            insideSeen = handOff->runningWork();
            try {
                handOff->serveUntilWorkerEnds();
            } catch (const SelfWaitError& e) {
                refused = e.code();
            }
        });
        handOff->workerEnded();
    });
    ASSERT_TRUE(queue.runUntil([&] { return insideSeen; }));
    EXPECT_EQ(refused, std::errc::resource_deadlock_would_occur);
    EXPECT_FALSE(handOff->runningWork());
    handOff->serveUntilWorkerEnds(); // outside the work, the same call just waits for the end
    worker.join();
}

} // namespace
