#include "hid/simulated/simulated_bus.h"

#include <algorithm>
#include <cstring>
#include <thread>

SimulatedDevice::SimulatedDevice(SimulatedDeviceConfig config, std::string nodeId)
    : config_(std::move(config)), nodeId_(std::move(nodeId))
{
}

bool SimulatedDevice::pluggedIn() const
{
    std::lock_guard lock(mutex_);
    return pluggedIn_;
}

void SimulatedDevice::sendInput(std::vector<uint8_t> report)
{
    std::lock_guard lock(mutex_);
    inputs_.push_back(QueuedInput{std::move(report), false});
    inputArrived_.notify_all();
}

void SimulatedDevice::sendInputAfterFullQueue(std::vector<uint8_t> report)
{
    std::lock_guard lock(mutex_);
    inputs_.push_back(QueuedInput{std::move(report), true});
    inputArrived_.notify_all();
}

void SimulatedDevice::setStreaming(std::function<std::vector<uint8_t>()> generator)
{
    std::lock_guard lock(mutex_);
    streaming_ = std::move(generator);
    inputArrived_.notify_all();
}

void SimulatedDevice::setReadError(bool failing)
{
    // The wake-up lets a reader already waiting fail now instead of at the end of its time-out.
    // Queued reports stay queued and can be read once the error is cleared.
    std::lock_guard lock(mutex_);
    readError_ = failing;
    inputArrived_.notify_all();
}

void SimulatedDevice::setWriteDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    writeDelay_ = delay;
}

void SimulatedDevice::setWriteFailure(bool failing)
{
    std::lock_guard lock(mutex_);
    writeFailure_ = failing;
}

void SimulatedDevice::setOnOutput(std::function<void(const std::vector<uint8_t>&)> listener)
{
    std::lock_guard lock(mutex_);
    onOutput_ = std::move(listener);
}

std::vector<std::vector<uint8_t>> SimulatedDevice::outputReports() const
{
    std::lock_guard lock(mutex_);
    return outputs_;
}

size_t SimulatedDevice::outputReportCount() const
{
    std::lock_guard lock(mutex_);
    return outputs_.size();
}

void SimulatedDevice::clearOutputReports()
{
    std::lock_guard lock(mutex_);
    outputs_.clear();
}

uint64_t SimulatedDevice::reportsRead() const
{
    std::lock_guard lock(mutex_);
    return reportsRead_;
}

int SimulatedDevice::read(uint8_t* buffer, size_t size, int timeoutMs, bool* queueFullBefore)
{
    if (queueFullBefore) *queueFullBefore = false;
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !pluggedIn_ || readError_ || streaming_ || !inputs_.empty(); };
    if (!inputArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return 0;
    if (!pluggedIn_ || readError_) {
        // A failing device answers at once; pace the caller like a real one
        // whose read keeps failing.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
        return -1;
    }
    std::vector<uint8_t> report;
    if (streaming_) {
        auto generator = streaming_;
        lock.unlock();
        report = generator();
        lock.lock();
    } else {
        report = std::move(inputs_.front().report);
        if (queueFullBefore) *queueFullBefore = inputs_.front().queueFullBefore;
        inputs_.pop_front();
    }
    ++reportsRead_;
    const size_t n = std::min(size, report.size());
    if (n > 0) std::memcpy(buffer, report.data(), n);
    return static_cast<int>(n);
}

uint64_t SimulatedDevice::writeAttempts() const
{
    std::lock_guard lock(mutex_);
    return writeAttempts_;
}

bool SimulatedDevice::write(const uint8_t* report, size_t size)
{
    std::unique_lock lock(mutex_);
    ++writeAttempts_;
    // The delay is slept without the lock, so reads and setters go on meanwhile. State is checked
    // only afterwards, so a device unplugged during the delay fails this write.
    const auto delay = writeDelay_;
    if (delay.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
    }
    if (!pluggedIn_ || writeFailure_) return false;
    outputs_.emplace_back(report, report + size);
    auto listener = onOutput_;
    // A copy, since another thread may clear or grow outputs_ once the lock is gone, which would
    // leave a reference dangling.
    const auto written = outputs_.back();
    lock.unlock();
    if (listener) listener(written);
    return true;
}

void SimulatedDevice::markUnplugged()
{
    // Nothing sets pluggedIn_ back to true; plugging in again means a new device with a new node
    // ID.
    std::lock_guard lock(mutex_);
    pluggedIn_ = false;
    inputArrived_.notify_all();
}

