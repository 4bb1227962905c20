// The scope against the panel on the same stream: one simulated card sending
// 1,000 input reports a second, read by the panel (its real window,
// offscreen, with its 50 ms timer), then by the scope (its window, offscreen,
// redrawing at up to 30 Hz, and already holding ten minutes of the stream, so
// that every column has reports to draw) in each of its ways of looking at
// it: live at the 10-minute span; zoomed in live to about a second; at the
// 1-minute span scrolled back five minutes; with a trigger armed that waits
// (IN1 rising, 50 % before, at the 10-minute span: the first edge starts a
// capture that takes five minutes); and with one that fires all the time
// (IN1 rising, 100 % before, normal: a capture completes every 2 ms, and the
// chart stands at the newest). Then the panel and the scope's phases again. Each figure is the process's CPU time (getrusage) less the
// card's own feeding thread, as a percentage of one core; the ratio is the
// scope's mean over the panel's mean, measured in the same run.
//
// Before them, the scope's memory over a 10-minute span: 600,000 reports
// (ten minutes at 1 kHz, on a clock that moves 1 ms a report) handed to its
// window, the process's resident size before and after, and what a redraw of
// the full span then costs.
//
//   QT_QPA_PLATFORM=offscreen bench_scope_load [seconds per phase, default 10] [way]
//
// With a way (live, zoomed, scrolled, armed, firing), only that one of the
// scope's phases runs, beside the panel's (to profile it).
//
// Last lines: scope/panel X (scope Y% of one core, panel Z%), one a phase

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <atomic>
#include <algorithm>
#include <functional>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "app/qt_main_thread.h"
#include "card/inputs.h"
#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "panel/uquendrix_test.h"
#include "scope/scope_window.h"

namespace {

constexpr auto kReportPeriod = std::chrono::microseconds(1000);

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Resident set size of this process, in MiB.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The inputs of a step: every input moves with every report.
InputReport StepInputs(uint64_t step)
{
    InputReport report;
    for (size_t i = 0; i < report.inputs.analog.size(); ++i)
        report.inputs.analog[i] = static_cast<uint8_t>(step * (i + 1));
    report.inputs.digital = static_cast<uint16_t>(step & 0x3FF);
    return report;
}

// The input report of a step, as a card sends it.
std::vector<uint8_t> StepReport(uint64_t step)
{
    const auto data = card::encodeInputReport(StepInputs(step).inputs);
    std::vector<uint8_t> report(1 + data.size(), 0);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

SimulatedDeviceConfig CardConfig()
{
    SimulatedDeviceConfig config;
    config.driverKey = "scope-load\\0001";
    return config;
}

// The card's stream: one report each period on a fixed schedule, as
// bench_live_load sends them.
class Stream {
public:
    explicit Stream(SimulatedDevice& card) : thread_([this, &card] { Feed(card); }) {}
    ~Stream() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t Sent() const { return sent_; }
    double CpuSeconds() const { return cpuSeconds_; }

private:
    void Feed(SimulatedDevice& card)
    {
        const double start = ThreadCpuSeconds();
        auto due = std::chrono::steady_clock::now();
        uint64_t step = 0;
        while (!stop_) {
            card.sendInput(StepReport(step++));
            due += kReportPeriod;
            const auto now = std::chrono::steady_clock::now();
            if (due < now - std::chrono::milliseconds(100)) due = now;
            if (due > now) std::this_thread::sleep_until(due);
        }
        sent_ = step;
        cpuSeconds_ = ThreadCpuSeconds() - start;
    }

    std::atomic<bool> stop_{false};
    uint64_t sent_ = 0;
    double cpuSeconds_ = 0;
    std::thread thread_;
};

struct Phase {
    double wallSeconds = 0;
    double cpuSeconds = 0; // the process less the stream
    uint64_t sent = 0;
    uint64_t taken = 0;    // reports the program took
    double Percent() const { return 100.0 * cpuSeconds / wallSeconds; }
};

void RunEvents(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

Phase Measure(SimulatedDevice& card, double seconds, const std::function<uint64_t()>& taken)
{
    Phase phase;
    const uint64_t taken0 = taken();
    const double cpu0 = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    Stream stream(card);
    RunEvents(seconds);
    stream.Stop();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50); // what was read meanwhile
    phase.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    phase.cpuSeconds = ProcessCpuSeconds() - cpu0 - stream.CpuSeconds();
    phase.sent = stream.Sent();
    phase.taken = taken() - taken0;
    return phase;
}

void Print(const char* name, const Phase& p)
{
    std::printf("%-6s %6.2f s  %7llu reports sent, %7llu taken  %6.2f%% of one core\n", name, p.wallSeconds,
                static_cast<unsigned long long>(p.sent), static_cast<unsigned long long>(p.taken), p.Percent());
    std::fflush(stdout);
}

Phase RunPanel(double seconds, QtMainThread& mainThread)
{
    SimulatedBus bus;
    auto card = bus.plugQuietly(CardConfig());
    auto form1 = std::make_unique<TForm1>(mainThread);
    auto form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
    form1->show();
    form1->activateWindow();
    if (!WaitUntil([] { return CardList.size() == 1 && CurrentCard; })) {
        std::fprintf(stderr, "bench_scope_load: the panel did not take up the card\n");
        std::exit(1);
    }
    const Phase phase = Measure(*card, seconds, [&] { return card->reportsRead(); });
    form2.reset();
    form1.reset();
    ShutdownCardLink();
    return phase;
}

void PressKey(QWidget* widget, int key, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &press);
    }
}

