#include "hid/linux/linux_hid_bus.h"

#include <fcntl.h>
#include <hidapi.h>
#include <libudev.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>

#include "hid/linux/hidraw_node.h"
#include "hid/linux/hidraw_reader.h"
#include "hid/linux/report_descriptor.h"
#include "support/bounded_call.h"

namespace {

// The kernel keeps report descriptors to 4096 bytes; one byte more tells a
// longer file from one of exactly that size.
constexpr size_t kMaxDescriptorRead = 4097;

// udev's daemon leaves this socket while it runs. Without it a monitor of
// the "udev" kind receives nothing (libudev disables it), so a "kernel"
// monitor of raw uevents is used instead.
constexpr const char* kUdevControl = "/run/udev/control";

struct UdevDeviceDeleter {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceDeleter>;

// What sysfs tells of one hidraw node.
struct NodeFacts {
    std::string nodeId;
    unsigned minor = 0;
    std::optional<std::vector<uint8_t>> descriptor; // none when unreadable
};

std::optional<std::vector<uint8_t>> readDescriptor(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> data(kMaxDescriptorRead);
    size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(filled);
    return data;
}

// Reads the facts of the hidraw node at devnode (/dev/hidrawN) from sysfs.
// Nothing when the node or its HID device cannot be found (it went away).
std::optional<NodeFacts> readNodeFacts(udev* context, const std::string& devnode)
{
    const auto number = hidrawNumber(devnode);
    if (!context || !number) return std::nullopt;
    const std::string sysname = "hidraw" + std::to_string(*number);
    UdevDevicePtr raw(udev_device_new_from_subsystem_sysname(context, "hidraw", sysname.c_str()));
    if (!raw) return std::nullopt;
    const char* node = udev_device_get_devnode(raw.get());
    if (!node || devnode != node) return std::nullopt;
    // The parent belongs to raw and goes with it.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw.get(), "hid", nullptr);
    if (!hid) return std::nullopt;
    const char* hidName = udev_device_get_sysname(hid);
    const char* hidPath = udev_device_get_syspath(hid);
    if (!hidName || !hidPath) return std::nullopt;

    NodeFacts facts;
    facts.nodeId = makeNodeId(devnode, hidName);
    if (facts.nodeId.empty()) return std::nullopt;
    const dev_t devnum = udev_device_get_devnum(raw.get());
    facts.minor = devnum != 0 ? minor(devnum) : *number;
    // The HID device's own file, so the descriptor is that of this very
    // instance even if the hidraw node has meanwhile been given to another.
    facts.descriptor = readDescriptor(std::string(hidPath) + "/report_descriptor");
    return facts;
}

// hidapi keeps a per-handle error text that hid_read_timeout and hid_write
// both replace without a lock, so one handle must not be used by two threads
// at once. The read thread therefore reads through one handle while writes go
// through another, opened on the same node.
//
// A hidraw write cannot be cancelled: on USB it waits until the card takes
// the report or usbhid gives up after 5 s. So each write runs on the
// connection's write thread, and the main thread waits for it at most
// kHidWriteTimeoutMs. A write still in the kernel then keeps the report and
// the handles alive on that thread, and later writes fail at once until it
// returns (BoundedCall refuses them), so nothing queues behind it.
//
// Both handles are closed by whoever lets go of them last: the write thread
// when a write is still in the kernel, so the main thread never closes a node
// whose write has not returned.
class LinuxHidConnection : public HidConnection {
public:
    LinuxHidConnection(hid_device* reader, hid_device* writer, bool usesReportIds)
        : reader_(reader, &hid_close), writer_(writer, &hid_close), usesReportIds_(usesReportIds)
    {
    }

    int read(uint8_t* buffer, size_t size, int timeoutMs) override
    {
        return readReportIdFirst(buffer, size, usesReportIds_, [this, timeoutMs](uint8_t* data, size_t length) {
            return hid_read_timeout(reader_.get(), data, length, timeoutMs);
        });
    }

    // hidapi gives no descriptor to read without a poll: a read of time-out
    // 0 is a poll that does not wait, and the read where something waits.
    int readWatchingQueue(uint8_t* buffer, size_t size, int timeoutMs, bool& droppedBefore) override
    {
        return readReportIdFirst(buffer, size, usesReportIds_, [&](uint8_t* data, size_t length) {
            return ::readWatchingQueue(queue_, timeoutMs, droppedBefore, [&](int waitMs) {
                return hid_read_timeout(reader_.get(), data, length, waitMs);
            });
        });
    }

