#include "hid/windows/win32_hid.h"

#include <dbt.h>

#include <limits>

std::unique_ptr<WindowsHidConnection> WindowsHidConnection::adopt(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    // Manual-reset events: ReadFile and WriteFile clear them as they start.
    HANDLE readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!readEvent || !writeEvent) {
        if (readEvent) CloseHandle(readEvent);
        if (writeEvent) CloseHandle(writeEvent);
        CloseHandle(handle);
        return nullptr;
    }
    return std::unique_ptr<WindowsHidConnection>(new WindowsHidConnection(handle, readEvent, writeEvent));
}

WindowsHidConnection::WindowsHidConnection(HANDLE handle, HANDLE readEvent, HANDLE writeEvent)
    : handle_(handle), readEvent_(readEvent), writeEvent_(writeEvent)
{
}

WindowsHidConnection::~WindowsHidConnection()
{
    // No request outlives the call that started it, so nothing is pending.
    CloseHandle(handle_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
}

int WindowsHidConnection::read(uint8_t* buffer, size_t size, int timeoutMs)
{
    if (size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return -1;

    OVERLAPPED request{};
    request.hEvent = readEvent_;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), nullptr, &request)) {
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        const DWORD waited = WaitForSingleObject(readEvent_, timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0);
        if (waited != WAIT_OBJECT_0) {
            // Cancel this request only (a write may be under way on the same
            // handle), then wait for it to finish: the buffer and the
            // OVERLAPPED record must not be in use when this returns. A
            // report that came in just as the time ran out is kept.
            CancelIoEx(handle_, &request);
            DWORD got = 0;
            if (GetOverlappedResult(handle_, &request, &got, TRUE)) return static_cast<int>(got);
            return waited == WAIT_TIMEOUT && GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
        }
    }
    DWORD got = 0;
    if (!GetOverlappedResult(handle_, &request, &got, FALSE)) return -1;
    return static_cast<int>(got);
}

WriteResult WindowsHidConnection::write(const uint8_t* report, size_t size)
{
    if (size == 0 || size > std::numeric_limits<DWORD>::max()) return WriteResult::Failed;
    std::lock_guard lock(writeMutex_);
    OVERLAPPED request{};
    request.hEvent = writeEvent_;
    bool cancelled = false;
    if (!WriteFile(handle_, report, static_cast<DWORD>(size), nullptr, &request)) {
        if (GetLastError() != ERROR_IO_PENDING) return WriteResult::Failed;
        if (WaitForSingleObject(writeEvent_, kWriteTimeoutMs) != WAIT_OBJECT_0) {
            // The device has not taken the report in time. Cancel this
            // request only (a read may be pending on the same handle) and wait
            // until it has ended: the report and the OVERLAPPED record must be
            // free when this returns. A report that went out just as the time
            // ran out counts as written.
            CancelIoEx(handle_, &request);
            cancelled = true;
        }
    }
    DWORD written = 0;
    if (!GetOverlappedResult(handle_, &request, &written, TRUE))
        return cancelled && GetLastError() == ERROR_OPERATION_ABORTED ? WriteResult::NotTaken : WriteResult::Failed;
    return written == size ? WriteResult::Written : WriteResult::Failed;
}

std::string RegistryStringText(const BYTE* data, DWORD size)
{
    if (!data) return {};
    const char* text = reinterpret_cast<const char*>(data);
    DWORD length = 0;
    while (length < size && text[length] != '\0') ++length;
    return std::string(text, length);
}

DeviceNotice ReadDeviceNotice(WPARAM event, LPARAM data)
{
    DeviceNotice notice;
    switch (event) {
    case DBT_DEVNODES_CHANGED:
    case DBT_DEVICEARRIVAL:
        notice.devicesChanged = true;
        break;
    case DBT_DEVICEREMOVECOMPLETE: {
        notice.devicesChanged = true;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) break;
        if (header->dbch_size <= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) break;
        const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        // The name ends at its NUL or at the end of the record, whichever
        // comes first. Interface paths are plain ASCII.
        const size_t room =
            (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
        for (size_t i = 0; i < room && iface->dbcc_name[i] != L'\0'; ++i) {
            const wchar_t c = iface->dbcc_name[i];
            notice.removedInterface.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
        break;
    }
    default:
        break;
    }
    return notice;
}
