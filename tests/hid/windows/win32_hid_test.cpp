/*
 * These tests exercise overlapped HID reads and writes, the extraction of text from registry data
 * and the decoding of device change messages, all without hardware. For reads and writes a named
 * pipe plays the device: a test checks that the pipe is ready, hands its client end to a
 * connection, then sends, receives or unplugs at the server end while the connection works at the
 * other. The remaining tests call plain functions on hand-built buffers and records, some
 * deliberately lacking a terminator, so that reading past the stated size shows in the result.
 */
#include <gtest/gtest.h>

#include "hid/windows/win32_hid.h"

#include <dbt.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Whole milliseconds, cut off and not rounded: 99.9 ms counts as 99. The steady clock keeps the
// measured time right even if the system time is set meanwhile.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A message-mode named pipe stands in for a HID device: like a device, it
// hands over one whole message per ReadFile, and a read on it stays pending
// until something arrives. The connection gets the client end, opened
// overlapped as the bus opens devices; the test plays the device at the
// server end, with plain blocking calls.
class PipeDevice {
public:
    // bufferSize: what the pipe holds of the reports written to the device
    // before a write has to wait for the device to read.
    explicit PipeDevice(DWORD bufferSize = 4096)
    {
        static std::atomic<int> serial{0};
        // The process ID keeps test programs running side by side apart, and the counter does the
        // same for the pipes within one process.
        const std::wstring name = L"\\\\.\\pipe\\quendrix-hid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial++);
        // The buffer sizes are seen from the server: 4096 bytes go out to the connection,
        // bufferSize come in from it. A small bufferSize therefore holds back only the
        // connection's writes, not the input reports.
        server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   1, 4096, bufferSize, 0, nullptr);
        if (server_ == INVALID_HANDLE_VALUE) return;
        client_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
        if (client_ == INVALID_HANDLE_VALUE) return;
        // A client end starts out in byte mode, whatever the pipe's type. Without this switch two
        // reports sent in a row could come back from a single read.
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(client_, &mode, nullptr, nullptr);
        // The client opened the pipe before this call, so the usual outcome is a failure with
        // ERROR_PIPE_CONNECTED, which means that the two ends are joined.
        if (!ConnectNamedPipe(server_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        ready_ = true;
    }

    ~PipeDevice()
    {
        // Handles given away by connect() or closed by unplug() have been set to
        // INVALID_HANDLE_VALUE, so nothing is closed twice here.
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    }

    bool ready() const { return ready_; }

    // The connection takes over the client end.
    std::unique_ptr<WindowsHidConnection> connect()
    {
        // Ownership moves with the handle: the member is cleared so that the destructor leaves the
        // client end to the connection. A second call would pass INVALID_HANDLE_VALUE, for which
        // adopt() gives no connection.
        HANDLE client = client_;
        client_ = INVALID_HANDLE_VALUE;
        return WindowsHidConnection::adopt(client);
    }

    // The device sends an input report.
    bool send(const std::vector<uint8_t>& report)
    {
        DWORD written = 0;
        return WriteFile(server_, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
               written == report.size();
    }

    // The next output report that reached the device.
    std::vector<uint8_t> receive()
    {
        // The read blocks until a message is there, so call this only when a report is known to be
        // on its way. A failed read gives an empty vector, which cannot equal any of the reports
        // the tests expect.
        std::vector<uint8_t> buffer(4096);
        DWORD got = 0;
        if (!ReadFile(server_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return {};
        buffer.resize(got);
        return buffer;
    }

    // The device goes away.
    void unplug()
    {
        // Closing the server end breaks the pipe, and reads and writes at the client end then
        // fail, much as they do on a device that was pulled out.
        CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
    // Becomes true only after every step of the constructor has succeeded; tests check it before
    // using the pipe.
    bool ready_ = false;
};

const std::vector<uint8_t> kInputReport = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x06};

} // namespace

TEST(WindowsHidConnection, ReadsAReportThatIsWaiting)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    ASSERT_TRUE(device.send(kInputReport));
    std::vector<uint8_t> buffer(kInputReport.size());
    ASSERT_EQ(connection->read(buffer.data(), buffer.size(), 100), static_cast<int>(kInputReport.size()));
    EXPECT_EQ(buffer, kInputReport);
}

TEST(WindowsHidConnection, ReadReturnsZeroWhenTheTimeRunsOutAndLosesNoLaterReport)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    std::vector<uint8_t> buffer(kInputReport.size());
    const auto start = Clock::now();
    EXPECT_EQ(connection->read(buffer.data(), buffer.size(), 100), 0);
    const long long took = msSince(start);
    // The lower bound sits under the 100 ms asked for, to allow for a wait that ends slightly
    // early by this clock.
    EXPECT_GE(took, 80);
    EXPECT_LT(took, 1000);

    // The cancelled read must be gone for good: the next report goes to the
    // next read, whole.
    ASSERT_TRUE(device.send(kInputReport));
    // Clears the buffer so that bytes left in it by the first read cannot make the comparison
    // below succeed.
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(connection->read(buffer.data(), buffer.size(), 1000), static_cast<int>(kInputReport.size()));
    EXPECT_EQ(buffer, kInputReport);
}

TEST(WindowsHidConnection, ReadEndsAsSoonAsAReportArrives)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        device.send(kInputReport);
    });
    // Larger than the report on purpose: the result must be the 11 bytes that arrived, not the 64
    // that would fit, and only those 11 are compared.
    std::vector<uint8_t> buffer(64);
    const auto start = Clock::now();
    const int n = connection->read(buffer.data(), buffer.size(), 5000);
    const long long took = msSince(start);
    // Joined before the first ASSERT, which returns from the test when it fails; destroying a
    // thread that is still joinable would end the whole program.
    sender.join();

    ASSERT_EQ(n, static_cast<int>(kInputReport.size()));
    EXPECT_TRUE(std::equal(kInputReport.begin(), kInputReport.end(), buffer.begin()));
    EXPECT_LT(took, 2500) << "the read waited for its time-out instead of ending with the report";
}

