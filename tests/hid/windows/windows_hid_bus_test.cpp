// The Windows HID bus against the HID devices that are present: under wine,
// wine's own virtual devices (vendor 845E). How many there are, and when they
// appear on a new wine prefix, is not ours to know: the tests never count
// them, and those that need a device skip when none shows up.

#include <gtest/gtest.h>

#include "hid/windows/win32_hid.h"

#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cardlink/uusbquendrix.h"
#include "hid/hid_device_controller.h"
#include "hid/windows/windows_hid_bus.h"
#include "support/loop_main_thread.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The devices present, waiting a while for the first to appear.
std::vector<HidDeviceInfo> devicesPresent(WindowsHidBus& bus)
{
    const auto deadline = Clock::now() + 15s;
    for (;;) {
        auto devices = bus.listDevices();
        if (!devices.empty() || Clock::now() > deadline) return devices;
        std::this_thread::sleep_for(250ms);
    }
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string upperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Sends the notice thread's window a WM_DEVICECHANGE and returns once its
// window procedure has handled it.
void sendNotice(WindowsHidBus& bus, WPARAM event, const void* data = nullptr)
{
    SendMessageW(static_cast<HWND>(bus.noticeWindow()), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(data));
}

// The removal record Windows sends for a device interface.
std::vector<BYTE> removalRecord(const std::string& path)
{
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(wchar_t);
    std::vector<BYTE> storage(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    for (size_t i = 0; i < path.size(); ++i) record->dbcc_name[i] = static_cast<wchar_t>(path[i]);
    return storage;
}

} // namespace

TEST(WindowsHidBus, ListsEachDeviceUnderItsInterfacePath)
{
    WindowsHidBus bus;
    const auto devices = devicesPresent(bus);
    if (devices.empty()) GTEST_SKIP() << "no HID device present";

    std::vector<std::string> paths;
    for (const auto& device : devices) {
        SCOPED_TRACE(device.path);
        EXPECT_EQ(device.path.rfind(R"(\\?\)", 0), 0u) << "not an interface path";
        EXPECT_EQ(device.nodeId, device.path);
        paths.push_back(lowerCase(device.path));

        // The path of a HID interface spells the IDs of its device: the
        // attributes read from the device must agree with them.
        std::smatch ids;
        const std::string path = lowerCase(device.path);
        if (std::regex_search(path, ids, std::regex("vid_([0-9a-f]{4})&pid_([0-9a-f]{4})"))) {
            EXPECT_EQ(device.vendorId, std::stoul(ids[1].str(), nullptr, 16));
            EXPECT_EQ(device.productId, std::stoul(ids[2].str(), nullptr, 16));
        }
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << "an interface listed twice";

    // The controller tells devices apart by their node identity across
    // listings: listing again must give each device the same one.
    const auto again = bus.listDevices();
    for (const auto& device : devices) {
        const auto same = std::find_if(again.begin(), again.end(), [&](const HidDeviceInfo& d) { return d.path == device.path; });
        ASSERT_NE(same, again.end()) << device.path << " is gone from the second listing";
        EXPECT_EQ(same->nodeId, device.nodeId);
        EXPECT_EQ(same->vendorId, device.vendorId);
        EXPECT_EQ(same->productId, device.productId);
        EXPECT_EQ(same->driverKey, device.driverKey);
        EXPECT_EQ(same->inputReportByteLength, device.inputReportByteLength);
        EXPECT_EQ(same->outputReportByteLength, device.outputReportByteLength);
    }
}

TEST(WindowsHidBus, DriverKeyIsTheDevicesOwnKeyInItsSetupClass)
{
    WindowsHidBus bus;
    const auto devices = devicesPresent(bus);
    if (devices.empty()) GTEST_SKIP() << "no HID device present";

    const std::regex form(R"(\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}\\([0-9]{4}))");
    std::vector<std::string> keys;
    for (const auto& device : devices) {
        SCOPED_TRACE(device.path);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(device.driverKey, parts, form)) << "driver key: " << device.driverKey;
        keys.push_back(lowerCase(device.driverKey));

        // The key names the device's folder in the registry's setup classes.
        HKEY key = nullptr;
        const std::string name = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + device.driverKey;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << name;
        if (key) RegCloseKey(key);

        // So the card number is the device's instance number in its class.
        EXPECT_EQ(CardNumberOf(device.driverKey), std::stoi(parts[1].str()));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "two devices with one driver key";
}

TEST(WindowsHidBus, InputReportLengthIsTheOneTheDeviceReadsWith)
{
    WindowsHidBus bus;
    const auto devices = devicesPresent(bus);
    int tried = 0;
    for (const auto& device : devices) {
        if (device.inputReportByteLength < 2) continue;
        auto connection = bus.open(device);
        if (!connection) continue;
        ++tried;
        SCOPED_TRACE(device.path);
        std::vector<uint8_t> buffer(device.inputReportByteLength);
        EXPECT_GE(connection->read(buffer.data(), buffer.size(), 50), 0);
        // Windows refuses a read into a buffer shorter than the device's
        // input reports: a length read wrong shows here.
        EXPECT_EQ(connection->read(buffer.data(), buffer.size() - 1, 50), -1);
    }
    if (tried == 0) GTEST_SKIP() << "no HID device with input reports could be opened for reading and writing";
}

TEST(WindowsHidBus, ReadOfADeviceThatSendsNothingEndsWithItsTimeOut)
{
    WindowsHidBus bus;
    const auto devices = devicesPresent(bus);
    for (const auto& device : devices) {
        if (device.inputReportByteLength == 0) continue;
        auto connection = bus.open(device);
        if (!connection) continue;
        SCOPED_TRACE(device.path);
        std::vector<uint8_t> buffer(device.inputReportByteLength);
        const auto start = Clock::now();
        const int n = connection->read(buffer.data(), buffer.size(), 100);
        const long long took = msSince(start);
        ASSERT_GE(n, 0);
        if (n > 0) continue; // this device had something to say
        EXPECT_GE(took, 80);
        EXPECT_LT(took, 1000);
        return;
    }
    GTEST_SKIP() << "no quiet HID device could be opened for reading and writing";
}

TEST(WindowsHidBus, ADeviceHeldOpenIsOpenedAgainBesideIt)
{
    // The panel, the scope and quendrixctl each open the card for
    // themselves, all at once: each open must share the device for reading
    // and writing with those already made, and leave it shared for the next,
    // another program's included. On Windows an open without sharing makes
    // every later open fail with ERROR_SHARING_VIOLATION; wine does not
    // check share modes on its HID devices, so there this test cannot tell
    // a shared open from one that is not (it was tried: it passes either
    // way), and only shows that opens beside each other work.
    WindowsHidBus bus;
    const auto devices = devicesPresent(bus);
    int tried = 0;
    for (const auto& device : devices) {
        auto first = bus.open(device);
        if (!first) continue;
        ++tried;
        SCOPED_TRACE(device.path);
        auto second = bus.open(device);
        EXPECT_NE(second, nullptr);
        HANDLE other = CreateFileA(device.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
    if (tried == 0) GTEST_SKIP() << "no HID device could be opened for reading and writing";
}

TEST(WindowsHidBus, OpenOfAnInterfaceThatIsNotThereFails)
{
    WindowsHidBus bus;
    HidDeviceInfo info;
    info.path = R"(\\?\hid#vid_0000&pid_0012#9&99999999&9&9999#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    info.nodeId = info.path;
    EXPECT_EQ(bus.open(info), nullptr);
}

TEST(WindowsHidBus, ReadThreadStartsAndStopsThroughTheController)
{
    LoopMainThread mainThread;
    WindowsHidBus bus;
    if (devicesPresent(bus).empty()) GTEST_SKIP() << "no HID device present";
    HidDeviceController controller(bus, mainThread);

    int tag = 0;
    int reports = 0;
    const auto onData =
        HidDataEvent::fromFunction([&](HidDevice*, uint8_t, const uint8_t*, uint16_t) { ++reports; }, &tag);

    std::vector<HidDevice*> checkedOut;
    HidDevice* reading = nullptr;
    HidDevice* device = nullptr;
    while (controller.CheckOut(device)) {
        checkedOut.push_back(device);
        if (reading || device->Caps().InputReportByteLength == 0) continue;
        device->SetOnData(onData);
        if (device->HasReadThread()) reading = device;
    }
    if (!reading) {
        for (auto* d : checkedOut) controller.CheckIn(d);
        GTEST_SKIP() << "no HID device could be opened for reading and writing";
    }

    // Let the thread go through a few of its 100 ms reads, serving whatever
    // it hands over.
    mainThread.runUntil([] { return false; }, 350ms);

    // Told to stop, it ends within a read slice: its pending read is
    // cancelled, not waited out.
    const auto start = Clock::now();
    reading->SetOnData(HidDataEvent{});
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(reading->HasReadThread());

    // Started again, and stopped by check in.
    reading->SetOnData(onData);
    EXPECT_TRUE(reading->HasReadThread());
    std::this_thread::sleep_for(150ms);
    const auto checkInStart = Clock::now();
    for (auto* d : checkedOut) controller.CheckIn(d);
    EXPECT_LT(msSince(checkInStart), 1000);
    std::printf("input reports served while reading: %d\n", reports);
}

TEST(WindowsHidBus, NoticeWindowIsMessageOnlyOnAThreadOfItsOwnAndEndsWithTheBus)
{
    LoopMainThread mainThread;
    auto bus = std::make_unique<WindowsHidBus>();
    EXPECT_EQ(bus->noticeWindow(), nullptr);
    bus->watchDeviceChanges(mainThread, [] {});
    const HWND window = static_cast<HWND>(bus->noticeWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    // Its parent is the one of every message-only window.
    const HWND reference = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetAncestor(reference, GA_PARENT));
    EXPECT_NE(GetAncestor(window, GA_PARENT), GetDesktopWindow());
    DestroyWindow(reference);

    const auto start = Clock::now();
    bus.reset();
    EXPECT_LT(msSince(start), 2000);
    EXPECT_FALSE(IsWindow(window));
}

TEST(WindowsHidBus, WatchingAgainReplacesTheNoticeThread)
{
    LoopMainThread mainThread;
    WindowsHidBus bus;
    int first = 0;
    int second = 0;
    bus.watchDeviceChanges(mainThread, [&] { ++first; });
    const HWND oldWindow = static_cast<HWND>(bus.noticeWindow());
    ASSERT_NE(oldWindow, nullptr);
    bus.watchDeviceChanges(mainThread, [&] { ++second; });
    EXPECT_FALSE(IsWindow(oldWindow));
    ASSERT_NE(bus.noticeWindow(), nullptr);

    sendNotice(bus, DBT_DEVNODES_CHANGED);
    mainThread.runPending();
    EXPECT_EQ(first, 0);
    EXPECT_GE(second, 1);
}

TEST(WindowsHidBus, EachNoticeOfAChangeReachesTheMainThread)
{
    LoopMainThread mainThread;
    WindowsHidBus bus;
    // Wait for wine's own devices first, so that their arrival does not
    // mingle with the notices made up here.
    devicesPresent(bus);
    int changes = 0;
    bus.watchDeviceChanges(mainThread, [&] { ++changes; });
    ASSERT_NE(bus.noticeWindow(), nullptr);

    // SendMessage returns once the window procedure has run on the notice
    // thread, so what it posted is queued by then.
    sendNotice(bus, DBT_DEVNODES_CHANGED);
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(changes, 1);

    const auto record = removalRecord(R"(\\?\HID#VID_0000&PID_0012#7&2A5B1C3&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})");
    sendNotice(bus, DBT_DEVICEARRIVAL, record.data());
    EXPECT_EQ(mainThread.runPending(), 1);
    sendNotice(bus, DBT_DEVICEREMOVECOMPLETE, record.data());
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(changes, 3);

    sendNotice(bus, DBT_DEVICEQUERYREMOVE, record.data());
    sendNotice(bus, DBT_CONFIGCHANGED);
    EXPECT_EQ(mainThread.runPending(), 0);
    EXPECT_EQ(changes, 3);

    // A notice posted to the window goes through its message loop as well.
    PostMessageW(static_cast<HWND>(bus.noticeWindow()), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    EXPECT_TRUE(mainThread.runUntil([&] { return changes == 4; }, 5s));
}

TEST(WindowsHidBus, ABurstOfNoticesMakesOneListing)
{
    LoopMainThread mainThread;
    WindowsHidBus bus;
    devicesPresent(bus);
    int changes = 0;
    int noticesDuringListing = 0;
    bus.watchDeviceChanges(mainThread, [&] {
        ++changes;
        // A notice that comes while the main thread lists is not lost.
        if (noticesDuringListing-- > 0) sendNotice(bus, DBT_DEVNODES_CHANGED);
    });
    ASSERT_NE(bus.noticeWindow(), nullptr);

    const auto record = removalRecord(R"(\\?\HID#VID_0000&PID_0012#7&2A5B1C3&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})");
    for (int i = 0; i < 10; ++i) {
        sendNotice(bus, DBT_DEVICEREMOVECOMPLETE, record.data());
        sendNotice(bus, DBT_DEVICEARRIVAL, record.data());
        sendNotice(bus, DBT_DEVNODES_CHANGED);
    }
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(changes, 1);

    // After the listing, the next notice makes the next one.
    sendNotice(bus, DBT_DEVNODES_CHANGED);
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(changes, 2);

    // One that comes during the listing makes one more, in the next round.
    noticesDuringListing = 1;
    sendNotice(bus, DBT_DEVNODES_CHANGED);
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(mainThread.runPending(), 1);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(mainThread.runPending(), 0);
}

TEST(WindowsHidBus, DeviceRemovedAndBackBeforeTheNextListingIsANewDevice)
{
    LoopMainThread mainThread;
    WindowsHidBus bus;
    if (devicesPresent(bus).empty()) GTEST_SKIP() << "no HID device present";
    HidDeviceController controller(bus, mainThread);

    int tag = 0;
    std::vector<std::string> unplugged;
    controller.SetOnDeviceUnplug(
        HidUnplugEvent::fromFunction([&](HidDevice* device) { unplugged.push_back(device->NodeId()); }, &tag));
    int changes = 0;
    controller.SetOnDeviceChange(HidNotifyEvent::fromFunction([&](void*) { ++changes; }, &tag));
    ASSERT_FALSE(controller.Devices().empty());
    mainThread.runPending();
    changes = 0;

    std::vector<std::string> before;
    for (auto* device : controller.Devices()) before.push_back(device->NodeId());
    const std::string path = before.front(); // a fresh bus: the node identity is the path

    // Windows tells of the removal, naming the interface in capitals; by the
    // time the controller looks, the device is back at the same path.
    const auto record = removalRecord(upperCase(path));
    sendNotice(bus, DBT_DEVICEREMOVECOMPLETE, record.data());
    ASSERT_TRUE(mainThread.runUntil([&] { return changes > 0; }, 5s));

    EXPECT_EQ(unplugged, std::vector<std::string>{path});
    std::vector<std::string> after;
    for (auto* device : controller.Devices()) after.push_back(device->NodeId());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 1, before.end(), after.begin()))
        << "the other devices must stay as they were";
    const std::string renewed = after.back();
    EXPECT_NE(renewed, path);
    EXPECT_EQ(renewed.rfind(path, 0), 0u) << renewed;

    // Further listings keep the new identity.
    const auto listing = bus.listDevices();
    EXPECT_TRUE(std::any_of(listing.begin(), listing.end(), [&](const HidDeviceInfo& d) { return d.nodeId == renewed; }));
}
