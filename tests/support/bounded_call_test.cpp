// The bounded call between the main thread and its helper, driven by gates
// and the object's test hooks, not by timing: each case sets up one
// interleaving of the helper (not yet started, running, returned) against
// the caller (before its wait, asleep in it, past its deadline).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/bounded_call.h"
#include "tests/helpers/gate.h"

#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using Outcome = BoundedCall::Outcome;


const char* name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Succeeded: return "Succeeded";
    case Outcome::Failed: return "Failed";
    case Outcome::TimedOut: return "TimedOut";
    case Outcome::Busy: return "Busy";
    }
    return "?";
}

} // namespace

// gtest prints the outcome by name.
void PrintTo(Outcome outcome, std::ostream* os)
{
    *os << name(outcome);
}

namespace {

enum class Returns { BeforeCallerWaits, WhileCallerSleeps };

struct Interleaving {
    const char* name;
    Returns returns;
    bool result;
    std::chrono::milliseconds timeout;
    Outcome expected;
};

void PrintTo(const Interleaving& c, std::ostream* os)
{
    *os << c.name;
}

class BoundedCallInterleaving : public ::testing::TestWithParam<Interleaving> {};

// A call that returns before the time runs out gives its own result, however
// the return falls against the caller's wait, and even when the deadline has
// passed by the time the caller looks (a timeout of 0).
TEST_P(BoundedCallInterleaving, ACallThatReturnedGivesItsResult)
{
    const Interleaving& c = GetParam();
    BoundedCall bounded;
    Gate mayReturn;
    bool sleptBeforeReturn = false;
    BoundedCall::TestHooks hooks;
    if (c.returns == Returns::BeforeCallerWaits) {
        hooks.beforeWait = [&] {
            mayReturn.open();
            ASSERT_TRUE(bounded.waitIdle(10s)); // returned before the caller looks
        };
    } else {
        // Runs with the lock held: the helper can finish only once the
        // caller sleeps.
        hooks.beforeSleep = [&] {
            sleptBeforeReturn = true;
            mayReturn.open();
        };
    }
    bounded.setTestHooks(std::move(hooks));

    int ran = 0;
    const Outcome outcome = bounded.run(
        [&] {
            mayReturn.waitOpen();
            ++ran;
            return c.result;
        },
        c.timeout);
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(bounded.busy());
    if (c.returns == Returns::WhileCallerSleeps) {
        EXPECT_TRUE(sleptBeforeReturn);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , BoundedCallInterleaving,
    ::testing::Values(
        Interleaving{"TrueBeforeCallerWaits", Returns::BeforeCallerWaits, true, 10s, Outcome::Succeeded},
        Interleaving{"FalseBeforeCallerWaits", Returns::BeforeCallerWaits, false, 10s, Outcome::Failed},
        Interleaving{"TrueBeforeCallerWaitsDeadlinePassed", Returns::BeforeCallerWaits, true, 0ms, Outcome::Succeeded},
        Interleaving{"TrueWhileCallerSleeps", Returns::WhileCallerSleeps, true, 10s, Outcome::Succeeded},
        Interleaving{"FalseWhileCallerSleeps", Returns::WhileCallerSleeps, false, 10s, Outcome::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

// A call still running when the time runs out: the caller gets TimedOut,
// every later run is refused at once and its call never runs (nothing queues
// behind the one in the system), and once the call returns, runs go through
// again.
TEST(BoundedCall, ACallStillRunningRefusesLaterCallsUntilItReturns)
{
    BoundedCall bounded;
    Gate started;
    Gate mayReturn;
    // The caller looks only once the call runs: else a loaded machine could
    // leave it unstarted, and it would be withdrawn instead.
    BoundedCall::TestHooks hooks;
    hooks.beforeWait = [&] { ASSERT_TRUE(started.waitOpen()); };
    bounded.setTestHooks(std::move(hooks));
    std::atomic<int> firstRan{0};
    EXPECT_EQ(bounded.run(
                  [&] {
                      started.open();
                      mayReturn.waitOpen();
                      ++firstRan;
                      return true;
                  },
                  20ms),
              Outcome::TimedOut);
    EXPECT_TRUE(bounded.busy());

    int laterRan = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(bounded.run([&] { return ++laterRan > 0; }, 10s), Outcome::Busy);
        // Refused without waiting for the timeout of 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    }
    EXPECT_EQ(laterRan, 0);

    mayReturn.open();
    ASSERT_TRUE(bounded.waitIdle(10s));
    EXPECT_EQ(firstRan.load(), 1);
    EXPECT_EQ(bounded.run([&] { return ++laterRan > 0; }, 10s), Outcome::Succeeded);
    EXPECT_EQ(laterRan, 1);
}

// The helper has not started the call when the time runs out (a loaded
// machine did not schedule it): the call is withdrawn and never runs, since
// starting it then would reach the system late, and nothing is left busy.
TEST(BoundedCall, ACallNotStartedWhenTheTimeRunsOutNeverRuns)
{
    BoundedCall bounded;
    Gate callerReturned;
    Gate helperLooked;
    std::atomic<bool> holdHelper{true};
    BoundedCall::TestHooks hooks;
    hooks.beforeTake = [&] {
        if (!holdHelper) return;
        callerReturned.waitOpen();
        helperLooked.open();
    };
    bounded.setTestHooks(std::move(hooks));

    std::atomic<int> ran{0};
    EXPECT_EQ(bounded.run([&] { return ++ran > 0; }, 20ms), Outcome::TimedOut);
    EXPECT_FALSE(bounded.busy());
    holdHelper = false;
    callerReturned.open();
    ASSERT_TRUE(helperLooked.waitOpen());

    EXPECT_EQ(bounded.run([] { return true; }, 10s), Outcome::Succeeded);
    EXPECT_EQ(ran.load(), 0) << "the withdrawn call ran";
}

// Destroying the object while a call still runs does not wait for it; the
// call finishes on the helper, which then drops what the call held.
TEST(BoundedCall, DestroyingItWhileACallRunsWaitsNotAndTheCallStillEnds)
{
    auto mayReturn = std::make_shared<Gate>();
    auto dropped = std::make_shared<Gate>();
    // Held by the call only; its deleter shows when the helper let go of it.
    std::shared_ptr<int> held(new int(0), [dropped](int* p) {
        delete p;
        dropped->open();
    });
    auto bounded = std::make_unique<BoundedCall>();
    Gate started;
    BoundedCall::TestHooks hooks;
    hooks.beforeWait = [&] { ASSERT_TRUE(started.waitOpen()); };
    bounded->setTestHooks(std::move(hooks));
    EXPECT_EQ(bounded->run(
                  [&started, mayReturn, held] {
                      started.open();
                      mayReturn->waitOpen();
                      return true;
                  },
                  0ms),
              Outcome::TimedOut);
    held.reset();

    // If the destructor waited for the call it would not return until
    // mayReturn opens, which only happens after this check.
    auto destroyed = std::async(std::launch::async, [&bounded] { bounded.reset(); });
    const bool destroyedAtOnce = destroyed.wait_for(10s) == std::future_status::ready;
    EXPECT_FALSE(dropped->waitOpen(0ms)) << "the call's belongings went before it returned";
    mayReturn->open();
    destroyed.wait();
    EXPECT_TRUE(destroyedAtOnce) << "the destructor waited for the running call";
    EXPECT_TRUE(dropped->waitOpen()) << "the helper kept the call's belongings after it returned";
}

// Not under ThreadSanitizer, which cannot start a thread in the child of a
// process that had threads (it ends such a child by design).
#if !defined(_WIN32) && !defined(__SANITIZE_THREAD__)
// fork() copies only the thread that calls it: the child has no helper.
enum class AtFork { Idle, CallTimedOutAndStillRuns };
enum class ChildDoes { Runs, DestroysIt };

struct ForkCase {
    const char* name;
    AtFork atFork;
    ChildDoes child;
};

void PrintTo(const ForkCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoundedCallAfterFork : public ::testing::TestWithParam<ForkCase> {};

// What the child found, as its exit status.
enum ChildStatus { Kept = 0, WrongOutcome = 1, CallDidNotRun = 2 };

TEST_P(BoundedCallAfterFork, TheChildsCallsWorkAndNothingWaitsForTheParentsHelper)
{
    const ForkCase& c = GetParam();
    auto bounded = std::make_unique<BoundedCall>();
    auto mayReturn = std::make_shared<Gate>();
    if (c.atFork == AtFork::Idle) {
        // Idle: the helper has served a call and waits with nothing in hand.
        // One that is still starting may be inside the allocator when the
        // process forks, which glibc's allocator survives in the child but
        // AddressSanitizer's does not (its lock stays held there: seen under
        // load about once in 200 forks).
        ASSERT_EQ(bounded->run([] { return true; }, 5s), Outcome::Succeeded);
    }
    if (c.atFork == AtFork::CallTimedOutAndStillRuns) {
        Gate started;
        BoundedCall::TestHooks hooks;
        hooks.beforeWait = [&] { ASSERT_TRUE(started.waitOpen()); };
        bounded->setTestHooks(std::move(hooks));
        ASSERT_EQ(bounded->run(
                      [&started, mayReturn] {
                          started.open();
                          mayReturn->waitOpen(60s);
                          return true;
                      },
                      0ms),
                  Outcome::TimedOut);
        bounded->setTestHooks({});
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = Kept;
        if (c.child == ChildDoes::Runs) {
            bool ran = false;
            // Well within the bound: a call the child's helper never takes
            // would come back TimedOut only after it.
            if (bounded->run([&ran] { return ran = true; }, 5s) != Outcome::Succeeded) status = WrongOutcome;
            else if (!ran) status = CallDidNotRun;
            else if (bounded->busy()) status = WrongOutcome;
        }
        bounded.reset();
        _exit(status);
    }

    // The child ends by itself; one that waits for a helper it lacks is
    // killed after the limit.
    int status = 0;
    bool ended = false;
    for (const auto limit = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < limit;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    mayReturn->open();
    EXPECT_TRUE(bounded->waitIdle(10s));
    ASSERT_TRUE(ended) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Kept) << "1: wrong outcome or still busy; 2: the call did not run";
}

INSTANTIATE_TEST_SUITE_P(
    , BoundedCallAfterFork,
    ::testing::Values(ForkCase{"IdleRunInChild", AtFork::Idle, ChildDoes::Runs},
                      ForkCase{"TimedOutCallInParentRunInChild", AtFork::CallTimedOutAndStillRuns, ChildDoes::Runs},
                      ForkCase{"IdleDestroyedInChild", AtFork::Idle, ChildDoes::DestroysIt},
                      ForkCase{"TimedOutCallInParentDestroyedInChild", AtFork::CallTimedOutAndStillRuns,
                               ChildDoes::DestroysIt}),
    [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.name); });
#endif

} // namespace
