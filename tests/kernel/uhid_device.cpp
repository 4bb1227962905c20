#include "uhid_device.h"

#include "card/ids.h"
#include "card/report_descriptor.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

std::atomic<int> uniqCounter{0};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
        const std::string uevent = readFile(entry.path() / "device" / "uevent");
        if (uevent.find("HID_UNIQ=" + uniq + "\n") != std::string::npos)
            return "/dev/" + entry.path().filename().string();
    }
    return {};
}

UhidDevice::UhidDevice(UhidConfig config) : config_(std::move(config))
{
    if (config_.uniq.empty())
        config_.uniq = "rig-" + std::to_string(getpid()) + "-" + std::to_string(++uniqCounter);
    if (config_.descriptor.empty()) config_.descriptor = CardReportDescriptor();

    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot open /dev/uhid: ") + std::strerror(errno));
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    uhid_event ev{};
    ev.type = UHID_CREATE2;
    auto& req = ev.u.create2;
    std::strncpy(reinterpret_cast<char*>(req.name), config_.name.c_str(), sizeof(req.name) - 1);
    std::strncpy(reinterpret_cast<char*>(req.phys), "rig", sizeof(req.phys) - 1);
    std::strncpy(reinterpret_cast<char*>(req.uniq), config_.uniq.c_str(), sizeof(req.uniq) - 1);
    if (config_.descriptor.size() > sizeof(req.rd_data)) throw std::runtime_error("descriptor too long");
    std::memcpy(req.rd_data, config_.descriptor.data(), config_.descriptor.size());
    req.rd_size = static_cast<uint16_t>(config_.descriptor.size());
    req.bus = 0x03; // BUS_USB
    req.vendor = config_.vendorId;
    req.product = config_.productId;
    req.version = config_.version;
    if (!writeEvent(&ev, sizeof(ev))) {
        close(fd_);
        throw std::runtime_error(std::string("UHID_CREATE2 failed: ") + std::strerror(errno));
    }
    createdAt_ = std::chrono::steady_clock::now();
    reader_ = std::thread([this] { readEvents(); });
}

UhidDevice::~UhidDevice()
{
    destroy();
    char stop = 1;
    (void)!write(stopPipe_[1], &stop, 1);
    if (reader_.joinable()) reader_.join();
    close(fd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

bool UhidDevice::writeEvent(const void* event, size_t size)
{
    const ssize_t n = write(fd_, event, size);
    return n == static_cast<ssize_t>(size);
}

void UhidDevice::destroy()
{
    {
        std::lock_guard lock(mutex_);
        if (destroyed_) return;
        destroyed_ = true;
    }
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    writeEvent(&ev, sizeof(ev));
}

bool UhidDevice::sendInput(const std::vector<uint8_t>& data)
{
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    if (data.size() > sizeof(ev.u.input2.data)) return false;
    ev.u.input2.size = static_cast<uint16_t>(data.size());
    std::memcpy(ev.u.input2.data, data.data(), data.size());
    return writeEvent(&ev, sizeof(ev));
}

void UhidDevice::readEvents()
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            continue;
        }
        uhid_event ev{};
        const ssize_t n = read(fd_, &ev, sizeof(ev));
        if (n <= 0) continue;
        std::lock_guard lock(mutex_);
        switch (ev.type) {
        case UHID_START: started_ = true; break;
        case UHID_STOP: started_ = false; break;
        case UHID_OPEN:
            ++opens_;
            ++timesOpened_;
            break;
        case UHID_CLOSE: --opens_; break;
        case UHID_OUTPUT:
        {
            const uint8_t* data = &ev.u.output.data[0];
            outputs_.emplace_back(data, data + ev.u.output.size);
        }
            break;
        case UHID_GET_REPORT: {
            // The device has no feature reports.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = ev.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            writeEvent(&reply, sizeof(reply));
            break;
        }
        case UHID_SET_REPORT: {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = ev.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            writeEvent(&reply, sizeof(reply));
            break;
        }
        default: break;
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
        if (!node.empty() && access(node.c_str(), F_OK) == 0) return node;
        if (std::chrono::steady_clock::now() >= deadline) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
