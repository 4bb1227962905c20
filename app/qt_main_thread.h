#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "support/main_thread.h"

class QSocketNotifier;

// The main thread as Qt's event loop: posted tasks run as queued calls on the
// application object, watched descriptors through socket notifiers.
class QtMainThread : public MainThread {
public:
    QtMainThread();
    ~QtMainThread() override;

    void post(std::function<void()> task) override;
    void watchReadable(int fd, std::function<void()> onReadable) override;

    // Main thread, at the end of the program's work. From now on nothing
    // posted runs, whether it was queued before this call or is posted after
    // it, and watched descriptors are no longer read. Posting stays safe from
    // any thread; the task is dropped when its turn comes.
    void close();

private:
    std::unique_ptr<QObject> context_; // lives on the main thread; tasks run in its context
    std::vector<QSocketNotifier*> notifiers_;
    bool closed_ = false; // read and written on the main thread only
};
