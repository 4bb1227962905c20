// The demo's two windows side by side in one picture, written to the PNG
// named on the command line. Meant for a virtual X display:
//   xvfb-run -a -s "-screen 0 1280x800x24" demo_screenshot docs/demo-screenshot.png
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "app/qt_main_thread.h"
#include "demo/demo.h"
#include "panel/uquendrix_test.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QtMainThread mainThread;
    int status = 1;
    {
        Demo demo(mainThread);
        demo.Show();
        TForm1& panel = demo.Panel();
        const bool listed = QTest::qWaitForWindowActive(&panel) &&
                            QTest::qWaitFor([&] { return panel.ComboBox2->count() == 2; }, 5000);
        if (listed) {
            // Some outputs set by hand and sent, so that IN2 and IN5 follow.
            panel.Edit14->setText(QStringLiteral("120"));
            panel.CheckBox2->setChecked(true);
            panel.CheckBox5->setChecked(true);
            panel.TrackBar1->setValue(384);
            panel.Button10->click();
            // A few ticks for the lamps and the control window's rows.
            QTest::qWait(600);

            const QPixmap left = panel.grab();
            const QPixmap right = demo.Control().grab();
            constexpr int kMargin = 12;
            QPixmap picture(left.width() + right.width() + 3 * kMargin,
                            std::max(left.height(), right.height()) + 2 * kMargin);
            picture.fill(QColor(0x5A, 0x6E, 0x82));
            {
                QPainter painter(&picture);
                painter.drawPixmap(kMargin, kMargin, left);
                painter.drawPixmap(left.width() + 2 * kMargin, kMargin, right);
            }
            if (picture.save(QString::fromLocal8Bit(argv[1]))) status = 0;
        }
    }
    if (status != 0) std::fprintf(stderr, "no screenshot written\n");
    return status;
}
