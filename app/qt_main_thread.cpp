#include "app/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

QtMainThread::QtMainThread() : context_(std::make_unique<QObject>()) {}

QtMainThread::~QtMainThread()
{
    for (auto* notifier : notifiers_) delete notifier;
}

void QtMainThread::post(std::function<void()> task)
{
    // A queued call runs in the thread of context_, the main thread. Once the
    // context is gone (program exit) Qt discards the call.
    // closed_ is read when the call runs, on the main thread.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, task = std::move(task)] {
            if (!closed_) task();
        },
        Qt::QueuedConnection);
}

void QtMainThread::watchReadable(int fd, std::function<void()> onReadable)
{
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, context_.get(), [this, onReadable] {
        if (!closed_) onReadable();
    });
    notifier->setEnabled(!closed_);
    notifiers_.push_back(notifier);
}

void QtMainThread::close()
{
    closed_ = true;
    for (auto* notifier : notifiers_) notifier->setEnabled(false);
}
