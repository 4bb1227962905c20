#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/main_thread.h"

// The narrow interface between the HID device controller and the system's HID
// stack. A backend lists the HID devices present, opens them, and tells of
// changes to the set of devices. The controller builds everything else (device
// list, check out and in, read threads, events) on top of it.

// What a backend knows of one HID device interface present on the system.
struct HidDeviceInfo {
    // Identity of the device node: two listings name the same device exactly
    // when their nodeIds are equal. A device unplugged and plugged in again
    // must get a new nodeId, even where the system reuses its node.
    std::string nodeId;
    // What open() needs to find the device again (a path).
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
    // The text that stands for the device's Plug and Play driver key; its last
    // four characters give a card's number. Empty when it cannot be read.
    std::string driverKey;
    // Report lengths as the capabilities record gives them: 1 (the report-ID
    // byte) plus the size of the largest report of that kind, or 0 when the
    // device has none or they cannot be read.
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
};

// How long a write waits for the device to take its report, on every
// backend.
inline constexpr int kHidWriteTimeoutMs = 1000;

// What became of one output report (see HidConnection::write).
enum class WriteResult {
    Written,
    NotTaken,
    Failed,
};

// A device opened for reading and writing.
class HidConnection {
public:
    virtual ~HidConnection() = default;

    // Reads one input report into buffer, report ID first (0 for a device
    // without report IDs), at most size bytes. Waits at most timeoutMs.
    // Returns the number of bytes read (report-ID byte included), 0 when the
    // time ran out, or -1 on an error (a device that went away, for one).
    // Called from the device's read thread only, possibly while write runs.
    virtual int read(uint8_t* buffer, size_t size, int timeoutMs) = 0;

    // read() for a reader that takes every report as it comes (the card
    // session), telling also whether the system may have dropped reports
    // just before this one. The system keeps a queue of its own for each
    // open connection and drops a report that comes while it is full,
    // telling nobody (hidraw: 63 reports). droppedBefore is set with each
    // report: where the backend can tell, it is never false when the system
    // dropped reports just before this one, and may be true where it dropped
    // none (the queue may have been full). A backend that cannot tell sets
    // it false.
    // The same caller and thread as read().
    virtual int readWatchingQueue(uint8_t* buffer, size_t size, int timeoutMs, bool& droppedBefore)
    {
        droppedBefore = false;
        return read(buffer, size, timeoutMs);
    }

    // Writes one output report, report ID first, and blocks until the device
    // has taken it, but for at most kHidWriteTimeoutMs (plus the moment a
    // backend needs to give up). Called on the main thread only, one write at
    // a time; report may be reused as soon as it returns. Returns:
    // - Written: the device took the whole report within the time (one that
    //   it takes just as the time runs out counts);
    // - NotTaken: the device did not take it within the time (a USB card that
    //   stopped reading its OUT endpoint), or an earlier report that it did
    //   not take is still held by the system; this report was not sent, or,
    //   where the system cannot withdraw a report (Linux), is held there until
    //   the system gives up on it (usbhid: 5 s after the write began), and
    //   reaches the device only if the device reads again before then;
    // - Failed: any other error (a device that went away, a short write).
    // Writes are never queued: while the system still holds a report that was
    // not taken, every later write returns NotTaken at once and sends
    // nothing, so reports reach the device in the order written and none is
    // sent after a later one. Once the system has given up on the report (or
    // the device took it after all), writes go out again. A write to one
    // device never waits for another device's report.
    virtual WriteResult write(const uint8_t* report, size_t size) = 0;
};

class HidBus {
public:
    virtual ~HidBus() = default;

    // The HID device interfaces present now, in the order the system lists
    // them. A device whose attributes cannot be read is left out.
    virtual std::vector<HidDeviceInfo> listDevices() = 0;

    // Opens the device for reading and writing; null when that is not allowed
    // or the device is gone.
    virtual std::unique_ptr<HidConnection> open(const HidDeviceInfo& device) = 0;

    // Opens the device for reading only, once: read() works, write() fails.
    // Null when reading is not allowed or the device is gone. A backend
    // without a read-only mode opens it as open() does.
    virtual std::unique_ptr<HidConnection> openForReading(const HidDeviceInfo& device) { return open(device); }

    // Whether open() would be allowed for this process, found out without
    // opening the device where the system can tell: opening a device counts
    // as a program using it (a virtual card that waits for a reader starts
    // sending). A backend that cannot tell opens and closes it.
    virtual bool mayOpen(const HidDeviceInfo& device) { return open(device) != nullptr; }

    // From now on, calls devicesChanged on the main thread whenever the system
    // reports that its set of HID devices may have changed. Called once, on
    // the main thread.
    virtual void watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged) = 0;
};
