// quendrix_simulated: points the quendrix module at a simulated bus, for the
// module's own tests (not installed). use_simulated_bus() gives a function
// that plugs simulated devices; quendrix._core._use_system_bus() goes back.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
            if (source_.changes_ == seen_) source_.loop_.runOnce(timeoutMs);
            const bool changed = source_.changes_ != seen_;
            seen_ = source_.changes_;
            return changed;
        }
        std::vector<HidDeviceInfo> listDevices() override { return source_.bus_.listDevices(); }

    private:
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
    void sendInput(const py::bytes& report)
    {
        const std::string bytes = report;
        device_->sendInput(std::vector<uint8_t>(bytes.begin(), bytes.end()));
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

private:
    std::shared_ptr<SimulatedDevice> device_;
    std::shared_ptr<SimulatedCardSource> source_;
};

} // namespace

PYBIND11_MODULE(quendrix_simulated, m)
{
    m.doc() = "A simulated bus for the tests of quendrix.";
    py::class_<SimulatedCard>(m, "SimulatedCard")
        .def("send_input", &SimulatedCard::sendInput, py::arg("report"))
        .def("outputs", &SimulatedCard::outputs)
        .def("write_attempts", &SimulatedCard::writeAttempts)
        .def("set_write_failure", &SimulatedCard::setWriteFailure, py::arg("failing"))
        .def("set_write_delay", &SimulatedCard::setWriteDelay, py::arg("ms"))
        .def("unplug", &SimulatedCard::unplug);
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
