#include "support/bounded_call.h"

#include <utility>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

long thisProcess()
{
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

} // namespace

BoundedCall::BoundedCall()
{
    startHelper();
}

void BoundedCall::startHelper()
{
    state_ = std::make_shared<State>();
    helperProcess_ = thisProcess();
    // The helper holds the state itself, so it may outlive this object while
    // a call that timed out still runs.
    helper_ = std::thread([state = state_] { serve(state); });
}

bool BoundedCall::forkedSinceStart() const
{
    return thisProcess() != helperProcess_;
}

void BoundedCall::abandonHelper()
{
    // The thread object names a thread of the parent, which join would wait
    // for forever and whose destructor would end the program; the state's
    // mutex may have been held by that thread when the process was forked.
    // Both are kept, unused, for the life of the process.
    new std::thread(std::move(helper_));
    new std::shared_ptr<State>(std::move(state_));
}

BoundedCall::~BoundedCall()
{
    if (forkedSinceStart()) {
        abandonHelper();
        return;
    }
    bool running = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
        running = state_->running || state_->call;
    }
    state_->helperSide.notify_one();
    if (running) {
        // Still in the system: waiting here would hold the caller for as long
        // as the system holds the call, which is what this object is for to
        // avoid. The helper ends by itself after the call returns.
        helper_.detach();
    } else {
        helper_.join();
    }
}

void BoundedCall::serve(const std::shared_ptr<State>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->helperSide.wait(lock, [&] { return state->call || state->ending; });
        if (!state->call) return;
        if (state->hooks.beforeTake) {
            lock.unlock();
            state->hooks.beforeTake();
            lock.lock();
            if (!state->call) continue; // withdrawn meanwhile
        }
        std::function<bool()> call = std::move(state->call);
        state->call = nullptr;
        state->running = true;
        lock.unlock();
        bool result = false;
        try {
            result = call();
        } catch (...) {
            result = false;
        }
        // Whatever the call held (a handle, the data) goes here, on this
        // thread, before the call counts as returned.
        call = nullptr;
        lock.lock();
        state->running = false;
        state->result = result;
        ++state->finished;
        state->callerSide.notify_all();
        if (state->ending) return;
    }
}

BoundedCall::Outcome BoundedCall::run(std::function<bool()> call, std::chrono::milliseconds timeout)
{
    if (forkedSinceStart()) {
        abandonHelper();
        startHelper();
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned long long ticket = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running || state_->call) return Outcome::Busy;
        state_->call = std::move(call);
        ticket = state_->finished + 1;
    }
    state_->helperSide.notify_one();
    if (state_->hooks.beforeWait) state_->hooks.beforeWait();

    std::unique_lock lock(state_->mutex);
    while (state_->finished < ticket) {
        if (state_->hooks.beforeSleep) state_->hooks.beforeSleep();
        if (state_->callerSide.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    // Looked at under the lock after the wait: a call that returned just as
    // the time ran out counts as returned.
    if (state_->finished >= ticket) return state_->result ? Outcome::Succeeded : Outcome::Failed;
    // A call the helper has not started yet (a loaded machine may not have
    // run it) is withdrawn: started now, it would reach the system late.
    std::function<bool()> withdrawn = std::move(state_->call);
    state_->call = nullptr;
    lock.unlock();
    return Outcome::TimedOut;
}

bool BoundedCall::busy() const
{
    if (forkedSinceStart()) return false; // the parent's calls do not run here
    std::lock_guard lock(state_->mutex);
    return state_->running || static_cast<bool>(state_->call);
}

bool BoundedCall::waitIdle(std::chrono::milliseconds timeout) const
{
    if (forkedSinceStart()) return true;
    std::unique_lock lock(state_->mutex);
    return state_->callerSide.wait_for(lock, timeout, [&] { return !state_->running && !state_->call; });
}

void BoundedCall::setTestHooks(TestHooks hooks)
{
    std::lock_guard lock(state_->mutex);
    state_->hooks = std::move(hooks);
}
