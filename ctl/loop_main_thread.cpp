#include "ctl/loop_main_thread.h"

#include <chrono>

#ifndef _WIN32
#include <poll.h>
#endif

void LoopMainThread::post(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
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

int LoopMainThread::runPosted()
{
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

int LoopMainThread::runOnce(int timeoutMs)
{
    int ran = runPosted();
    if (ran > 0) return ran;

#ifndef _WIN32
    if (!watched_.empty()) {
        std::vector<pollfd> fds;
        for (const auto& [fd, watcher] : watched_) fds.push_back(pollfd{fd, POLLIN, 0});
        // EINTR (Ctrl+C) ends the wait early; the caller looks at its flag.
        if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
            const auto watchers = watched_; // a watcher may add another
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                    watchers[i].second();
                    ++ran;
                }
            }
        }
        return ran + runPosted();
    }
#endif

    {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !tasks_.empty(); });
    }
    return runPosted();
}