TEST(WindowsHidConnection, ReadFailsOnceTheDeviceIsGone)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    device.unplug();
    std::vector<uint8_t> buffer(64);
    const auto start = Clock::now();
    // A lost device gives -1, distinct from the 0 of a read that merely timed out, so a caller can
    // tell when to stop reading.
    EXPECT_EQ(connection->read(buffer.data(), buffer.size(), 1000), -1);
    EXPECT_LT(msSince(start), 900) << "an error must not wait out the time-out";
}

TEST(WindowsHidConnection, ReadOfNothingIsAnError)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);
    // The pointer is valid, so the size of zero alone has to cause the error.
    uint8_t byte = 0;
    EXPECT_EQ(connection->read(&byte, 0, 100), -1);
}

TEST(WindowsHidConnection, WriteDeliversTheWholeReport)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    // The zeros at both ends count: the comparison covers the length too, so a report trimmed or
    // stripped of its first byte would fail.
    const std::vector<uint8_t> report = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(connection->write(report.data(), report.size()), WriteResult::Written);
    EXPECT_EQ(device.receive(), report);
}

TEST(WindowsHidConnection, WriteCompletesWhileAReadIsPendingOnAnotherThread)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    // -2 stands for "has not returned yet". The tests here expect -1 for an error, 0 for a
    // time-out and otherwise a byte count, so it cannot be confused with those.
    std::atomic<int> readResult{-2};
    std::vector<uint8_t> readBuffer(64);
    std::thread reader([&] { readResult = connection->read(readBuffer.data(), readBuffer.size(), 10000); });
    std::this_thread::sleep_for(200ms); // the read is pending by now

    const std::vector<uint8_t> report = {0x00, 0x01, 0x02, 0x03};
    const auto start = Clock::now();
    const WriteResult written = connection->write(report.data(), report.size());
    const long long took = msSince(start);
    EXPECT_EQ(written, WriteResult::Written);
    EXPECT_LT(took, 2000) << "the write waited for the pending read";
    EXPECT_EQ(readResult.load(), -2) << "the write ended the pending read";
    EXPECT_EQ(device.receive(), report);

    // The read is still the one that gets the next input report.
    ASSERT_TRUE(device.send(kInputReport));
    reader.join();
    ASSERT_EQ(readResult.load(), static_cast<int>(kInputReport.size()));
    EXPECT_TRUE(std::equal(kInputReport.begin(), kInputReport.end(), readBuffer.begin()));
}

TEST(WindowsHidConnection, ReadsTimingOutOverAndOverLeaveWritesAlone)
{
    // What the read thread does while the main thread sends: reads of 100 ms
    // that time out and are cancelled, one after the other.
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(64);
        // Reads last 20 ms and writes follow each other after pauses of 7 ms, so over at least 20
        // * 7 = 140 ms the writes fall at varying points of a read, its cancellation included. No
        // input is ever sent, which makes 0 the expected result throughout.
        while (!stop)
            if (connection->read(buffer.data(), buffer.size(), 20) < 0) ++errors;
    });
    for (uint8_t i = 0; i < 20; ++i) {
        // Each round has its own bytes, so a lost, repeated or mixed-up report is noticed: i = 3
        // gives 00 03 FC. The cast is needed because ~i is an int.
        const std::vector<uint8_t> report = {0x00, i, static_cast<uint8_t>(~i)};
        ASSERT_EQ(connection->write(report.data(), report.size()), WriteResult::Written);
        EXPECT_EQ(device.receive(), report);
        std::this_thread::sleep_for(7ms);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(errors.load(), 0);
}

