#pragma once

// The Win32 pieces of the Windows HID bus, apart from the bus itself so that
// they can be tried on their own (tests drive the connection through a named
// pipe, and the notice parsing with messages made up on the spot).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hid/hid_bus.h"

// A HID device opened for reading and writing with FILE_FLAG_OVERLAPPED.
//
// read() starts an overlapped ReadFile and waits for it up to the time-out;
// when the time runs out it cancels the read and waits until the cancel has
// gone through, so no request is left pending between calls and the buffer is
// free again when read() returns. write() is an overlapped WriteFile on the
// same handle, waited on like a plain blocking write but for at most
// kWriteTimeoutMs: a device that does not take the report by then (one that
// stopped reading its output endpoint) gets the request cancelled, and the
// write fails once the cancel has gone through. The two use separate
// OVERLAPPED records and events, and each cancel names its own request only,
// so a write may run on one thread while a read is pending on another.
class WindowsHidConnection : public HidConnection {
public:
    // Takes over a handle opened with FILE_FLAG_OVERLAPPED (and read and write
    // access). Null, with the handle closed, when the events cannot be made.
    static std::unique_ptr<WindowsHidConnection> adopt(HANDLE handle);
    ~WindowsHidConnection() override;

    WindowsHidConnection(const WindowsHidConnection&) = delete;
    WindowsHidConnection& operator=(const WindowsHidConnection&) = delete;

    // Bytes read (report ID first, as Windows delivers it), 0 when the time
    // ran out, -1 on an error (a device unplugged, a buffer shorter than the
    // device's input reports).
    int read(uint8_t* buffer, size_t size, int timeoutMs) override;
    // Written when the whole report was written within kWriteTimeoutMs (a
    // report that completes while its cancel is under way also counts);
    // NotTaken when the time ran out and the cancel went through, so the
    // report was not sent and none is left pending; Failed on any other
    // error. Returns within about kWriteTimeoutMs plus the time the cancel
    // takes.
    WriteResult write(const uint8_t* report, size_t size) override;

    // How long write() waits for the device to take a report.
    static constexpr DWORD kWriteTimeoutMs = kHidWriteTimeoutMs;

private:
    WindowsHidConnection(HANDLE handle, HANDLE readEvent, HANDLE writeEvent);

    HANDLE handle_;
    HANDLE readEvent_;
    HANDLE writeEvent_;
    std::mutex writeMutex_; // one write at a time on the write event
};

// The text of a REG_SZ property as SetupDiGetDeviceRegistryPropertyA hands it
// over: size bytes, normally ending in a NUL, which may be missing.
std::string RegistryStringText(const BYTE* data, DWORD size);

// What a WM_DEVICECHANGE message tells the bus.
struct DeviceNotice {
    // The set of devices may have changed: the controller should look.
    bool devicesChanged = false;
    // The path of a device interface that was removed, if the notice names
    // one (DBT_DEVICEREMOVECOMPLETE for a device interface).
    std::string removedInterface;
};

// Reads a WM_DEVICECHANGE message sent to a Unicode window: DBT_DEVNODES_CHANGED,
// DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE tell of a change; every other
// event (query remove, configuration changes...) does not.
DeviceNotice ReadDeviceNotice(WPARAM event, LPARAM data);
