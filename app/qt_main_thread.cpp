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
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

void QtMainThread::watchReadable(int fd, std::function<void()> onReadable)
{
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, context_.get(), [onReadable] { onReadable(); });
    notifiers_.push_back(notifier);
}
