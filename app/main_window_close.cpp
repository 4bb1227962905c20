/*
 * An event filter owned by the main window turns its close event into an ordered shutdown, then
 * lets the event through.
 */
#include "app/main_window_close.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"

namespace {

class CloseWatch : public QObject {
public:
    CloseWatch(QWidget& window, QtMainThread& mainThread) : QObject(&window), mainThread_(mainThread)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            // Closed first, so that no posted task can run during or after the card link's
            // shutdown.
            mainThread_.close();
            if (HidCtl) HidCtl->Shutdown();
            QCoreApplication::quit();
        }
        // QObject's filter returns false, so the window still gets the event.
        return QObject::eventFilter(watched, event);
    }

private:
    QtMainThread& mainThread_;
};

} // namespace

void EndAtMainWindowClose(QWidget& mainWindow, QtMainThread& mainThread)
{
    new CloseWatch(mainWindow, mainThread); // a child of the window
}
