// The scope with a bench profile: its window on a simulated card 3 with the
// profile given (docs/examples/bench.toml), so that the legend, the axis,
// the lanes and the cursors' values read in the profile's names, units and
// states. Thirty seconds of a bench are handed to the scope on its own
// clock: a 3.3 V supply that sags while a pump starts, oil warming from
// 20 C, the door closing and opening again, the emergency stop pressed for
// two seconds. The channels the profile leaves out are hidden, the axis is
// in volts, and cursors A and B stand before and after the sag. Meant for a
// virtual X display:
//   xvfb-run -a -s "-screen 0 1600x900x24" scope_profile_screenshot docs/examples/bench.toml docs/scope-profile-screenshot.png
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/qt_main_thread.h"
#include "hid/simulated/simulated_bus.h"
#include "profile/profile.h"
#include "scope/scope_window.h"

namespace {

// The raw count that stands for value on a channel's scale, as a card's
// converter would give it.
uint8_t RawOf(const profile::Channel& channel, double value)
{
    return static_cast<uint8_t>(std::clamp(std::lround(channel.scale.raw(value)), 0L, 255L));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROFILE.toml OUTPUT.png\n", argv[0]);
        return 2;
    }
    profile::Profile bench;
    try {
        bench = profile::Profile::load(argv[1]);
    } catch (const profile::ProfileError& refused) {
        std::fprintf(stderr, "%s\n", refused.what());
        return 2;
    }
    if (!bench.find("supply") || !bench.find("oil_temp")) {
        std::fprintf(stderr, "%s names no supply and oil_temp\n", argv[1]);
        return 2;
    }
    const profile::Channel& supply = *bench.find("supply");
    const profile::Channel& oil = *bench.find("oil_temp");
    int status = 1;
    {
        QtMainThread mainThread;
        SimulatedBus bus;
        SimulatedDeviceConfig config;
        config.driverKey = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0003";
        bus.plug(config);
        int64_t nowUs = 0;
        ScopeOptions options;
        options.spanSeconds = 30;
        ScopeWindow scope(bus, mainThread, options, [&] { return nowUs; });
        scope.useProfile(bench);
        scope.start();
        scope.resize(1180, 640);
        scope.show();
        if (QTest::qWaitForWindowExposed(&scope) && scope.shownCardPresent()) {
            for (int channel = 0; channel < kChannels; ++channel)
                scope.channelBox(channel)->setChecked(scope.texts().described(channel));
            const int volts = scope.axisBox()->findData(0);
            scope.axisBox()->setCurrentIndex(volts);
            emit scope.axisBox()->activated(volts);
            for (int step = 0; step < 1500; ++step) {
                const double t = step * 0.02;
                nowUs = static_cast<int64_t>(step) * 20000;
                const bool pumpStart = t >= 12 && t < 16;
                const double sag = pumpStart ? 0.45 * std::exp(-(t - 12) * 1.5) : 0.0;
                InputReport report;
                report.inputs.analog[0] = RawOf(supply, 3.3 - sag + 0.02 * std::sin(t * 9));
                report.inputs.analog[1] = RawOf(oil, 20 + 40 * (1 - std::exp(-t / 14)));
                const bool doorClosed = t >= 4 && t < 24;
                const bool stopPressed = t >= 19 && t < 21;
                report.inputs.digital = static_cast<uint16_t>((doorClosed ? 0x001 : 0) | (stopPressed ? 0x200 : 0));
                scope.Report(3, report);
            }
            nowUs += 20000;
            scope.placeCursor(0, 11'000'000);
            scope.placeCursor(1, 12'300'000);
            const uint64_t ticks = scope.frameTicks();
            if (!QTest::qWaitFor([&] { return scope.frameTicks() >= ticks + 2; }, 5000)) // a frame or two
                std::fprintf(stderr, "no frame drawn\n");
            if (scope.grab().save(QString::fromLocal8Bit(argv[2]))) status = 0;
        }
        scope.shutdown();
    }
    if (status != 0) std::fprintf(stderr, "no screenshot written\n");
    return status;
}
