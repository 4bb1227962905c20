#include "hid/windows/windows_hid_bus.h"

#include "hid/windows/win32_hid.h"

#include <dbt.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Closes a handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle()
    {
        if (valid()) CloseHandle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Frees a SetupAPI device information set when it goes out of scope.
class ScopedDeviceInfoSet {
public:
    explicit ScopedDeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~ScopedDeviceInfoSet()
    {
        if (valid()) SetupDiDestroyDeviceInfoList(set_);
    }
    ScopedDeviceInfoSet(const ScopedDeviceInfoSet&) = delete;
    ScopedDeviceInfoSet& operator=(const ScopedDeviceInfoSet&) = delete;
    bool valid() const { return set_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

GUID hidInterfaceClass()
{
    GUID guid;
    HidD_GetHidGuid(&guid);
    return guid;
}

// The path of a device interface, and the device it belongs to.
bool interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, std::string& path, SP_DEVINFO_DATA& device)
{
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
    // Storage of the record's own alignment, at least `required` bytes long.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    device = {};
    device.cbSize = sizeof(device);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, &device)) return false;
    path = detail->DevicePath;
    return !path.empty();
}

// The device's Plug and Play driver key; empty when it cannot be read.
std::string driverKey(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    std::vector<BYTE> buffer(512);
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD type = 0;
        DWORD required = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, &type, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), &required))
            return RegistryStringText(buffer.data(), std::min<DWORD>(required, static_cast<DWORD>(buffer.size())));
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= buffer.size()) break;
        buffer.resize(required);
    }
    return {};
}

// Attributes and report lengths, read through a handle without access rights
// (which even a device held exclusively by its driver grants). False when the
// device cannot be opened or its attributes cannot be read; the lengths stay
// 0 when the capabilities cannot be read.
bool readHidProperties(const std::string& path, HidDeviceInfo& info)
{
    ScopedHandle handle(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    if (!handle.valid()) return false;

    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(handle.get(), &attributes)) return false;
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    info.versionNumber = attributes.VersionNumber;

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(handle.get(), &preparsed)) {
        HIDP_CAPS caps{};
        if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
            info.inputReportByteLength = caps.InputReportByteLength;
            info.outputReportByteLength = caps.OutputReportByteLength;
        }
        HidD_FreePreparsedData(preparsed);
    }
    return true;
}

} // namespace

// The thread that receives the device-change notices: a message loop for a
// message-only window registered for the arrival and removal of HID
// interfaces. Message-only windows get no broadcasts, so DBT_DEVNODES_CHANGED
// seldom reaches it; the registered notices carry the changes of HID devices.
class WindowsHidBus::NoticeThread {
public:
    NoticeThread(InterfaceIdentities& identities, MainThread& mainThread, std::function<void()> devicesChanged)
        : identities_(identities), mainThread_(mainThread), devicesChanged_(std::move(devicesChanged))
    {
        std::promise<HWND> ready;
        std::future<HWND> window = ready.get_future();
        // The thread owns the promise: setting it must not race with its end.
        thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
        window_ = window.get();
    }

    ~NoticeThread()
    {
        // WM_CLOSE destroys the window from its own thread, which ends the
        // loop. Without a window the thread has ended already.
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (thread_.joinable()) thread_.join();
    }

    NoticeThread(const NoticeThread&) = delete;
    NoticeThread& operator=(const NoticeThread&) = delete;

    HWND window() const { return window_; }

private:
    static constexpr const wchar_t* kWindowClass = L"QuendrixHidDeviceNotices";

    static bool registerWindowClass()
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &NoticeThread::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }

    void run(std::promise<HWND>& ready)
    {
        HWND window = nullptr;
        if (registerWindowClass())
            window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (!window) {
            ready.set_value(nullptr);
            return;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = hidInterfaceClass();
        HDEVNOTIFY registration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);

        ready.set_value(window);

        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (registration) UnregisterDeviceNotification(registration);
        if (IsWindow(window)) DestroyWindow(window);
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_DEVICECHANGE: {
            auto* self = reinterpret_cast<NoticeThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) self->deviceChanged(wParam, lParam);
            return TRUE;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    void deviceChanged(WPARAM event, LPARAM data)
    {
        const DeviceNotice notice = ReadDeviceNotice(event, data);
        // The removal is recorded before the main thread hears of the change,
        // so the listing it makes already gives a device at that path a new
        // identity.
        if (!notice.removedInterface.empty()) identities_.noticeRemoval(notice.removedInterface);
        // A burst of notices (a hub with several devices, a device that
        // comes with several interfaces) makes one listing: a change is
        // posted only when none is waiting for the main thread. The flag is
        // cleared before the listing starts, so a notice that comes during
        // the listing makes another.
        if (notice.devicesChanged && !changePending_->exchange(true))
            mainThread_.post([pending = changePending_, devicesChanged = devicesChanged_] {
                pending->store(false);
                devicesChanged();
            });
    }

    InterfaceIdentities& identities_;
    MainThread& mainThread_;
    const std::function<void()> devicesChanged_;
    // A change is posted and has not yet started to run. Shared with the
    // posted task, which may run after this thread has gone.
    const std::shared_ptr<std::atomic<bool>> changePending_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
    HWND window_ = nullptr;
};

WindowsHidBus::WindowsHidBus() = default;

WindowsHidBus::~WindowsHidBus() = default;

std::vector<HidDeviceInfo> WindowsHidBus::listDevices()
{
    std::vector<HidDeviceInfo> list;
    GUID hidClass = hidInterfaceClass();
    ScopedDeviceInfoSet set(SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return list;

    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof(iface);
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidClass, index, &iface)) break;

        HidDeviceInfo info;
        SP_DEVINFO_DATA device{};
        if (!interfacePath(set.get(), iface, info.path, device)) continue;
        if (!readHidProperties(info.path, info)) continue;
        info.driverKey = driverKey(set.get(), device);
        info.nodeId = identities_.nodeIdOf(info.path);
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<HidConnection> WindowsHidBus::open(const HidDeviceInfo& device)
{
    HANDLE handle = CreateFileA(device.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return WindowsHidConnection::adopt(handle);
}

void WindowsHidBus::watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged)
{
    notices_.reset();
    notices_ = std::make_unique<NoticeThread>(identities_, mainThread, std::move(devicesChanged));
}

void* WindowsHidBus::noticeWindow() const
{
    return notices_ ? notices_->window() : nullptr;
}
