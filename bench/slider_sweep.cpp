// A full sweep of the slider against a card whose every write takes 1 ms:
// once by arrow keys (0 to 1023) and once by dragging the thumb from end to
// end. Prints the reports sent per change notification (must be exactly 1),
// the time per notification beyond the write itself, and how long the event
// loop then takes to reach a call queued after the last notification (the
// window keeps up when that is near 0).
//
// Runs offscreen: QT_QPA_PLATFORM=offscreen bench_slider_sweep

#include <QApplication>
#include <QElapsedTimer>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <cstdio>

#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "panel/uquendrix_test.h"

namespace {

struct Result {
    int notifications = 0;
    size_t reports = 0;
    double msPerNotification = 0;
    double catchUpMs = 0; // until a call queued after the last notification ran
};

constexpr double kWriteMs = 1.0;

void print(const char* name, const Result& r)
{
    std::printf("%-12s %6d notifications %6zu reports %6.3f reports/notification %7.3f ms/notification "
                "(%.3f beyond the write); a call queued after the last one ran %.3f ms later\n",
                name, r.notifications, r.reports, static_cast<double>(r.reports) / r.notifications,
                r.msPerNotification, r.msPerNotification - kWriteMs, r.catchUpMs);
}

// How long the event loop takes to reach a call queued now: near 0 when no
// backlog of events built up during the sweep.
double catchUpMs()
{
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    while (!ran) QCoreApplication::processEvents();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QtMainThread mainThread;
    SimulatedBus bus;
    SimulatedDeviceConfig config;
    config.driverKey = "bench\\0001";
    auto card = bus.plugQuietly(config);
    card->setWriteDelay(std::chrono::milliseconds(1));

    auto form1 = std::make_unique<TForm1>(mainThread);
    auto form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
    form1->show();
    form1->activateWindow();
    if (!QTest::qWaitForWindowActive(form1.get()) || !QTest::qWaitFor([&] { return CurrentCard != nullptr; })) {
        std::fprintf(stderr, "the simulated card was not taken up\n");
        return 1;
    }
    TTrackBar* slider = form1->TrackBar1;
    int notifications = 0;
    QObject::connect(slider, &TTrackBar::Change, [&] { ++notifications; });

    // By arrow keys, one step at a time.
    {
        slider->setFocus();
        card->clearOutputReports();
        notifications = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 1023; ++i) QTest::keyClick(slider, Qt::Key_Right);
        Result r;
        r.msPerNotification = static_cast<double>(clock.nsecsElapsed()) / 1e6 / notifications;
        r.notifications = notifications;
        r.reports = card->outputReportCount();
        r.catchUpMs = catchUpMs();
        print("arrow keys", r);
    }

    // By a drag of the thumb, from the right end back to the left, one pixel
    // per mouse move.
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = Qt::Horizontal;
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        const QRect thumb = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        QPoint at = thumb.center();
        card->clearOutputReports();
        notifications = 0;
        QElapsedTimer clock;
        clock.start();
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        for (int x = at.x(); x >= 0; --x) {
            at.setX(x);
            QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(slider, &move);
        }
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        Result r;
        r.msPerNotification = static_cast<double>(clock.nsecsElapsed()) / 1e6 / std::max(notifications, 1);
        r.notifications = notifications;
        r.reports = card->outputReportCount();
        r.catchUpMs = catchUpMs();
        print("thumb drag", r);
        std::printf("slider ends at %d\n", slider->value());
    }

    form2.reset();
    form1.reset();
    ShutdownCardLink();
    return 0;
}
