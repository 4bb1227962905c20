// The whole panel under live load: its real window (offscreen), the Qt main
// thread and the 50 ms timer, with 8 simulated cards that each send 1,000
// input reports a second. Measures the process's CPU time (getrusage) as a
// percentage of one core over the run.
//
// Beside it, in the same process, two references, each run before and after
// the panel, each figure the mean of the two:
// - the floor: the same 8 streams read by bare threads that discard every
//   report;
// - the hand-off floor: bare threads that read the streams and hand each
//   report to a bare main thread, waiting until it has been stored, which is
//   what the program's threading asks of its read threads.
//
// The simulated cards are threads of this process; on a real machine the
// cards are outside it. Their own CPU time (each feeding thread's clock) is
// printed, and taken out of every figure of the last lines.
//
//   QT_QPA_PLATFORM=offscreen bench_live_load [seconds per phase, default 10] [panel|floor|hand-off]
//
// With "panel", "floor" or "hand-off" only that phase runs (for a profiler).
// Last line: live load: X% of one core, floor Y%

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "app/qt_main_thread.h"
#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "panel/uquendrix_test.h"

namespace {

constexpr int kCards = 8;
constexpr auto kReportPeriod = std::chrono::microseconds(1000); // 1,000 reports a second
constexpr int kReadSliceMs = 100;                                // as the panel's read threads
constexpr int kIdleMs = 2000; // the panel with its cards silent, before they stream

struct Usage {
    double cpuSeconds = 0;
    long switches = 0; // voluntary: a thread went to sleep
};

Usage ProcessUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

// Voluntary switches of the calling thread so far.
long ThreadSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::vector<std::shared_ptr<SimulatedDevice>> PlugCards(SimulatedBus& bus)
{
    std::vector<std::shared_ptr<SimulatedDevice>> cards;
    for (int n = 1; n <= kCards; ++n) {
        SimulatedDeviceConfig config;
        config.productId = 0x12;
        config.driverKey = "live-load\\000" + std::to_string(n);
        cards.push_back(bus.plugQuietly(config));
    }
    return cards;
}

// The cards' streams: one thread per card sends an input report (report ID 0,
// then 10 data bytes that change with every report) each period, on a fixed
// schedule that does not catch up on reports it was late for.
class Streams {
public:
    explicit Streams(const std::vector<std::shared_ptr<SimulatedDevice>>& cards)
    {
        for (const auto& card : cards) threads_.emplace_back([this, card] { Feed(*card); });
    }
    ~Streams() { Stop(); }

    void Stop()
    {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    uint64_t Sent() const { return sent_; }
    double CpuSeconds() const { return cpuMicroseconds_ / 1e6; }
    long Switches() const { return switches_; }

private:
    void Feed(SimulatedDevice& card)
    {
        const double start = ThreadCpuSeconds();
        const long switches = ThreadSwitches();
        uint64_t step = 0;
        auto due = std::chrono::steady_clock::now();
        while (!stop_) {
            std::vector<uint8_t> report(11, 0);
            for (int i = 1; i < 11; ++i) report[i] = static_cast<uint8_t>(step * i);
            card.sendInput(std::move(report));
            ++step;
            // A card's reports queue up while nobody reads them, so a thread
            // that woke late sends what fell due meanwhile; it gives up on
            // reports only when it lags by more than a tenth of a second.
            due += kReportPeriod;
            const auto now = std::chrono::steady_clock::now();
            if (due < now - std::chrono::milliseconds(100)) due = now;
            if (due > now) std::this_thread::sleep_until(due);
        }
        sent_ += step;
        cpuMicroseconds_ += static_cast<uint64_t>((ThreadCpuSeconds() - start) * 1e6);
        switches_ += ThreadSwitches() - switches;
    }

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> cpuMicroseconds_{0};
    std::atomic<long> switches_{0};
    std::vector<std::thread> threads_;
};

struct Phase {
    double wallSeconds = 0;
    double processCpuSeconds = 0;
    long switches = 0;
    long mainThreadSwitches = 0;
    long streamSwitches = 0;
    double streamCpuSeconds = 0;
    uint64_t sent = 0;
    uint64_t read = 0;