namespace {

class SimulatedConnection : public HidConnection {
public:
    explicit SimulatedConnection(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}
    int read(uint8_t* buffer, size_t size, int timeoutMs) override { return device_->read(buffer, size, timeoutMs); }
    int readWatchingQueue(uint8_t* buffer, size_t size, int timeoutMs, bool& droppedBefore) override
    {
        return device_->read(buffer, size, timeoutMs, &droppedBefore);
    }
    WriteResult write(const uint8_t* report, size_t size) override
    {
        return device_->write(report, size) ? WriteResult::Written : WriteResult::Failed;
    }

private:
    std::shared_ptr<SimulatedDevice> device_;
};

} // namespace

std::shared_ptr<SimulatedDevice> SimulatedBus::plugQuietly(SimulatedDeviceConfig config)
{
    std::lock_guard lock(mutex_);
    // Numbers count up from 1 ("sim:1", "sim:2") and are not reused, so an old HidDeviceInfo
    // cannot match a device plugged in later.
    auto device = std::make_shared<SimulatedDevice>(std::move(config), "sim:" + std::to_string(nextNode_++));
    devices_.push_back(device);
    return device;
}

void SimulatedBus::unplugQuietly(const std::shared_ptr<SimulatedDevice>& device)
{
    {
        std::lock_guard lock(mutex_);
        devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
    }
    // Called after the bus lock is released, and also for a device that was not listed. The device
    // must not be null.
    device->markUnplugged();
}

std::shared_ptr<SimulatedDevice> SimulatedBus::plug(SimulatedDeviceConfig config)
{
    auto device = plugQuietly(std::move(config));
    notifyChange();
    return device;
}

void SimulatedBus::unplug(const std::shared_ptr<SimulatedDevice>& device)
{
    unplugQuietly(device);
    notifyChange();
}

void SimulatedBus::notifyChange()
{
    MainThread* mainThread;
    std::function<void()> devicesChanged;
    {
        std::lock_guard lock(mutex_);
        mainThread = mainThread_;
        devicesChanged = devicesChanged_;
    }
    // Before watchDeviceChanges has been called there is nobody to tell, and the change is simply
    // left for the next listing.
    if (mainThread && devicesChanged) mainThread->post(devicesChanged);
}

std::vector<std::shared_ptr<SimulatedDevice>> SimulatedBus::devices() const
{
    std::lock_guard lock(mutex_);
    return devices_;
}

int SimulatedBus::openCount(const std::shared_ptr<SimulatedDevice>& device) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [node, count] : opens_)
        if (node == device->nodeId()) return count;
    return 0;
}

std::vector<HidDeviceInfo> SimulatedBus::listDevices()
{
    std::lock_guard lock(mutex_);
    std::vector<HidDeviceInfo> list;
    for (const auto& device : devices_) {
        const auto& c = device->config();
        HidDeviceInfo info;
        info.nodeId = device->nodeId();
        info.path = device->nodeId();
        info.vendorId = c.vendorId;
        info.productId = c.productId;
        info.driverKey = c.driverKey;
        info.inputReportByteLength = c.inputReportByteLength;
        info.outputReportByteLength = c.outputReportByteLength;
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<HidConnection> SimulatedBus::open(const HidDeviceInfo& info)
{
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        if (device->nodeId() != info.nodeId) continue;
        // The try is counted before openable is checked, so a refused open raises openCount too.
        // Counts are kept by node ID and survive unplugging.
        auto it = std::find_if(opens_.begin(), opens_.end(), [&](const auto& o) { return o.first == info.nodeId; });
        if (it == opens_.end()) opens_.emplace_back(info.nodeId, 1);
        else ++it->second;
        if (!device->config().openable) return nullptr;
        return std::make_unique<SimulatedConnection>(device);
    }
    return nullptr;
}

bool SimulatedBus::mayOpen(const HidDeviceInfo& info)
{
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_)
        if (device->nodeId() == info.nodeId) return device->config().openable;
    return false;
}

void SimulatedBus::watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged)
{
    std::lock_guard lock(mutex_);
    // One watcher at a time: a second call replaces the first. Only a pointer is kept, so
    // mainThread must outlive every later notifyChange.
    mainThread_ = &mainThread;
    devicesChanged_ = std::move(devicesChanged);
}