// How the scope is looking at the stream in a phase.
struct ScopeWay {
    const char* name;
    std::function<void(ScopeWindow&)> setUp; // after the ten minutes are in
};

TriggerSettings In1Rising(int pre)
{
    TriggerSettings settings;
    settings.channel = kAnalogChannels;
    settings.edge = TriggerEdge::Rising;
    settings.preTriggerPercent = pre;
    settings.mode = TriggerMode::Normal;
    return settings;
}

const ScopeWay kScopeWays[] = {
    {"live", [](ScopeWindow&) {}},
    // + keeps the right edge at now: nine halvings of 10 minutes.
    {"zoomed", [](ScopeWindow& w) { PressKey(w.chart(), Qt::Key_Plus, 9); }},
    {"scrolled",
     [](ScopeWindow& w) {
         w.spanBox()->setCurrentIndex(w.spanBox()->findData(60));
         PressKey(w.chart(), Qt::Key_PageUp, 5);
     }},
    {"armed", [](ScopeWindow& w) { w.armTrigger(In1Rising(50)); }},
    {"firing", [](ScopeWindow& w) { w.armTrigger(In1Rising(100)); }},
};

// The scope at the 10-minute span, already full: ten minutes of the stream's
// reports are handed to it first, on a clock that then goes on in real time,
// so that every column of the chart has reports to draw. Then it is set to
// look at the stream its way.
Phase RunScope(double seconds, QtMainThread& mainThread, const ScopeWay& way)
{
    SimulatedBus bus;
    auto card = bus.plugQuietly(CardConfig());
    ScopeOptions options;
    options.spanSeconds = 600;
    bool filling = true;
    int64_t fillUs = 0;
    const auto realStart = std::chrono::steady_clock::now();
    const auto clock = [&]() -> int64_t {
        if (filling) return fillUs;
        return 600'000'000 + std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - realStart)
                                 .count();
    };
    ScopeWindow window(bus, mainThread, options, clock);
    window.start();
    window.show();
    if (!WaitUntil([&] { return window.shownCardPresent(); })) {
        std::fprintf(stderr, "bench_scope_load: the scope did not take up the card\n");
        std::exit(1);
    }
    for (uint64_t step = 0; step < 600000; ++step) {
        fillUs = static_cast<int64_t>(step) * 1000;
        window.Report(*window.shownCard(), StepInputs(step));
    }
    filling = false;
    QCoreApplication::processEvents();
    way.setUp(window);
    QCoreApplication::processEvents();
    const uint64_t frames0 = window.framesDrawn();
    const Phase phase = Measure(*card, seconds, [&] { return window.samples().pushed(); });
    std::printf("       the scope (%s: span %.3f s, %s) drew %.1f frames a second, the last in %.1f ms\n", way.name,
                static_cast<double>(window.view().spanUs()) / 1e6, window.view().live() ? "live" : "standing",
                static_cast<double>(window.framesDrawn() - frames0) / phase.wallSeconds, window.chart()->lastPaintMs());
    window.shutdown();
    return phase;
}