TEST(WindowsHidConnection, WriteToADeviceThatTakesNoReportFailsAfterAboutASecond)
{
    // A device that stopped reading its output endpoint: reports fill the
    // pipe, and then a write waits for the device for ever unless bounded.
    PipeDevice device(64);
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);

    const std::vector<uint8_t> report(64, 0x5A);
    int accepted = 0;
    long long took = 0;
    WriteResult result = WriteResult::Written;
    // How many reports fit is left open, since Windows treats a pipe's buffer size as a guideline.
    // The cap of 200 ends the loop if the pipe never fills, and the ASSERT below then reports it.
    while (accepted < 200) {
        const auto start = Clock::now();
        result = connection->write(report.data(), report.size());
        // Overwritten in each round, so after the break it holds the duration of the refused write
        // alone.
        took = msSince(start);
        if (result != WriteResult::Written) break;
        ++accepted;
    }
    ASSERT_EQ(result, WriteResult::NotTaken) << "every write went through (the pipe never filled), or one failed otherwise";
    EXPECT_GE(took, 900) << "the write gave up before its time";
    EXPECT_LT(took, 3000) << "the write was not bounded";

    // The cancelled report did not reach the device, and once the device
    // reads again the connection writes as before.
    for (int i = 0; i < accepted; ++i) EXPECT_EQ(device.receive(), report);
    const std::vector<uint8_t> next = {0x00, 0x42};
    const auto start = Clock::now();
    ASSERT_EQ(connection->write(next.data(), next.size()), WriteResult::Written);
    // Stays below the roughly one second a blocked write takes, so this write must have gone
    // through without waiting out the limit.
    EXPECT_LT(msSince(start), 900);
    EXPECT_EQ(device.receive(), next);
}

TEST(WindowsHidConnection, WriteFailsOnceTheDeviceIsGone)
{
    PipeDevice device;
    ASSERT_TRUE(device.ready());
    auto connection = device.connect();
    ASSERT_TRUE(connection);
    device.unplug();
    const std::vector<uint8_t> report = {0x00, 0x01};
    EXPECT_EQ(connection->write(report.data(), report.size()), WriteResult::Failed);
}

TEST(WindowsHidConnection, AdoptingNoHandleGivesNoConnection)
{
    // Win32 calls report a missing handle in both ways: CreateFile returns INVALID_HANDLE_VALUE,
    // many others null.
    EXPECT_FALSE(WindowsHidConnection::adopt(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(WindowsHidConnection::adopt(nullptr));
}

TEST(RegistryStringText, EndsAtTheNul)
{
    const char key[] = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0012";
    // sizeof counts the terminator: 43 characters and the NUL make 44 bytes.
    EXPECT_EQ(RegistryStringText(reinterpret_cast<const BYTE*>(key), sizeof(key)),
              "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0012");
}

TEST(RegistryStringText, TakesTheWholeBufferWhenTheNulIsMissing)
{
    const char key[] = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0012";
    // One byte less puts the NUL just outside the stated size, so the text has to end at byte 43
    // because of the size alone.
    EXPECT_EQ(RegistryStringText(reinterpret_cast<const BYTE*>(key), sizeof(key) - 1),
              "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0012");
}

TEST(RegistryStringText, ReadsNothingPastTheSizeGiven)
{
    const char key[] = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}\\0012";
    EXPECT_EQ(RegistryStringText(reinterpret_cast<const BYTE*>(key), 10), "{745a17a0-");
}

TEST(RegistryStringText, IgnoresWhatFollowsTheNul)
{
    const BYTE data[] = {'a', 'b', 0, 'c', 'd', 0};
    EXPECT_EQ(RegistryStringText(data, sizeof(data)), "ab");
}

TEST(RegistryStringText, EmptyForNoData)
{
    // A null pointer has to win over the size that comes with it; below, a size of zero has to win
    // over a valid pointer.
    EXPECT_EQ(RegistryStringText(nullptr, 40), "");
    const BYTE data[] = {'x'};
    EXPECT_EQ(RegistryStringText(data, 0), "");
}

namespace {

// A DEV_BROADCAST_DEVICEINTERFACE_W with a name, as Windows builds it: the
// record is as long as the name and its NUL.
std::vector<BYTE> interfaceRecord(const std::wstring& name, bool withNul = true)
{
    const size_t chars = name.size() + (withNul ? 1 : 0);
    // The name starts 28 bytes into the record and a wchar_t takes 2 on Windows, so "ab" gives 28
    // + 3 * 2 = 34 bytes with its NUL and 32 without.
    const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + chars * sizeof(wchar_t);
    // At least the full structure is allocated, even for a very short name. The 16 spare bytes
    // leave room for the marker below and for zeros behind it, so a reader that overruns the
    // record still stops inside the storage.
    std::vector<BYTE> storage(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) + 16, 0);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Copies the characters only; the NUL, where wanted, comes from the zero-filled storage.
    // dbcc_name is declared with a single element, the rest of the name lies in the bytes
    // allocated behind it.
    std::memcpy(record->dbcc_name, name.data(), name.size() * sizeof(wchar_t));
    if (!withNul) {
        // Something readable right after the record, which must not be taken.
        auto* after = reinterpret_cast<wchar_t*>(storage.data() + size);
        // Code that looks for a NUL and ignores dbcc_size would return the path with "XY" at its
        // end.
        after[0] = L'X';
        after[1] = L'Y';
    }
    return storage;
}

const std::wstring kCardPath = L"\\\\?\\HID#VID_0000&PID_0012#7&2A5B1C3&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
// The same path in narrow characters. The capitals are kept, so reading a notice must convert the
// text without changing its case.
const std::string kCardPathNarrow = "\\\\?\\HID#VID_0000&PID_0012#7&2A5B1C3&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";

} // namespace

