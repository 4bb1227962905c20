#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A blocking call that its caller waits for only so long: the call runs on a
// helper thread of its own, and the caller waits for it at most a given time.
// Used for the writes of a HID backend whose system call cannot be cancelled
// (Linux hidraw): the caller gets an answer within the bound, and the call
// goes on in the kernel until the kernel gives up on it.
//
// One caller thread (the main thread) uses an object; calls are not queued:
// while a call that ran out of time has not yet returned, every later run is
// refused at once, so calls reach the system one at a time and in the order
// they were made, and none is started late. The helper thread only runs the
// calls: it touches nothing of the caller's but what the call itself holds.
//
// After fork() the child has no helper thread (fork copies only the thread
// that called it). The child's first run starts a helper of its own, and a
// call that timed out in the parent does not make the child's calls Busy;
// what the parent's helper held is left alone in the child (it may be
// locked for good there), never destroyed. Test hooks do not carry over.
class BoundedCall {
public:
    enum class Outcome {
        Succeeded, // the call returned true within the time
        Failed,    // the call returned false within the time
        TimedOut,  // the call had not returned by then; it goes on on the helper
        Busy,      // an earlier call that timed out still runs; this one was not started
    };

    // Starts the helper thread; it waits for calls.
    BoundedCall();
    // Does not wait for a call that still runs: the helper ends on its own
    // once that call returns, and destroys the call (with whatever it holds)
    // on its own thread. An idle helper is joined.
    ~BoundedCall();

    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // Caller thread. Hands call to the helper and waits until it returns or
    // timeout has passed, whichever comes first. A call that returns as the
    // time runs out counts as returned; one that the helper has not yet
    // started by then is withdrawn and never runs (TimedOut, nothing left
    // running). The call must own what it uses (a copy of the data, shared
    // handles): after TimedOut the caller's buffers may be gone while it
    // still runs. Busy, at once and without starting call, while an earlier
    // call that timed out has not returned.
    Outcome run(std::function<bool()> call, std::chrono::milliseconds timeout);

    // Caller thread. Whether a call that timed out still runs.
    bool busy() const;

    // Caller thread. Waits until no call runs, for at most timeout; true when
    // none runs. For tests and for measuring how long the system held a call.
    bool waitIdle(std::chrono::milliseconds timeout) const;

    // For tests that force an interleaving. Set before the first run.
    struct TestHooks {
        // Caller thread, without the lock, after the call was handed over and
        // before the caller looks whether it has returned. May call busy()
        // and waitIdle().
        std::function<void()> beforeWait;
        // Caller thread, with the lock held, each time the caller is about to
        // sleep: the helper cannot take or finish a call until the sleep has
        // begun. Must not call into this object.
        std::function<void()> beforeSleep;
        // Helper thread, without the lock, when it has seen a call waiting
        // and before it takes it (it may have been withdrawn meanwhile).
        std::function<void()> beforeTake;
    };
    void setTestHooks(TestHooks hooks);

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable callerSide; // run and waitIdle wait here
        std::condition_variable helperSide; // the helper waits here for a call or the end
        std::function<bool()> call;         // handed over, not yet taken by the helper
        bool running = false;               // the helper holds a call that has not returned
        bool result = false;
        unsigned long long finished = 0;    // calls returned so far
        bool ending = false;
        TestHooks hooks;                    // set before the helper sees a call
    };

    static void serve(const std::shared_ptr<State>& state);
    void startHelper();
    // Whether this process is a child forked after the helper was started.
    bool forkedSinceStart() const;
    // In such a child: leaves the parent's helper and state behind.
    void abandonHelper();

    std::shared_ptr<State> state_;
    std::thread helper_;
    long helperProcess_ = 0; // the process the helper runs in
};
