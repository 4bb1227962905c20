// Input reports per second through the real path: simulated cards stream as
// fast as they are read, each read thread hands its report to the main thread
// and waits, the card link stores it into every record with the card number.
// Two references, measured in the same run:
// - the hand-off floor: the same number of bare threads, each handing a
//   report to one consumer thread through a mutex and condition variables
//   and waiting until it has been copied; what any blocking hand-over costs;
// - the routing alone, done by plain function calls on one thread.
// Then the time to close the card link with 32 idle cards.
//
// Usage: bench_report_throughput [seconds per row, default 2] [card counts, default 1 8 32]

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cardlink/uusbquendrix.h"
#include "hid/simulated/simulated_bus.h"
#include "tests/helpers/recording_panel.h"
#include "support/loop_main_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> report(uint8_t value)
{
    return {0, value, value, value, value, value, value, value, value, 0x55, 0x02};
}

// What one timed run counted, and in how long.
struct Count {
    double events = 0;
    double seconds = 0;
    Count& operator+=(const Count& other)
    {
        events += other.events;
        seconds += other.seconds;
        return *this;
    }
    double perSecond() const { return seconds > 0 ? events / seconds : 0; }
};

// Plugs the benchmark's cards quietly (no device-change notice), with card
// numbers 1000 and up.
std::vector<std::shared_ptr<SimulatedDevice>> plugCards(SimulatedBus& bus, int cards)
{
    std::vector<std::shared_ptr<SimulatedDevice>> devices;
    for (int i = 0; i < cards; ++i) {
        SimulatedDeviceConfig config;
        config.driverKey = "bench\\" + std::to_string(1000 + i);
        devices.push_back(bus.plugQuietly(config));
    }
    return devices;
}

// The card link over the simulated bus with the benchmark's cards, taken up by
// a first scan; the main thread is a plain queue. Cards given a stream send
// it from the scan on.
struct CardLinkRig {
    explicit CardLinkRig(int cards, std::function<std::vector<uint8_t>()> stream = {})
        : devices(plugCards(bus, cards))
    {
        if (stream)
            for (const auto& device : devices) device->setStreaming(stream);
        CardList.clear();
        form2.emplace(bus, mainThread, panel);
        HidCtl->HidCtlDeviceChange(nullptr);
    }

    LoopMainThread mainThread;
    SimulatedBus bus;
    RecordingPanel panel{false};
    std::vector<std::shared_ptr<SimulatedDevice>> devices;
    std::optional<TForm2> form2;
};

Count throughput(int cards, double seconds)
{
    CardLinkRig rig(cards, [] { return report(7); });
    LoopMainThread& mainThread = rig.mainThread;
    const auto& devices = rig.devices;

    // Warm up, then count the reports stored during the run.
    mainThread.runUntil([] { return false; }, std::chrono::milliseconds(20));
    uint64_t before = 0;
    for (auto& d : devices) before += d->reportsRead();
    const auto start = Clock::now();
    mainThread.runUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t after = 0;
    for (auto& d : devices) after += d->reportsRead();
    ShutdownCardLink();
    return {static_cast<double>(after - before), elapsed};
}

// The same routing as plain calls: no threads, no hand-over.
double floorThroughput(int cards, double seconds)
{
    CardLinkRig rig(cards);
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

// N bare threads hand one report each at a time to a consumer thread and
// wait until it has been copied: a mutex, a condition variable for the
// consumer and one per producer, and nothing else.
Count handOffFloor(int producers, double seconds)
{
    struct Producer {
        std::condition_variable taken;
        bool waiting = false;
        std::array<uint8_t, 11> report{};
    };
    std::mutex mutex;
    std::condition_variable handedOver;
    std::deque<Producer*> queue;
    std::vector<Producer> slots(static_cast<size_t>(producers));
    std::atomic<bool> stop{false};
    int running = producers; // under the mutex
    std::array<int32_t, 10> inputs{};

    std::vector<std::thread> threads;
    for (auto& slot : slots) {
        threads.emplace_back([&, p = &slot] {
            const auto data = report(7);
            while (!stop.load(std::memory_order_relaxed)) {
                std::memcpy(p->report.data(), data.data(), p->report.size());
                std::unique_lock lock(mutex);
                p->waiting = true;
                queue.push_back(p);
                lock.unlock();
                handedOver.notify_one();
                lock.lock();
                p->taken.wait(lock, [&] { return !p->waiting; });
            }
            std::lock_guard lock(mutex);
            --running;
            handedOver.notify_one();
        });
    }
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    uint64_t served = 0;
    double elapsed = 0;
    for (;;) {
        if (!stop && Clock::now() >= end) {
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            stop = true; // from now on only the producers' last reports are served
        }
        Producer* p = nullptr;
        {
            std::unique_lock lock(mutex);
            handedOver.wait(lock, [&] { return !queue.empty() || running == 0; });
            if (queue.empty()) break;
            p = queue.front();
            queue.pop_front();
        }
        for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = p->report[i + 1];
        {
            std::lock_guard lock(mutex);
            p->waiting = false;
        }
        p->taken.notify_one();
        if (!stop) ++served;
    }
    for (auto& t : threads) t.join();
    return {static_cast<double>(served), elapsed};
}

// Milliseconds to shut the card link down with this many idle cards, each
// with its read thread waiting in a read.
double closeMs(int cards)
{
    CardLinkRig rig(cards);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto start = Clock::now();
    ShutdownCardLink();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 8, 32};
    // The real path and its hand-off floor take turns in short slices, and
    // the ratio given is the median of the ratios of neighbouring slices, so
    // that a change in the machine's load falls on both alike.
    constexpr int kSlices = 20;
    std::printf("%-6s %12s %16s %12s %18s\n", "cards", "reports/s", "hand-off floor/s", "real/floor",
                "routing calls/s");
    for (int cards : counts) {
        Count real, floor;
        std::vector<double> ratios;
        for (int i = 0; i < kSlices; ++i) {
            const Count r = throughput(cards, seconds / kSlices);
            const Count f = handOffFloor(cards, seconds / kSlices);
            real += r;
            floor += f;
            if (f.perSecond() > 0) ratios.push_back(r.perSecond() / f.perSecond());
        }
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
        const double routing = floorThroughput(cards, seconds / kSlices);
        std::printf("%-6d %12.0f %16.0f %12.2f %18.0f\n", cards, real.perSecond(), floor.perSecond(), median,
                    routing);
    }
    std::printf("close with 32 idle cards: %.0f ms\n", closeMs(32));
    return 0;
}
