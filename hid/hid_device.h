#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "hid/handler.h"
#include "hid/hid_bus.h"
#include "support/hand_off.h"

class HidDevice;
class HidDeviceController;

// Handler of a device's input reports. ReportID is the first byte read, Data
// points at the bytes after it and Size counts them. Data is valid only during
// the call.
using HidDataEvent = Handler<void(HidDevice* HidDev, uint8_t ReportID, const uint8_t* Data, uint16_t Size)>;
// Handler raised when a device is found gone.
using HidUnplugEvent = Handler<void(HidDevice* HidDev)>;

struct HidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t VersionNumber = 0;
};

// The fields of the HID capabilities record that the program uses.
struct HidCaps {
    uint16_t InputReportByteLength = 0;
    uint16_t OutputReportByteLength = 0;
};

// One HID device interface in the controller's device list. Created and
// destroyed by the controller; handed out by CheckOut, taken back by CheckIn.
// Everything here runs on the main thread.
class HidDevice {
public:
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    const HidAttributes& Attributes() const { return attributes_; }
    // The Plug and Play driver key (or the text that stands for it).
    const std::string& DriverKey() const { return info_.driverKey; }
    // The capabilities as read when the device was listed; all 0 when they
    // could not be read.
    HidCaps Caps() const;
    const std::string& NodeId() const { return info_.nodeId; }

    bool IsPluggedIn() const { return pluggedIn_; }
    bool IsCheckedOut() const { return checkedOut_; }
    bool HasReadThread() const { return reader_ != nullptr; }

    // Writes length bytes of report (report ID first) as one output report,
    // blocking until the device has taken it but for at most about
    // kHidWriteTimeoutMs (HidConnection::write). Opens the device for reading
    // and writing on first use. Fails on a device that is unplugged or not
    // checked out, and on one that does not take the report in time or still
    // has an earlier report in the system. written gets the number of bytes
    // written (0 on failure).
    bool WriteReport(const uint8_t* report, size_t length, size_t& written);

    // Sets the data event. A handler on a device that is plugged in, checked
    // out and can be opened for reading and writing starts its read thread;
    // an empty handler stops it, running the reports already handed over.
    // An empty handler set from inside this device's own data handler would
    // wait for the read thread that waits for that handler: it is refused
    // with SelfWaitError (support/hand_off.h), and nothing changes.
    void SetOnData(HidDataEvent handler);
    const HidDataEvent& OnData() const { return onData_; }

    const HidUnplugEvent& OnUnplug() const { return onUnplug_; }

private:
    friend class HidDeviceController;
    class ReadThread;

    HidDevice(HidDeviceController& controller, HidDeviceInfo info, HidUnplugEvent onUnplug);

    bool openForReadWrite(); // the latest attempt is remembered
    void startReadThread();
    bool inOwnDataHandler() const; // the device's data handler is running now
    void refuseInsideOwnDataHandler(const char* operation) const; // throws SelfWaitError
    void stopReadThread();   // runs reports already handed over while it waits
    void askReadThreadToStop(); // at shutdown, before dropReadThread: drops its reports
    void markUnplugged();    // closes the device for writing; the reader stops at check in
    void dropReadThread();   // at shutdown: stops the reader without running its reports, waits for it
    void close();

    HidDeviceController& controller_;
    HidDeviceInfo info_;
    HidAttributes attributes_;
    HidUnplugEvent onUnplug_;
    HidDataEvent onData_;
    std::shared_ptr<HidConnection> connection_;
    bool openAttempted_ = false;
    bool lastOpenSucceeded_ = false;
    bool pluggedIn_ = true;
    bool checkedOut_ = false;
    bool unplugRaised_ = false;
    std::unique_ptr<ReadThread> reader_;
};
