#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "hid/hid_bus.h"
#include "hid/windows/interface_identities.h"
#include "support/main_thread.h"

// The HID bus of Windows, on the Win32 API.
//
// - listDevices: SetupAPI lists the present interfaces of the HID class, in
//   its order. For each, the driver key is the device's SPDRP_DRIVER property
//   ("{class GUID}\NNNN", NNNN being the device's instance number within its
//   setup class); the device is opened without access rights to read its
//   attributes (HidD_GetAttributes) and its report lengths (HidP_GetCaps). A
//   device that cannot be opened so, or whose attributes cannot be read, is
//   left out. The node identity is the interface path (see
//   InterfaceIdentities for a device plugged in again at the same port).
// - open: opens the interface for reading and writing, overlapped; null when
//   that fails, which leaves the device listed all the same.
// - watchDeviceChanges: a thread of the bus's own runs a message loop for a
//   message-only window registered for the arrival and removal of HID
//   interfaces (RegisterDeviceNotification). A WM_DEVICECHANGE that tells of
//   a change posts devicesChanged to the main thread, unless one is already
//   posted and has not started: a burst of notices makes one listing, and a
//   notice during a listing makes one more.
class WindowsHidBus : public HidBus {
public:
    WindowsHidBus();
    ~WindowsHidBus() override; // stops the notice thread and waits for it

    WindowsHidBus(const WindowsHidBus&) = delete;
    WindowsHidBus& operator=(const WindowsHidBus&) = delete;

    std::vector<HidDeviceInfo> listDevices() override;
    std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) override;
    // A second call replaces the first: the old notice thread is stopped.
    void watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged) override;

    // The message-only window that receives the notices (an HWND): null until
    // watchDeviceChanges has set it up, or when that failed.
    void* noticeWindow() const;

private:
    class NoticeThread;

    InterfaceIdentities identities_;
    std::unique_ptr<NoticeThread> notices_;
};
