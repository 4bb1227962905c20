#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/vcard/uhid_link.h"

// A HID device made by this process through /dev/uhid (needs root and the
// uhid module), for tests that must plug, unplug and feed devices at exact
// moments. The kernel sees it like any HID device on a USB bus: hid-generic
// binds it and it gets a hidraw node.

struct UhidConfig {
    std::string name = "uhid test device";
    // Written to the device's uniq attribute (HID_UNIQ in its uevent); tells
    // the device's hidraw node apart from every other one. Made unique when
    // left empty.
    std::string uniq;
    uint16_t vendorId = 0;
    uint16_t productId = 0x12;
    uint16_t version = 0;
    std::vector<uint8_t> descriptor;
};

// A card of the given product ID (0x12 or 0xF0), vendor ID 0.
UhidConfig CardConfig(uint16_t productId = 0x12, std::string name = "virtual card");
// A HID device of vendor ID 0 that is not a card (product ID 0x34).
UhidConfig OtherDeviceConfig(std::string name = "vendor 0 other device");

// The card's report descriptor: no report IDs, a 10-byte input report and a
// 16-byte output report (report lengths 11 and 17, report-ID byte included).
std::vector<uint8_t> CardReportDescriptor();
// A vendor-defined device that is not a card: 4-byte input, 2-byte output.
std::vector<uint8_t> OtherReportDescriptor();

class UhidDevice {
public:
    // Creates the device at once. Throws std::runtime_error on failure.
    explicit UhidDevice(UhidConfig config);
    ~UhidDevice(); // unplugs the device if still there

    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    const UhidConfig& config() const { return config_; }

    // Unplugs the device (UHID_DESTROY). Idempotent.
    void destroy();

    // Sends one input report (the data bytes, no report-ID byte: the device
    // has no report IDs). Returns false when the write failed.
    bool sendInput(const std::vector<uint8_t>& data);

    // Until the kernel has started the device (a driver bound it).
    bool waitStarted(std::chrono::milliseconds timeout);
    // Until some program holds the device open (its hidraw node).
    bool waitOpened(std::chrono::milliseconds timeout);
    bool isOpen() const;
    // How many times a program opened the device so far.
    int timesOpened() const;

    // The output reports received so far, each exactly as the kernel handed
    // it over (report-ID byte first).
    std::vector<std::vector<uint8_t>> outputs() const;
    size_t outputCount() const;
    // Until at least count output reports have arrived.
    bool waitOutputs(size_t count, std::chrono::milliseconds timeout);

    // The device's hidraw node (/dev/hidrawN) once it exists, found by uniq
    // through sysfs; empty when it did not appear in time.
    std::string waitHidrawNode(std::chrono::milliseconds timeout) const;

    // Steady-clock time of the UHID_CREATE2 write's return.
    std::chrono::steady_clock::time_point createdAt() const { return createdAt_; }

private:
    void readEvents();

    UhidConfig config_;
    vcard::UhidLink link_;
    int stopPipe_[2] = {-1, -1};
    std::chrono::steady_clock::time_point createdAt_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    int opens_ = 0;
    int timesOpened_ = 0;
    bool destroyed_ = false;
    std::vector<std::vector<uint8_t>> outputs_;
    std::thread reader_;
};

// The hidraw node whose HID device has this uniq, or empty.
std::string FindHidrawByUniq(const std::string& uniq);
