// The scope beside the panel: the scope's window on a simulated card
// (number 3), drawn to the right of the panel's picture (docs/screenshot.png,
// which gui_screenshot writes), and the two written as one picture. The
// panel and the scope are two programs (each holds its own device
// controller), hence two pictures. Thirty seconds of moving inputs are
// handed to the scope on its own clock, ending with the report the panel's
// picture shows. Just before the one report where An-3 drops to 0, a single
// trigger on An-3 falling through 10 is armed, with the span at 10 s, so
// that the chart stands at that report, with the two cursors about it. Meant for a virtual X display:
//   xvfb-run -a -s "-screen 0 1600x900x24" scope_screenshot docs/screenshot.png docs/scope-screenshot.png
#include <QApplication>
#include <QPainter>
#include <QTest>
#include <cstdio>

#include "app/qt_main_thread.h"
#include "card/inputs.h"
#include "card/patterns.h"
#include "hid/simulated/simulated_bus.h"
#include "scope/scope_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PANEL.png OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QPixmap panel(QString::fromLocal8Bit(argv[1]));
    if (panel.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    int status = 1;
    {
        QtMainThread mainThread;
        SimulatedBus bus;
        SimulatedDeviceConfig config;
        config.driverKey = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0003";
        bus.plug(config);
        int64_t nowUs = 0;
        ScopeOptions options;
        options.spanSeconds = 10;
        TriggerSettings trigger;
        trigger.channel = 2;
        trigger.edge = TriggerEdge::Falling;
        trigger.level = 10;
        trigger.preTriggerPercent = 40;
        trigger.mode = TriggerMode::Single;

        ScopeWindow scope(bus, mainThread, options, [&] { return nowUs; });
        scope.start();
        scope.resize(1100, std::max(panel.height(), 600));
        scope.show();
        if (QTest::qWaitForWindowExposed(&scope) && scope.shownCardPresent()) {
            // 30 s at 50 reports a second: the demo card's ramps and walking
            // bit, digital outputs looped back to IN1..IN8, one report where
            // An-3 drops to 0, and last the inputs of the panel's picture.
            card::Inputs inputs;
            for (uint64_t step = 0; step < 1500; ++step) {
                nowUs = static_cast<int64_t>(step) * 20000;
                inputs = card::demoInputs(step, static_cast<uint8_t>((step / 150) % 2 ? 0x25 : 0x05));
                if (step == 900) inputs.analog[2] = 0;
                if (step == 899) scope.armTrigger(trigger);
                if (step == 1499) inputs = card::decodeInputReport(std::array<uint8_t, 10>{12, 87, 140, 201, 255, 64, 33, 5, 165, 2});
                InputReport report;
                report.inputs = inputs;
                scope.Report(3, report);
            }
            nowUs += 20000;
            scope.placeCursor(0, 16'500'000);
            scope.placeCursor(1, 18'000'000);
            const uint64_t ticks = scope.frameTicks();
            if (!QTest::qWaitFor([&] { return scope.frameTicks() >= ticks + 2; }, 5000)) // a frame or two
                std::fprintf(stderr, "no frame drawn\n");
            const QPixmap chart = scope.grab();
            QImage both(panel.width() + 16 + chart.width(), std::max(panel.height(), chart.height()),
                        QImage::Format_RGB32);
            both.fill(QColor(200, 200, 200));
            QPainter painter(&both);
            painter.drawPixmap(0, 0, panel);
            painter.drawPixmap(panel.width() + 16, 0, chart);
            painter.end();
            if (both.save(QString::fromLocal8Bit(argv[2]))) status = 0;
        }
        scope.shutdown();
    }
    if (status != 0) std::fprintf(stderr, "no screenshot written\n");
    return status;
}
