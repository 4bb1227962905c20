/*
 * Creates a virtual HID device through a vcard::UhidLink and follows what the kernel does with it.
 * The constructor opens the link, creates the device and starts a thread running readEvents(),
 * which turns kernel events into state guarded by mutex_ and signals changed_. The wait functions
 * and getters read that state from the test's thread. The hidraw node is not announced by an
 * event, so waitHidrawNode() polls for it by uniq.
 */
#include "uhid_device.h"

#include "card/ids.h"
#include "card/report_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

std::atomic<int> uniqCounter{0};

vcard::UhidLink openUhid()
{
    std::string error;
    auto link = vcard::UhidLink::open(error);
    if (!link) throw std::runtime_error(error);
    return std::move(*link);
}

} // namespace

std::vector<uint8_t> CardReportDescriptor()
{
    return {card::kCardReportDescriptor.begin(), card::kCardReportDescriptor.end()};
}

std::vector<uint8_t> OtherReportDescriptor()
{
    const auto descriptor = card::vendorReportDescriptor(4, 2);
    return {descriptor.begin(), descriptor.end()};
}

UhidConfig CardConfig(uint16_t productId, std::string name)
{
    UhidConfig config;
    config.name = std::move(name);
    config.productId = productId;
    config.descriptor = CardReportDescriptor();
    return config;
}

UhidConfig OtherDeviceConfig(std::string name)
{
    UhidConfig config;
    config.name = std::move(name);
    config.productId = 0x34;
    config.descriptor = OtherReportDescriptor();
    return config;
}

std::string FindHidrawByUniq(const std::string& uniq)
{
    const auto node = vcard::findHidrawByUniq(uniq);
    return node ? node->path : std::string();
}

UhidDevice::UhidDevice(UhidConfig config) : config_(std::move(config)), link_(openUhid())
{
    // The process ID separates test processes running at the same time, the counter separates
    // devices within one process: the first unnamed device of process 812 becomes rig-812-1.
    if (config_.uniq.empty())
        config_.uniq = "rig-" + std::to_string(getpid()) + "-" + std::to_string(++uniqCounter);
    if (config_.descriptor.empty()) config_.descriptor = CardReportDescriptor();

    // readEvents() polls without a time-out, so a byte in this pipe is what lets the destructor
    // wake it.
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    vcard::UhidDeviceConfig device;
    device.name = config_.name;
    device.phys = "rig";
    device.uniq = config_.uniq;
    device.vendorId = config_.vendorId;
    device.productId = config_.productId;
    device.version = config_.version;
    device.descriptor = config_.descriptor;
    if (!link_.create(device)) {
        // Saved first because close() may overwrite errno. The destructor does not run when a
        // constructor throws, so the pipe is closed by hand here.
        const int cause = errno;
        close(stopPipe_[0]);
        close(stopPipe_[1]);
        throw std::runtime_error(std::string("UHID_CREATE2 failed: ") + std::strerror(cause));
    }
    createdAt_ = std::chrono::steady_clock::now();
    // Started last: the thread uses the link and the pipe at once, and a throw with the thread
    // running would end the process.
    reader_ = std::thread([this] { readEvents(); });
}

UhidDevice::~UhidDevice()
{
    // Order matters: the reader must have been joined before the pipe ends it polls are closed.
    destroy();
    char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    if (reader_.joinable()) reader_.join();
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

void UhidDevice::destroy()
{
    {
        // The lock covers only the flag, so the reader can still take mutex_ while the link is
        // being destroyed.
        std::lock_guard lock(mutex_);
        if (destroyed_) return;
        destroyed_ = true;
    }
    link_.destroy();
}

bool UhidDevice::sendInput(const std::vector<uint8_t>& data)
{
    return link_.sendInput(data);
}

void UhidDevice::readEvents()
{
    for (;;) {
        pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins over events that are still queued; those are not read.
        if (fds[1].revents) return;
        // Pending events are read even if an error flag is set too; the error ends the loop once
        // no input is left.
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            continue;
        }
        auto event = link_.readEvent();
        using Kind = vcard::UhidEvent::Kind;
        std::lock_guard lock(mutex_);
        switch (event.kind) {
        // Continues the outer loop, which skips the notification because no state changed.
        case Kind::None: continue;
        case Kind::Started: started_ = true; break;
        case Kind::Stopped: started_ = false; break;
        case Kind::Opened:
            // opens_ is the current number of opens and falls again, timesOpened_ only grows:
            // open, close, open leaves 1 and 2.
            ++opens_;
            ++timesOpened_;
            break;
        case Kind::Closed: --opens_; break;
        case Kind::Output: outputs_.push_back(std::move(event.output)); break;
        }
        changed_.notify_all();
    }
}
bool UhidDevice::waitStarted(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return started_; });
}

bool UhidDevice::waitOpened(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // Tests the current count, so an open that was closed again before this check does not satisfy
    // it.
    return changed_.wait_for(lock, timeout, [this] { return opens_ > 0; });
}

bool UhidDevice::isOpen() const
{
    std::lock_guard lock(mutex_);
    return opens_ > 0;
}

int UhidDevice::timesOpened() const
{
    std::lock_guard lock(mutex_);
    return timesOpened_;
}

std::vector<std::vector<uint8_t>> UhidDevice::outputs() const
{
    std::lock_guard lock(mutex_);
    return outputs_;
}

size_t UhidDevice::outputCount() const
{
    std::lock_guard lock(mutex_);
    return outputs_.size();
}

bool UhidDevice::waitOutputs(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return outputs_.size() >= count; });
}

std::string UhidDevice::waitHidrawNode(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string node = FindHidrawByUniq(config_.uniq);
        // The lookup by uniq can succeed before the node exists in /dev, hence the access() check.
        // The deadline is tested after it, so even a zero time-out gets one try.
        if (!node.empty() && access(node.c_str(), F_OK) == 0) return node;
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
