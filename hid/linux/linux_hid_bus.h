#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/hid_bus.h"

struct udev;
struct udev_monitor;

// The HID devices of a Linux system, through hidapi's hidraw backend and
// libudev.
//
// Every hidraw node is listed, whatever its vendor; listing reads only sysfs,
// so it needs no access to the devices themselves. A device is opened only
// when the controller asks for it (which it does for cards only). Changes of
// the set of devices are noticed through a udev monitor on the hidraw
// subsystem, or through a kernel uevent monitor where no udev daemon runs.
//
// All members are called on the main thread. The bus must outlive the main
// thread's watch of its monitor, that is, live until the event loop ends.
class LinuxHidBus : public HidBus {
public:
    LinuxHidBus();
    ~LinuxHidBus() override;

    LinuxHidBus(const LinuxHidBus&) = delete;
    LinuxHidBus& operator=(const LinuxHidBus&) = delete;

    std::vector<HidDeviceInfo> listDevices() override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) override;
    // One read-only descriptor on the node (HidrawReader).
    std::unique_ptr<HidConnection> openForReading(const HidDeviceInfo& device) override;
    // The node's permissions for this process (access(2) with the effective
    // ids, ACLs included); the node is not opened.
    bool mayOpen(const HidDeviceInfo& device) override;
    void watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged) override;

    // Which kind of monitor watchDeviceChanges set up: "udev", "kernel", or
    // empty when none could be made.
    const std::string& monitorKind() const { return monitorKind_; }

private:
    void drainMonitor();

    bool hidReady_ = false;
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    std::string monitorKind_;
    std::function<void()> devicesChanged_;
};
