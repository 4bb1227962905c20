#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hid/handler.h"
#include "hid/hid_bus.h"
#include "hid/hid_device.h"
#include "support/main_thread.h"

// Raised when a second controller is created while one exists.
class EControllerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using HidNotifyEvent = Handler<void(void* Sender)>;
using HidEnumerateEvent = Handler<bool(HidDevice* HidDev, int Idx)>;

// Keeps the list of HID devices present, notices devices that arrive and go,
// hands devices out (CheckOut) and takes them back (CheckIn), runs a read
// thread for each device with a data handler, and raises its events on the
// main thread. Only one may exist at a time. Every call is made on the main
// thread.
//
// A data handler runs on the main thread while its device's read thread waits
// for it to return. So a data handler may not stop its own device's read
// thread: not check its own device in, not set its data event to none, not
// call Shutdown, and not call DeviceChange once its device is gone (whose
// unplug event would check it in). Each of these throws SelfWaitError
// (support/hand_off.h) before it changes anything, instead of waiting for
// ever. Stopping another device's read thread from a data handler is fine.
class HidDeviceController {
public:
    HidDeviceController(HidBus& bus, MainThread& mainThread);
    virtual ~HidDeviceController(); // stops read threads, drops pending reports, destroys the devices

    HidDeviceController(const HidDeviceController&) = delete;
    HidDeviceController& operator=(const HidDeviceController&) = delete;

    // Binding a handler other than the one bound runs DeviceChange at once;
    // the first such change raises OnDeviceChange even if nothing changed.
    void SetOnDeviceChange(HidNotifyEvent handler);
    // Never raised by this controller.
    void SetOnEnumerate(HidEnumerateEvent handler);
    // Also passed to every listed device that carried the previous handler.
    void SetOnDeviceUnplug(HidUnplugEvent handler);

    // Compares the devices present with the list: unplug events for the
    // devices gone (last to first), then the new devices appended, then
    // OnDeviceChange if anything changed. From inside the data handler of a
    // device found gone whose unplug event is still to come: SelfWaitError.
    void DeviceChange();

    // Hands out the first listed device not checked out.
    bool CheckOut(HidDevice*& device);
    // Takes a device back: stops its read thread (running the reports it has
    // already handed over), closes it; an unplugged device is destroyed.
    // Sets device to null. Allowed from inside the device's unplug event and
    // for a device never checked out. From inside the device's own data
    // handler: SelfWaitError, and device is left as it was.
    void CheckIn(HidDevice*& device);

    // For program exit: stops every read thread without running any more
    // reports. All threads are told to stop before any is waited for, so this
    // takes about one read slice (100 ms), however many devices read. No
    // event is raised afterwards. From inside a data handler: SelfWaitError.
    void Shutdown();

    // The device list, in order.
    std::vector<HidDevice*> Devices() const;

protected:
    HidBus& bus() { return bus_; }

private:
    friend class HidDevice;

    void runDeviceChange(bool raiseAlways);
    std::unique_ptr<HidDevice> takeOut(HidDevice* device); // leaves the list; the caller's pointer dies with it
    bool isListed(const HidDevice* device) const;

    HidBus& bus_;
    MainThread& mainThread_;
    std::vector<std::unique_ptr<HidDevice>> devices_;
    HidNotifyEvent onDeviceChange_;
    HidEnumerateEvent onEnumerate_;
    HidUnplugEvent onDeviceUnplug_;
    std::shared_ptr<HidDeviceController*> self_; // notices from the bus hold a weak reference
    bool deviceChangeBound_ = false;
    bool shutDown_ = false;
};
