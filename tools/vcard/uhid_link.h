#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One HID device made by this process through /dev/uhid: the kernel sees it
// like any HID device (hid-generic binds it and it gets a hidraw node). This
// holds the uhid protocol only: creating and removing the device, handing
// over input reports, and turning the kernel's events into what a device
// sees (started, opened, an output report...). It answers the kernel's
// requests for feature reports itself: a card has none. Used on one thread
// at a time.

namespace vcard {

struct UhidDeviceConfig {
    std::string name;
    std::string phys;
    // Written to the device's uniq attribute (HID_UNIQ in its uevent): tells
    // its hidraw node apart from every other one.
    std::string uniq;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    std::vector<uint8_t> descriptor;
};

struct UhidEvent {
    enum class Kind { None, Started, Stopped, Opened, Closed, Output };
    Kind kind = Kind::None;
    std::vector<uint8_t> output; // Output: the report as the kernel handed it over, report-ID byte first
};

class UhidLink {
public:
    static constexpr const char* kPath = "/dev/uhid";

    // Opens /dev/uhid; nothing, with error naming the cause, when it cannot.
    static std::optional<UhidLink> open(std::string& error);

    UhidLink(UhidLink&& other) noexcept;
    UhidLink& operator=(UhidLink&&) = delete;
    UhidLink(const UhidLink&) = delete;
    ~UhidLink(); // removes the device if it is there, and closes the file

    // The file to poll for events (POLLIN).
    int fd() const { return fd_; }

    // Makes the device (UHID_CREATE2). False with errno set on failure, or
    // EINVAL for a descriptor too long for uhid.
    bool create(const UhidDeviceConfig& config);
    // Removes the device (UHID_DESTROY); the kernel sees it unplugged.
    bool destroy();
    // Hands one input report to the kernel: the data bytes only when the
    // device has no report IDs. False with errno set on failure.
    bool sendInput(std::span<const uint8_t> report);
    // Reads one event (blocks unless poll said there is one). Feature-report
    // requests are answered here and come back as Kind::None, as do events a
    // device has no use for.
    UhidEvent readEvent();

private:
    explicit UhidLink(int fd) : fd_(fd) {}
    bool write(const void* event, size_t size);

    int fd_ = -1;
    bool created_ = false;
};

// The HID device (its sysfs name) and hidraw node (/dev/hidrawN) of the
// device whose uniq is this, once the kernel has made them.
struct HidrawNode {
    std::string hidDevice;
    std::string path;
};
std::optional<HidrawNode> findHidrawByUniq(const std::string& uniq);

} // namespace vcard
