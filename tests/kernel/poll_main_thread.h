#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "support/main_thread.h"

// The main thread of a guest test without Qt: tasks posted from any thread
// and watched descriptors (the HID bus's device monitor) are served only
// while the test runs the loop with runUntil, so each test decides when the
// program's handlers may run.
class PollMainThread : public MainThread {
public:
    PollMainThread() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PollMainThread() override { close(wake_); }

    void post(std::function<void()> task) override
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof(one));
    }

    void watchReadable(int fd, std::function<void()> onReadable) override
    {
        watches_.push_back({fd, std::move(onReadable)});
    }

    // Serves tasks and descriptors until done() holds; false when the time
    // ran out first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runTasks();
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            serveOnce(static_cast<int>(left.count()));
        }
    }

    // Serves whatever comes for the given time.
    void runFor(std::chrono::milliseconds time)
    {
        runUntil([] { return false; }, time);
    }

private:
    struct Watch {
        int fd;
        std::function<void()> onReadable;
    };

    void runTasks()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    void serveOnce(int timeoutMs)
    {
        std::vector<pollfd> fds{{wake_, POLLIN, 0}};
        for (const auto& w : watches_) fds.push_back({w.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(wake_, &count, sizeof(count));
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) watches_[i - 1].onReadable();
    }

    const int wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Watch> watches_;
};
