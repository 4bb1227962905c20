// Input reports per second through the real path: simulated cards stream as
// fast as they are read, each read thread hands its report to the main thread
// and waits, the card link stores it into every record with the card number.
// The floor is the same routing done by plain function calls on one thread.
//
// Usage: bench_report_throughput [seconds per run, default 1]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/support/queued_main_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// The panel reduced to what the card link needs: reset report, free on removal.
class BenchPanel : public CardPanel {
public:
    bool FirstActivationPending() const override { return false; }
    void AddCard(c_ser* card) override { ResetOutputsAndSend(*card); }
    void RemoveCard(c_ser* card) override { delete card; }
};

std::vector<uint8_t> report(uint8_t value)
{
    return {0, value, value, value, value, value, value, value, value, 0x55, 0x02};
}

double throughput(int cards, double seconds)
{
    QueuedMainThread mainThread;
    SimulatedBus bus;
    BenchPanel panel;
    std::vector<std::shared_ptr<SimulatedDevice>> devices;
    for (int i = 0; i < cards; ++i) {
        SimulatedDeviceConfig config;
        config.driverKey = "bench\\" + std::to_string(1000 + i);
        devices.push_back(bus.plugQuietly(config));
        devices.back()->setStreaming([] { return report(7); });
    }
    CardList.clear();
    TForm2 form2(bus, mainThread, panel);
    HidCtl->HidCtlDeviceChange(nullptr);

    // Warm up, then count the reports stored during the run.
    mainThread.runUntil([] { return false; }, std::chrono::milliseconds(100));
    uint64_t before = 0;
    for (auto& d : devices) before += d->reportsRead();
    const auto start = Clock::now();
    mainThread.runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t after = 0;
    for (auto& d : devices) after += d->reportsRead();
    ShutdownCardLink();
    return static_cast<double>(after - before) / elapsed;
}

// The same routing as plain calls: no threads, no hand-over.
double floorThroughput(int cards, double seconds)
{
    QueuedMainThread mainThread;
    SimulatedBus bus;
    BenchPanel panel;
    for (int i = 0; i < cards; ++i) {
        SimulatedDeviceConfig config;
        config.driverKey = "bench\\" + std::to_string(1000 + i);
        bus.plugQuietly(config);
    }
    CardList.clear();
    TForm2 form2(bus, mainThread, panel);
    HidCtl->HidCtlDeviceChange(nullptr);
    const auto devices = HidCtl->Devices();
    for (auto* device : devices) device->SetOnData({}); // no read threads: calls only

    const auto data = report(7);
    uint64_t count = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        for (int i = 0; i < 1000; ++i) {
            HidCtl->HidCtlDeviceData(devices[count % devices.size()], data[0], data.data() + 1,
                                     static_cast<uint16_t>(data.size() - 1));
            ++count;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ShutdownCardLink();
    return static_cast<double>(count) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::printf("%-6s %16s %16s %10s\n", "cards", "reports/s", "floor calls/s", "floor/real");
    for (int cards : {1, 8, 32}) {
        const double real = throughput(cards, seconds);
        const double floor = floorThroughput(cards, seconds);
        std::printf("%-6d %16.0f %16.0f %10.1f\n", cards, real, floor, floor / real);
    }
    return 0;
}
