#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid_bus.h"

// An in-process HID bus for tests and the demo: devices that can be plugged
// and unplugged, fed input reports, and asked for the output reports written
// to them. Every member is safe to call from any thread.

struct SimulatedDeviceConfig {
    uint16_t vendorId = 0;
    uint16_t productId = 0x12;
    std::string driverKey;
    uint16_t inputReportByteLength = 11;
    uint16_t outputReportByteLength = 17;
    bool openable = true; // false: listed, but cannot be opened for reading and writing
};

class SimulatedDevice {
public:
    SimulatedDevice(SimulatedDeviceConfig config, std::string nodeId);

    const SimulatedDeviceConfig& config() const { return config_; }
    const std::string& nodeId() const { return nodeId_; }
    bool pluggedIn() const;

    // Queues an input report (report ID first) for the device's reader.
    void sendInput(std::vector<uint8_t> report);
    // The same for a report that the system took off a full queue of its
    // own: HidConnection::readWatchingQueue says that reports may have been
    // dropped before it.
    void sendInputAfterFullQueue(std::vector<uint8_t> report);
    // When set, every read returns a report from the generator at once,
    // instead of the queue: a card that streams as fast as it is read.
    void setStreaming(std::function<std::vector<uint8_t>()> generator);
    // Every read fails with an error until cleared.
    void setReadError(bool failing);

    // Writes take this long (the main thread blocks meanwhile).
    void setWriteDelay(std::chrono::milliseconds delay);
    // Writes fail (and are not recorded) until cleared.
    void setWriteFailure(bool failing);
    // Called on the writing thread with each report written.
    void setOnOutput(std::function<void(const std::vector<uint8_t>&)> listener);

    // Every output report written so far, in order.
    std::vector<std::vector<uint8_t>> outputReports() const;
    size_t outputReportCount() const;
    void clearOutputReports();
    // Reads that delivered a report so far.
    uint64_t reportsRead() const;
    // Writes tried so far, whether they succeeded or not (a device that was
    // unplugged or fails its writes records no report but counts here).
    uint64_t writeAttempts() const;

    // Used by the bus and its connections. queueFullBefore, when given, is
    // set with a report.
    int read(uint8_t* buffer, size_t size, int timeoutMs, bool* queueFullBefore = nullptr);
    bool write(const uint8_t* report, size_t size);
    void markUnplugged();

private:
    const SimulatedDeviceConfig config_;
    const std::string nodeId_;
    mutable std::mutex mutex_;
    std::condition_variable inputArrived_;
    struct QueuedInput {
        std::vector<uint8_t> report;
        bool queueFullBefore = false;
    };
    std::deque<QueuedInput> inputs_;
    std::function<std::vector<uint8_t>()> streaming_;
    std::function<void(const std::vector<uint8_t>&)> onOutput_;
    std::vector<std::vector<uint8_t>> outputs_;
    std::chrono::milliseconds writeDelay_{0};
    bool writeFailure_ = false;
    bool readError_ = false;
    bool pluggedIn_ = true;
    uint64_t reportsRead_ = 0;
    uint64_t writeAttempts_ = 0;
};

class SimulatedBus : public HidBus {
public:
    // Adds a device at the end of the listing and tells of the change.
    std::shared_ptr<SimulatedDevice> plug(SimulatedDeviceConfig config);
    // Removes a device from the listing and tells of the change. Its reads
    // then fail and its writes fail.
    void unplug(const std::shared_ptr<SimulatedDevice>& device);
    // Plug and unplug without telling of the change (the next notice or
    // DeviceChange call finds it), to build bursts of changes.
    std::shared_ptr<SimulatedDevice> plugQuietly(SimulatedDeviceConfig config);
    void unplugQuietly(const std::shared_ptr<SimulatedDevice>& device);
    // Tells of a change without one.
    void notifyChange();

    std::vector<std::shared_ptr<SimulatedDevice>> devices() const;
    // Connections opened so far (for checking that non-cards are never opened).
    int openCount(const std::shared_ptr<SimulatedDevice>& device) const;

    std::vector<HidDeviceInfo> listDevices() override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) override;
    // Tells from the device's config, without opening it (no open is counted).
    bool mayOpen(const HidDeviceInfo& device) override;
    void watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged) override;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedDevice>> devices_;
    std::vector<std::pair<std::string, int>> opens_;
    MainThread* mainThread_ = nullptr;
    std::function<void()> devicesChanged_;
    uint64_t nextNode_ = 1;
};
