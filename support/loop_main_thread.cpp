/*
 * Tasks wait in a queue and descriptors in a list, both served by whichever thread calls a run
 * function. runOnce sleeps in one of two places, in poll when something is watched and on the
 * queue's condition variable otherwise, so post signals both the queue and an eventfd. runUntil
 * repeats such rounds until its condition holds or time runs out, and runFor gives it a condition
 * that is never met.
 */
#include "support/loop_main_thread.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#endif

LoopMainThread::LoopMainThread()
{
#ifndef _WIN32
    // A poll of descriptors must also end when a task is posted.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
}

LoopMainThread::~LoopMainThread()
{
#ifndef _WIN32
    if (wake_ >= 0) close(wake_);
#endif
}

void LoopMainThread::post(std::function<void()> task)
{
    // Queued before the eventfd is written, so a poll that wakes finds the task.
    tasks_.push(std::move(task));
#ifndef _WIN32
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
#endif
}

void LoopMainThread::watchReadable(int fd, std::function<void()> onReadable)
{
#ifdef _WIN32
    (void)fd;
    (void)onReadable;
#else
    watched_.emplace_back(fd, std::move(onReadable));
#endif
}

int LoopMainThread::runOnce(int timeoutMs)
{
    // Tasks already queued end the round without polling, so runUntil can check its condition
    // before any sleep.
    int ran = tasks_.runAll();
    if (ran > 0) return ran;

#ifndef _WIN32
    if (!watched_.empty()) {
        // The eventfd takes index 0, so fds[i] belongs to watchers[i - 1]. poll skips a negative
        // descriptor, so the watched ones still work if eventfd failed.
        std::vector<pollfd> fds{pollfd{wake_, POLLIN, 0}};
        for (const auto& [fd, watcher] : watched_) fds.push_back(pollfd{fd, POLLIN, 0});
        // EINTR (Ctrl+C) ends the wait early; the caller looks at its flag.
        if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
            if (fds[0].revents & POLLIN) {
                // One read clears the counter however many posts raised it; left set, it would end
                // every later poll at once.
                uint64_t count = 0;
                (void)!read(wake_, &count, sizeof count);
            }
            const auto watchers = watched_; // a watcher may add another
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    watchers[i - 1].second();
                    ++ran;
                }
            }
        }
        return ran + tasks_.runAll();
    }
#endif

    tasks_.waitFor(std::chrono::milliseconds(timeoutMs));
    return tasks_.runAll();
}

int LoopMainThread::runPending()
{
    return tasks_.runAll();
}

bool LoopMainThread::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) return false;
        // Rounded up, so that the last round waits out the deadline.
        runOnce(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        if (done()) return true;
    }
}

void LoopMainThread::runFor(std::chrono::milliseconds time)
{
    runUntil([] { return false; }, time);
}

bool LoopMainThread::waitForTask(std::chrono::milliseconds timeout)
{
    return tasks_.waitFor(timeout);
}

size_t LoopMainThread::queued() const
{
    return tasks_.size();
}
