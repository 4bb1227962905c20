#include "support/loop_main_thread.h"

#include <chrono>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

LoopMainThread::LoopMainThread()
{
#ifndef _WIN32
    // Non-blocking both ways: a full pipe means a wake-up is pending
    // already, and draining stops when it is empty.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
#endif
}

LoopMainThread::~LoopMainThread()
{
#ifndef _WIN32
    for (const int fd : wake_)
        if (fd >= 0) ::close(fd);
#endif
}

void LoopMainThread::post(std::function<void()> task)
{
    tasks_.push(std::move(task));
#ifndef _WIN32
    // After the push: a poll that this wakes finds the task queued.
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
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

void LoopMainThread::drainWakeUps()
{
#ifndef _WIN32
    char drained[64];
    while (wake_[0] >= 0 && ::read(wake_[0], drained, sizeof drained) > 0) {
    }
#endif
}

int LoopMainThread::runOnce(int timeoutMs)
{
    // The wake-ups of the tasks about to run are used up here, so that they
    // do not end the next wait early.
    drainWakeUps();
    int ran = tasks_.runAll();
    if (ran > 0) return ran;

#ifndef _WIN32
    if (!watched_.empty()) {
        std::vector<pollfd> fds;
        for (const auto& [fd, watcher] : watched_) fds.push_back(pollfd{fd, POLLIN, 0});
        // Last: the wake-up pipe, so that a task posted while poll waits (or
        // after runAll above found none) ends the wait.
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        // EINTR (Ctrl+C) ends the wait early; the caller looks at its flag.
        if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
            const auto watchers = watched_; // a watcher may add another
            for (size_t i = 0; i < watchers.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    watchers[i].second();
                    ++ran;
                }
            }
            if (fds.back().revents & POLLIN) drainWakeUps();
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