    double ProcessPercent() const { return 100.0 * processCpuSeconds / wallSeconds; }
    double ReaderPercent() const { return 100.0 * (processCpuSeconds - streamCpuSeconds) / wallSeconds; }
};

void Print(const char* name, const Phase& p)
{
    std::printf("%-8s %6.2f s  %7llu reports sent, %7llu read, %6.0f thread switches a second  process %6.2f%% of "
                "one core (cards' threads %5.2f%%, the rest %6.2f%%)\n",
                name, p.wallSeconds, static_cast<unsigned long long>(p.sent), static_cast<unsigned long long>(p.read),
                static_cast<double>(p.switches) / p.wallSeconds, p.ProcessPercent(),
                100.0 * p.streamCpuSeconds / p.wallSeconds, p.ReaderPercent());
    if (p.read > 0) {
        const auto perReport = [&](long n) { return static_cast<double>(n) / p.read; };
        std::printf("       thread switches a report: %.2f in all; the cards' threads %.2f, the main thread %.2f, "
                    "the other threads (readers) %.2f\n",
                    perReport(p.switches), perReport(p.streamSwitches), perReport(p.mainThreadSwitches),
                    perReport(p.switches - p.streamSwitches - p.mainThreadSwitches));
    }
    std::fflush(stdout);
}

uint64_t ReportsRead(const std::vector<std::shared_ptr<SimulatedDevice>>& cards)
{
    uint64_t n = 0;
    for (const auto& card : cards) n += card->reportsRead();
    return n;
}

// One measured phase: the cards stream while wait() runs; drain() then lets
// what was read meanwhile be handled. The process's CPU time and switches,
// and the calling thread's switches, are taken over both.
Phase Measure(const std::vector<std::shared_ptr<SimulatedDevice>>& cards, const std::function<void()>& wait,
              const std::function<void()>& drain)
{
    Phase phase;
    const uint64_t readBefore = ReportsRead(cards);
    const Usage usage0 = ProcessUsage();
    const long mainSwitches0 = ThreadSwitches();
    QElapsedTimer clock;
    clock.start();
    Streams streams(cards);
    wait();
    streams.Stop();
    drain();
    phase.mainThreadSwitches = ThreadSwitches() - mainSwitches0;
    phase.streamSwitches = streams.Switches();
    phase.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const Usage usage1 = ProcessUsage();
    phase.processCpuSeconds = usage1.cpuSeconds - usage0.cpuSeconds;
    phase.switches = usage1.switches - usage0.switches;
    phase.streamCpuSeconds = streams.CpuSeconds();
    phase.sent = streams.Sent();
    phase.read = ReportsRead(cards) - readBefore;
    return phase;
}

void SleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The floor: one bare thread per card reads its reports, as the panel's read
// threads do, and throws them away.
Phase RunFloor(double seconds)
{
    SimulatedBus bus;
    const auto cards = PlugCards(bus);
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (const auto& info : bus.listDevices()) {
        std::shared_ptr<HidConnection> connection = bus.open(info);
        readers.emplace_back([connection, length = info.inputReportByteLength, &stop] {
            std::vector<uint8_t> buffer(length);
            while (!stop) {
                std::fill(buffer.begin(), buffer.end(), 0);
                connection->read(buffer.data(), buffer.size(), kReadSliceMs);
            }
        });
    }

    const Phase phase = Measure(cards, [seconds] { SleepFor(seconds); }, [] {});

    stop = true;
    for (auto& t : readers) t.join();
    return phase;
}

// The floor of the program's threading model: one bare thread per card reads
// its reports as above, but hands each to one bare main thread and waits until
// that thread has copied the report's ten data bytes into the card's input
// slots, as the panel's read threads wait for the data handler. No Qt, no
// window, no timer: a plain mutex and condition variables.
Phase RunHandOffFloor(double seconds)
{
    struct Reader {
        std::mutex mutex;
        std::condition_variable done;
        const uint8_t* report = nullptr; // handed over, not yet run
        uint8_t inputs[10] = {};         // stored by the main thread
    };
    std::mutex queueMutex;
    std::condition_variable queueReady;
    std::deque<Reader*> queue;
    std::atomic<bool> stop{false};
    std::atomic<long> mainThreadSwitches{0};

    std::thread mainThread([&] {
        const long switches0 = ThreadSwitches();
        std::unique_lock lock(queueMutex);
        while (true) {
            queueReady.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty()) break;
            Reader* reader = queue.front();
            queue.pop_front();
            lock.unlock();
            // The reader waits until report is cleared, so its bytes hold.
            std::copy(reader->report + 1, reader->report + 11, reader->inputs);
            {
                std::lock_guard readerLock(reader->mutex);
                reader->report = nullptr;
            }
            reader->done.notify_one();
            lock.lock();
        }
        mainThreadSwitches = ThreadSwitches() - switches0;
    });

