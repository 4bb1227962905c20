#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A one-shot signal between two threads, for tests that force an order of
// events instead of waiting for one.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

    // True once open; false when the time ran out first.
    bool waitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};
