#include "demo/demo.h"

#include <QEvent>
#include <QScreen>
#include <algorithm>

#include "cardlink/uusbquendrix.h"
#include "panel/uquendrix_test.h"

namespace {
constexpr int kGap = 12; // pixels between the two windows
}

Demo::Demo(MainThread& mainThread)
{
    // On the bus before the controller exists: the first scan finds them.
    rack_.Plug(3, kProductId18);
    rack_.Plug(7, kProductId240);

    form1_ = std::make_unique<TForm1>(mainThread);
    form2_ = std::make_unique<TForm2>(bus_, mainThread, *form1_);
    control_ = std::make_unique<ControlWindow>(rack_);
    form1_->installEventFilter(this);
}

Demo::~Demo()
{
    control_.reset();
    rack_.StopAll();
    // Form2 first, then Form1 with its controls; its timer stops before they
    // are destroyed.
    form2_.reset();
    form1_.reset();
    // The read threads stop without handing over another report.
    ShutdownCardLink();
}

void Demo::Show()
{
    // Beside the panel where the screen has room, else below it.
    const QRect panel = form1_->frameGeometry();
    QPoint at(panel.right() + 1 + kGap, panel.top());
    if (const QScreen* screen = form1_->screen()) {
        const QRect room = screen->availableGeometry();
        if (at.x() + control_->width() > room.right()) at = QPoint(panel.left(), panel.bottom() + 1 + kGap);
        if (at.y() + control_->height() > room.bottom())
            at = QPoint(std::max(room.left(), room.right() - control_->width()), panel.top());
    }
    control_->move(at);

    // The control window first and without taking the activation: the
    // panel's first activation is what takes up the cards.
    control_->setAttribute(Qt::WA_ShowWithoutActivating);
    control_->show();
    form1_->show();
    form1_->activateWindow();
}

bool Demo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form1_.get() && event->type() == QEvent::Close && control_) control_->close();
    return QObject::eventFilter(watched, event);
}
