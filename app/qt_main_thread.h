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

private:
    std::unique_ptr<QObject> context_; // lives on the main thread; tasks run in its context
    std::vector<QSocketNotifier*> notifiers_;
};
