// quendrix_simulated: points the quendrix module at a simulated bus, for the
// module's own tests (not installed). use_simulated_bus() gives a function
// that plugs simulated devices; quendrix._core._use_system_bus() goes back.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card/inputs.h"

#include "hid/simulated/simulated_bus.h"
#include "session/card_session.h"
#include "support/loop_main_thread.h"

namespace py = pybind11;

namespace {

// A simulated bus in place of the system's, for tests of the module itself.
class SimulatedCardSource : public CardSource {
public:
    SimulatedCardSource()
    {
        // The callback keeps a pointer to this object, so the source must stay at one address. It
        // only counts notices; what changed has to be read from the device list.
        bus_.watchDeviceChanges(loop_, [this] { ++changes_; });
    }
    HidBus& bus() override { return bus_; }
    SimulatedBus& simulated() { return bus_; }

    // Watches share the bus's one loop; each sees the changes after it began.
    class SharedWatch : public Watch {
    public:
        explicit SharedWatch(SimulatedCardSource& source) : source_(source), seen_(source.changes_) {}
        bool wait(int timeoutMs) override
        {
            // The loop runs only when this watch has no unseen change. Another watch may already
            // have run the notice: if both had seen 4 and the first one's wait raised the count to
            // 5, the second returns true at once instead of waiting for a notice that is already
            // spent.
            if (source_.changes_ == seen_) source_.loop_.runOnce(timeoutMs);
            const bool changed = source_.changes_ != seen_;
            // Catching up to the current count merges several notices into one true: from 4 to 6
            // gives true once, and the next wait starts with nothing unseen.
            seen_ = source_.changes_;
            return changed;
        }
        std::vector<HidDeviceInfo> listDevices() override { return source_.bus_.listDevices(); }

    private:
        // A plain reference, so a watch must not outlive the source that made it.
        SimulatedCardSource& source_;
        uint64_t seen_;
    };
    std::unique_ptr<Watch> watch() override { return std::make_unique<SharedWatch>(*this); }

private:
    SimulatedBus bus_;
    LoopMainThread loop_;
    uint64_t changes_ = 0;
};

// One simulated device, as the tests see it.
class SimulatedCard {
public:
    SimulatedCard(std::shared_ptr<SimulatedDevice> device, std::shared_ptr<SimulatedCardSource> source)
        : device_(std::move(device)), source_(std::move(source))
    {
    }
    // afterFullQueue: read as the system reads a report that came when its
    // queue of the node was full (reports may have been lost before it).
    void sendInput(const py::bytes& report, bool afterFullQueue)
    {
        const std::string bytes = report;
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        if (afterFullQueue) device_->sendInputAfterFullQueue(std::move(data));
        else device_->sendInput(std::move(data));
    }
    std::vector<py::bytes> outputs() const
    {
        std::vector<py::bytes> list;
        for (const auto& r : device_->outputReports()) list.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
        return list;
    }
    uint64_t writeAttempts() const { return device_->writeAttempts(); }
    void setWriteFailure(bool failing) { device_->setWriteFailure(failing); }
    void setWriteDelay(int ms) { device_->setWriteDelay(std::chrono::milliseconds(ms)); }
    void unplug() { source_->simulated().unplug(device_); }
    std::shared_ptr<SimulatedDevice> device() const { return device_; }
    int openCount() const { return source_->simulated().openCount(device_); }

private:
    // Sharing both the device and the source keeps the bus alive for unplug(), even after Python
    // has dropped the function that plugged the card.
    std::shared_ptr<SimulatedDevice> device_;
    std::shared_ptr<SimulatedCardSource> source_;
};

// Input reports numbered 0, 1, 2, ... (An-1 + 256 * An-2, mod 65536; IN1 the
// lowest bit) sent at a steady rate from a thread of its own, as a card sends
// them: so that a test sees the gaps a reader leaves, whatever Python does.
// With afterFullQueueEvery k > 0, the reports numbered a multiple of k are
// read as if the system's queue of the node had been full before them.
class NumberedStream {
public:
    NumberedStream(std::shared_ptr<SimulatedDevice> device, double rate, uint64_t count, uint64_t afterFullQueueEvery)
        : device_(std::move(device)),
          thread_([this, rate, count, afterFullQueueEvery] { run(rate, count, afterFullQueueEvery); })
    {
    }
    ~NumberedStream() { stop(); }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t sent() const { return sent_; }

private:
    void run(double rate, uint64_t count, uint64_t afterFullQueueEvery)
    {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / rate));
        auto next = std::chrono::steady_clock::now();
        for (uint64_t n = 0; n < count && !stopping_; ++n) {
            card::Inputs inputs;
            inputs.analog[0] = static_cast<uint8_t>(n & 0xFF);
            inputs.analog[1] = static_cast<uint8_t>((n >> 8) & 0xFF);
            inputs.digital = static_cast<uint16_t>(n & 1);
            const auto data = card::encodeInputReport(inputs);
            std::vector<uint8_t> report(1, 0); // report ID 0
            report.insert(report.end(), data.begin(), data.end());
            if (afterFullQueueEvery && n % afterFullQueueEvery == 0) device_->sendInputAfterFullQueue(report);
            else device_->sendInput(report);
            sent_ = n + 1;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    std::shared_ptr<SimulatedDevice> device_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

} // namespace

PYBIND11_MODULE(quendrix_simulated, m)
{
    m.doc() = "A simulated bus for the tests of quendrix.";
    py::class_<SimulatedCard>(m, "SimulatedCard")
        .def("send_input", &SimulatedCard::sendInput, py::arg("report"), py::arg("after_full_queue") = false)
        .def("outputs", &SimulatedCard::outputs)
        .def("write_attempts", &SimulatedCard::writeAttempts)
        .def("set_write_failure", &SimulatedCard::setWriteFailure, py::arg("failing"))
        .def("set_write_delay", &SimulatedCard::setWriteDelay, py::arg("ms"))
        .def("unplug", &SimulatedCard::unplug)
        .def("open_count", &SimulatedCard::openCount)
        .def("reports_read", [](const SimulatedCard& card) { return card.device()->reportsRead(); })
        .def(
            "stream",
            [](const SimulatedCard& card, double rate, uint64_t count, uint64_t afterFullQueueEvery) {
                return std::make_unique<NumberedStream>(card.device(), rate, count, afterFullQueueEvery);
            },
            py::arg("rate"), py::arg("count") = UINT64_MAX, py::arg("after_full_queue_every") = 0);
    py::class_<NumberedStream>(m, "NumberedStream")
        .def("stop", &NumberedStream::stop, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("sent", &NumberedStream::sent)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](NumberedStream& stream, py::args) {
            py::gil_scoped_release unlocked;
            stream.stop();
        });
    m.def("use_simulated_bus", [] {
        auto simulated = std::make_shared<SimulatedCardSource>();
        // quendrix._core takes its own reference out of the capsule.
        auto* held = new std::shared_ptr<CardSource>(simulated);
        py::capsule capsule(held, [](void* p) { delete static_cast<std::shared_ptr<CardSource>*>(p); });
        py::module_::import("quendrix._core").attr("_use_source")(capsule);
        return py::cpp_function(
            [simulated](uint16_t product, std::string driverKey, bool openable, uint16_t outputLength) {
                SimulatedDeviceConfig config;
                config.productId = product;
                config.driverKey = std::move(driverKey);
                config.openable = openable;
                config.outputReportByteLength = outputLength;
                return SimulatedCard(simulated->simulated().plug(config), simulated);
            },
            py::arg("product"), py::arg("driver_key"), py::arg("openable") = true, py::arg("output_length") = 17);
    });
}