// Ten minutes of reports into the scope, then what it holds and what a
// redraw of it costs. The reports go straight to the window, as its card
// feed hands them over, on a clock that moves 1 ms a report: the hand-over
// itself is measured above, and ten minutes of it would take ten minutes.
void RunMemory(QtMainThread& mainThread)
{
    constexpr uint64_t kReports = 600000;
    const double residentBefore = ResidentMiB();
    SimulatedBus bus;
    auto card = bus.plugQuietly(CardConfig());
    int64_t clockUs = 0;
    ScopeOptions options;
    options.spanSeconds = 600;
    ScopeWindow window(bus, mainThread, options, [&] { return clockUs; });
    window.start();
    window.show();
    if (!WaitUntil([&] { return window.shownCardPresent(); })) std::exit(1);
    const double residentEmpty = ResidentMiB();
    const double fillStart = ThreadCpuSeconds();
    const uint16_t number = *window.shownCard();
    for (uint64_t step = 0; step < kReports; ++step) {
        clockUs += 1000;
        window.Report(number, StepInputs(step));
        if (step % 1000 == 0) QCoreApplication::processEvents(); // a second's reports, then a frame
    }
    const double fillSeconds = ThreadCpuSeconds() - fillStart;
    window.shutdown();
    const double residentFull = ResidentMiB();

    // A redraw at the full span (columns ready), and one after a change of
    // span (columns rebuilt from the 600,000 reports).
    StripChart* chart = window.chart();
    // CPU time of this thread, which draws: wall time on a busy machine
    // would count the time others ran.
    constexpr int kRedraws = 20;
    double start = ThreadCpuSeconds();
    for (int i = 0; i < kRedraws; ++i) chart->repaint();
    const double redrawMs = (ThreadCpuSeconds() - start) * 1e3 / kRedraws;
    start = ThreadCpuSeconds();
    for (int i = 0; i < kRedraws; ++i) {
        chart->setSpanSeconds(i % 2 ? 600 : 300);
        chart->repaint();
    }
    const double rebuildMs = (ThreadCpuSeconds() - start) * 1e3 / kRedraws;

    std::printf("memory: %llu reports (10 min at 1 kHz), %.1f s of CPU to take them; resident %.1f MiB before the window, %.1f "
                "with it empty, %.1f full; the ring holds %zu of at most %zu reports in %.1f MiB\n",
                static_cast<unsigned long long>(window.samples().pushed()), fillSeconds, residentBefore,
                residentEmpty, residentFull, window.samples().size(), window.samples().capacity(),
                static_cast<double>(window.samples().capacity() * sizeof(InputSample)) / (1024.0 * 1024.0));
    std::printf("redraw of the full 10-minute span (%d columns): %.2f ms of CPU; after a change of span: %.2f ms\n",
                chart->plotRect().width(), redrawMs, rebuildMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string only = argc > 2 ? argv[2] : "";
    const bool knownWay = only.empty() || std::any_of(std::begin(kScopeWays), std::end(kScopeWays),
                                                      [&](const ScopeWay& way) { return only == way.name; });
    if (!(seconds > 0) || argc > 3 || !knownWay) {
        std::fprintf(stderr, "usage: bench_scope_load [seconds per phase] [live|zoomed|scrolled|armed|firing]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QtMainThread mainThread;

    std::printf("1 card, 1,000 reports a second, %.0f s per phase; the scope at the 10-minute span\n", seconds);
    // Memory first, in a process that has not yet freed the memory of
    // other windows.
    if (only.empty()) RunMemory(mainThread);
    // Panel and scope in turn, twice, so that a change in the machine's load
    // weighs on both alike.
    constexpr size_t kWays = std::size(kScopeWays);
    Phase panel[2], scope[2][kWays];
    for (int round = 0; round < 2; ++round) {
        panel[round] = RunPanel(seconds, mainThread);
        Print("panel", panel[round]);
        for (size_t way = 0; way < kWays; ++way) {
            if (!only.empty() && only != kScopeWays[way].name) continue;
            scope[round][way] = RunScope(seconds, mainThread, kScopeWays[way]);
            Print("scope", scope[round][way]);
        }
    }
    const double panelPercent = (panel[0].Percent() + panel[1].Percent()) / 2;
    for (size_t way = 0; way < kWays; ++way) {
        if (!only.empty() && only != kScopeWays[way].name) continue;
        const double scopePercent = (scope[0][way].Percent() + scope[1][way].Percent()) / 2;
        std::printf("scope (%s)/panel %.2f (scope %.2f%% of one core, panel %.2f%%; the card's own thread left out)\n",
                    kScopeWays[way].name, panelPercent > 0 ? scopePercent / panelPercent : 0.0, scopePercent,
                    panelPercent);
    }
    return 0;
}