    SimulatedBus bus;
    const auto cards = PlugCards(bus);
    std::vector<std::unique_ptr<Reader>> readerSlots;
    std::vector<std::thread> readers;
    for (const auto& info : bus.listDevices()) {
        std::shared_ptr<HidConnection> connection = bus.open(info);
        Reader* reader = readerSlots.emplace_back(std::make_unique<Reader>()).get();
        readers.emplace_back([&, connection, reader, length = info.inputReportByteLength] {
            std::vector<uint8_t> buffer(std::max<size_t>(length, 11));
            while (!stop) {
                std::fill(buffer.begin(), buffer.end(), 0);
                if (connection->read(buffer.data(), length, kReadSliceMs) <= 0) continue;
                {
                    std::lock_guard readerLock(reader->mutex);
                    reader->report = buffer.data();
                }
                {
                    std::lock_guard queueLock(queueMutex);
                    queue.push_back(reader);
                }
                queueReady.notify_one();
                std::unique_lock readerLock(reader->mutex);
                reader->done.wait(readerLock, [&] { return reader->report == nullptr; });
            }
        });
    }

    // Afterwards, what was read is handed over.
    Phase phase = Measure(cards, [seconds] { SleepFor(seconds); }, [] { SleepFor(0.05); });

    stop = true;
    for (auto& t : readers) t.join();
    {
        std::lock_guard queueLock(queueMutex);
    }
    queueReady.notify_all();
    mainThread.join();
    phase.mainThreadSwitches = mainThreadSwitches;
    return phase;
}

// The panel as the program runs it: Form1, then Form2 with the device
// controller, then the event loop shows Form1, whose first activation takes
// up the cards. Card 1 is the current card, so every tick shows its inputs.
Phase RunPanel(double seconds, QtMainThread& mainThread)
{
    SimulatedBus bus;
    const auto cards = PlugCards(bus);
    auto form1 = std::make_unique<TForm1>(mainThread);
    auto form2 = std::make_unique<TForm2>(bus, mainThread, *form1);
    form1->show();
    form1->activateWindow();

    QElapsedTimer waited;
    waited.start();
    while (CardList.size() < static_cast<size_t>(kCards) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (CardList.size() < static_cast<size_t>(kCards) || !CurrentCard) {
        std::fprintf(stderr, "bench_live_load: the panel took up %zu of %d cards\n", CardList.size(), kCards);
        std::exit(1);
    }
    // The panel with its cards attached but silent: the ticks alone.
    {
        Phase idle;
        QEventLoop loop;
        const Usage usage0 = ProcessUsage();
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(kIdleMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        idle.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const Usage usage1 = ProcessUsage();
        idle.processCpuSeconds = usage1.cpuSeconds - usage0.cpuSeconds;
        idle.switches = usage1.switches - usage0.switches;
        Print("silent", idle);
    }
    const Phase phase = Measure(
        cards,
        [seconds] {
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        },
        // Let the read threads hand over what they have already read.
        [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });

    // Taken down like the program: Form2, then Form1 (its timer first), then
    // the card link.
    form2.reset();
    form1.reset();
    ShutdownCardLink();
    return phase;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string only = argc > 2 ? argv[2] : "";
    if (!(seconds > 0) || argc > 3 || (only != "" && only != "panel" && only != "floor" && only != "hand-off")) {
        std::fprintf(stderr, "usage: bench_live_load [seconds per phase] [panel|floor|hand-off]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QtMainThread mainThread;

    std::printf("%d cards, %lld reports a second each, %.0f s per phase\n", kCards,
                static_cast<long long>(std::chrono::seconds(1) / kReportPeriod), seconds);
    if (only == "panel") {
        Print("panel", RunPanel(seconds, mainThread));
        return 0;
    }
    if (only == "floor") {
        Print("floor", RunFloor(seconds));
        return 0;
    }
    if (only == "hand-off") {
        Print("hand-off", RunHandOffFloor(seconds));
        return 0;
    }
    // The references before and after the panel, each figure the mean of the
    // two, so that a change in the machine's load during the run weighs on
    // both sides alike.
    const Phase floorBefore = RunFloor(seconds);
    Print("floor", floorBefore);
    const Phase handOffBefore = RunHandOffFloor(seconds);
    Print("hand-off", handOffBefore);
    const Phase panel = RunPanel(seconds, mainThread);
    Print("panel", panel);
    const Phase handOffAfter = RunHandOffFloor(seconds);
    Print("hand-off", handOffAfter);
    const Phase floorAfter = RunFloor(seconds);
    Print("floor", floorAfter);

    const double floor = (floorBefore.ReaderPercent() + floorAfter.ReaderPercent()) / 2;
    const double handOff = (handOffBefore.ReaderPercent() + handOffAfter.ReaderPercent()) / 2;
    const double live = panel.ReaderPercent();
    std::printf("hand-off floor %.2f%% of one core; panel/hand-off floor %.2f\n", handOff,
                handOff > 0 ? live / handOff : 0.0);
    std::printf("panel/floor %.2f (the cards' own threads left out of all figures)\n", floor > 0 ? live / floor : 0.0);
    std::printf("live load: %.2f%% of one core, floor %.2f%%\n", live, floor);
    return 0;
}