TEST(ReadDeviceNotice, NodesChangedTellsOfAChange)
{
    // This event comes without a record, hence the 0.
    const DeviceNotice notice = ReadDeviceNotice(DBT_DEVNODES_CHANGED, 0);
    EXPECT_TRUE(notice.devicesChanged);
    EXPECT_EQ(notice.removedInterface, "");
}

TEST(ReadDeviceNotice, ArrivalTellsOfAChangeAndNamesNoRemoval)
{
    auto record = interfaceRecord(kCardPath);
    const DeviceNotice notice = ReadDeviceNotice(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(record.data()));
    EXPECT_TRUE(notice.devicesChanged);
    EXPECT_EQ(notice.removedInterface, "");
}

TEST(ReadDeviceNotice, RemovalOfAnInterfaceNamesItsPath)
{
    auto record = interfaceRecord(kCardPath);
    const DeviceNotice notice = ReadDeviceNotice(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record.data()));
    EXPECT_TRUE(notice.devicesChanged);
    EXPECT_EQ(notice.removedInterface, kCardPathNarrow);
}

TEST(ReadDeviceNotice, RemovalNameEndsWithTheRecord)
{
    auto record = interfaceRecord(kCardPath, false);
    const DeviceNotice notice = ReadDeviceNotice(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record.data()));
    EXPECT_EQ(notice.removedInterface, kCardPathNarrow);
}

TEST(ReadDeviceNotice, RemovalOfSomethingElseTellsOfAChangeOnly)
{
    // Broadcast records share only their leading fields, so the device type has to be looked at
    // before a name is read. Here the bytes after them hold a drive mask, with bit 4 standing for
    // drive E.
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << 4;
    const DeviceNotice notice = ReadDeviceNotice(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&volume));
    EXPECT_TRUE(notice.devicesChanged);
    EXPECT_EQ(notice.removedInterface, "");

    // A removal may also come with no record at all; the null pointer must not be followed, yet
    // the change still counts.
    const DeviceNotice bare = ReadDeviceNotice(DBT_DEVICEREMOVECOMPLETE, 0);
    EXPECT_TRUE(bare.devicesChanged);
    EXPECT_EQ(bare.removedInterface, "");
}

TEST(ReadDeviceNotice, OtherEventsTellOfNoChange)
{
    // The record is a complete, valid interface record, so the event code alone must decide that
    // nothing is reported. A query, for one, only asks whether a removal would be acceptable, and
    // the device is still there.
    auto record = interfaceRecord(kCardPath);
    const LPARAM data = reinterpret_cast<LPARAM>(record.data());
    for (WPARAM event : {WPARAM{DBT_DEVICEQUERYREMOVE}, WPARAM{DBT_DEVICEQUERYREMOVEFAILED},
                         WPARAM{DBT_DEVICEREMOVEPENDING}, WPARAM{DBT_CONFIGCHANGED}, WPARAM{DBT_CUSTOMEVENT}}) {
        const DeviceNotice notice = ReadDeviceNotice(event, data);
        EXPECT_FALSE(notice.devicesChanged) << "event " << event;
        EXPECT_EQ(notice.removedInterface, "") << "event " << event;
    }
}
