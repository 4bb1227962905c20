/*
 * Runs posted tasks and descriptor watchers on the thread that calls runOnce, which does one round
 * of work and returns its count.
 */
#include "ctl/loop_main_thread.h"

#include <chrono>

#ifndef _WIN32
#include <poll.h>
#endif

void LoopMainThread::post(std::function<void()> task)
{
    tasks_.push(std::move(task));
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
    int ran = tasks_.runAll();
    // Tasks already queued end the round without a wait; descriptors are polled once a call finds
    // the queue empty.
    if (ran > 0) return ran;

#ifndef _WIN32
    if (!watched_.empty()) {
        std::vector<pollfd> fds;
        for (const auto& [fd, watcher] : watched_) fds.push_back(pollfd{fd, POLLIN, 0});
        // EINTR (Ctrl+C) ends the wait early; the caller looks at its flag.
        if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
            const auto watchers = watched_; // a watcher may add another
            for (size_t i = 0; i < fds.size(); ++i) {
                // Errors and hang-ups also run the watcher.
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    watchers[i].second();
                    ++ran;
                }
            }
        }
        // Includes tasks the watchers have just posted.
        return ran + tasks_.runAll();
    }
#endif

    tasks_.waitFor(std::chrono::milliseconds(timeoutMs));
    return tasks_.runAll();
}
