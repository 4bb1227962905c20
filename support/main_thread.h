#pragma once

#include <functional>

// How the layers below the window reach the main thread, without knowing
// which event loop runs there. The panel implements it on Qt's event loop
// (app/qt_main_thread.h); quendrixctl, and the tests and benchmarks below the
// window, with a loop that they run themselves (support/loop_main_thread.h).
class MainThread {
public:
    virtual ~MainThread() = default;

    // Queues a task to run on the main thread, between other events.
    // Safe to call from any thread; never runs the task inline.
    virtual void post(std::function<void()> task) = 0;

    // Calls onReadable on the main thread whenever the file descriptor has data
    // to read (used for device-change notices). Called on the main thread.
    // A loop without descriptors may ignore it.
    virtual void watchReadable(int fd, std::function<void()> onReadable) = 0;
};