    WriteResult write(const uint8_t* report, size_t size) override
    {
        if (size == 0) return WriteResult::Failed;
        auto write = [reader = reader_, writer = writer_, data = std::vector<uint8_t>(report, report + size)] {
            return hid_write(writer.get(), data.data(), data.size()) == static_cast<int>(data.size());
        };
        switch (writes_.run(std::move(write), std::chrono::milliseconds(kHidWriteTimeoutMs))) {
        case BoundedCall::Outcome::Succeeded:
            return WriteResult::Written;
        case BoundedCall::Outcome::Failed:
            return WriteResult::Failed;
        case BoundedCall::Outcome::TimedOut:
        case BoundedCall::Outcome::Busy:
            break;
        }
        return WriteResult::NotTaken;
    }

private:
    // Shared with a write still in the kernel.
    const std::shared_ptr<hid_device> reader_;
    const std::shared_ptr<hid_device> writer_;
    const bool usesReportIds_;
    HidrawQueueWatch queue_;
    BoundedCall writes_; // destroyed first: it lets go of a write in the kernel
};

} // namespace

LinuxHidBus::LinuxHidBus()
{
    hidReady_ = hid_init() == 0;
    udev_ = udev_new();
}

LinuxHidBus::~LinuxHidBus()
{
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    if (hidReady_) hid_exit();
}

std::vector<HidDeviceInfo> LinuxHidBus::listDevices()
{
    std::vector<HidDeviceInfo> list;
    if (!hidReady_ || !udev_) return list;

    // Vendor ID 0 is hidapi's wildcard, so everything is listed and the
    // vendor is left for the caller to check.
    hid_device_info* all = hid_enumerate(0, 0);
    std::set<std::string> seen;
    for (const hid_device_info* entry = all; entry; entry = entry->next) {
        // hidapi gives one entry per top-level collection; a node is one
        // device here.
        if (!entry->path || !seen.insert(entry->path).second) continue;
        const auto facts = readNodeFacts(udev_, entry->path);
        if (!facts) continue;

        HidDeviceInfo info;
        info.nodeId = facts->nodeId;
        info.path = entry->path;
        info.vendorId = entry->vendor_id;
        info.productId = entry->product_id;
        info.versionNumber = entry->release_number;
        info.driverKey = driverKeyForMinor(facts->minor);
        if (facts->descriptor) {
            const auto summary = summarizeReportDescriptor(*facts->descriptor);
            info.inputReportByteLength = summary.inputReportByteLength;
            info.outputReportByteLength = summary.outputReportByteLength;
        }
        list.push_back(std::move(info));
    }
    hid_free_enumeration(all);
    return list;
}

std::unique_ptr<HidConnection> LinuxHidBus::open(const HidDeviceInfo& device)
{
    if (!hidReady_ || device.path.empty()) return nullptr;

    hid_device* reader = hid_open_path(device.path.c_str());
    if (!reader) return nullptr;
    hid_device* writer = hid_open_path(device.path.c_str());
    if (!writer) {
        hid_close(reader);
        return nullptr;
    }
    // Checked after opening: if the node now belongs to another device (the
    // listed one was unplugged and a new one got its node), what was opened
    // is not the listed device.
    const auto facts = readNodeFacts(udev_, device.path);
    if (!facts || facts->nodeId != device.nodeId) {
        hid_close(reader);
        hid_close(writer);
        return nullptr;
    }
    const bool usesReportIds = facts->descriptor && summarizeReportDescriptor(*facts->descriptor).usesReportIds;
    return std::make_unique<LinuxHidConnection>(reader, writer, usesReportIds);
}

std::unique_ptr<HidConnection> LinuxHidBus::openForReading(const HidDeviceInfo& device)
{
    if (device.path.empty()) return nullptr;
    const int fd = HidrawReader::openNode(device.path);
    if (fd < 0) return nullptr;
    // As in open(): what was opened must still be the listed device.
    const auto facts = readNodeFacts(udev_, device.path);
    if (!facts || facts->nodeId != device.nodeId) {
        ::close(fd);
        return nullptr;
    }
    const bool usesReportIds = facts->descriptor && summarizeReportDescriptor(*facts->descriptor).usesReportIds;
    return std::make_unique<HidrawReader>(fd, usesReportIds);
}

bool LinuxHidBus::mayOpen(const HidDeviceInfo& device)
{
    return !device.path.empty() && ::faccessat(AT_FDCWD, device.path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

void LinuxHidBus::watchDeviceChanges(MainThread& mainThread, std::function<void()> devicesChanged)
{
    if (!udev_ || monitor_) return;
    const bool udevRuns = ::access(kUdevControl, F_OK) == 0;
    for (const char* kind : udevRuns ? std::vector<const char*>{"udev", "kernel"} : std::vector<const char*>{"kernel"}) {
        udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, kind);
        if (!monitor) continue;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
            udev_monitor_unref(monitor);
            continue;
        }
        monitor_ = monitor;
        monitorKind_ = kind;
        break;
    }
    if (!monitor_) return;

    devicesChanged_ = std::move(devicesChanged);
    mainThread.watchReadable(udev_monitor_get_fd(monitor_), [this] { drainMonitor(); });
}

void LinuxHidBus::drainMonitor()
{
    // The monitor's socket does not block: take every notice waiting, so the
    // descriptor is no longer readable, and run one device change for them
    // all (a change lists every device afresh, so one is enough).
    bool changed = false;
    for (;;) {
        errno = 0;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) {
            // EAGAIN: nothing more. Anything else (notices lost because the
            // socket's buffer overflowed, for one) may hide a change.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != 0) changed = true;
            break;
        }
        udev_device_unref(device);
        changed = true;
    }
    if (changed && devicesChanged_) devicesChanged_();
}
