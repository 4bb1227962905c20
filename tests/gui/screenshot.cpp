// Shows the main window with one simulated card (number 3) whose inputs are
// live, and writes a picture of the window to the file named on the command
// line. Meant for a virtual X display:
//   xvfb-run -a -s "-screen 0 1024x768x24" gui_screenshot docs/screenshot.png
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>

#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "panel/uquendrix_test.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    int status = 1;
    {
        QtMainThread mainThread;
        SimulatedBus bus;
        SimulatedDeviceConfig config;
        config.driverKey = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0003";
        auto card = bus.plug(config);

        TForm1 form(mainThread);
        {
            TForm2 form2(bus, mainThread, form);
            form.show();
            form.activateWindow();
            if (QTest::qWaitForWindowActive(&form) && form.ComboBox2->count() == 1) {
                // Some inputs, some outputs set by hand.
                card->sendInput({0, 12, 87, 140, 201, 255, 64, 33, 5, 165, 2});
                form.Edit14->setText(QStringLiteral("120"));
                form.CheckBox2->setChecked(true);
                form.CheckBox5->setChecked(true);
                form.TrackBar1->setValue(384);
                const bool shown = QTest::qWaitFor([&] { return form.Edit29->text() == QLatin1String("677"); }, 5000);
                QTest::qWait(100); // let the lamps repaint
                // From the screen, frame included where a window manager
                // draws one, if the whole window is on the screen; otherwise
                // the window's own contents.
                QPixmap picture;
                const QRect frame = form.frameGeometry();
                QScreen* screen = form.screen();
                if (screen && screen->geometry().contains(frame))
                    picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
                if (picture.isNull() || picture.size() != frame.size()) picture = form.grab();
                if (shown && picture.save(QString::fromLocal8Bit(argv[1]))) status = 0;
            }
        }
        ShutdownCardLink();
    }
    if (status != 0) std::fprintf(stderr, "no screenshot written\n");
    return status;
}
