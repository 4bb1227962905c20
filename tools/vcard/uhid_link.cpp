/*
 * Speaks the uhid protocol over one file descriptor, with one uhid_event struct per read or write.
 * open yields the link, create registers the device, and from then on sendInput passes reports in
 * while readEvent translates what the kernel sends. created_ records whether there is a device to
 * remove, so destroy may be called again, as the destructor does. findHidrawByUniq stands apart
 * from the link and searches sysfs for the node the kernel made.
 */
#include "tools/vcard/uhid_link.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vcard {

std::optional<UhidLink> UhidLink::open(std::string& error)
{
    const int fd = ::open(kPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + kPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return UhidLink(fd);
}

// The source gives up both the descriptor and the device, so its destructor finds fd_ at -1 and
// neither removes the device nor closes the file.
UhidLink::UhidLink(UhidLink&& other) noexcept : fd_(other.fd_), created_(other.created_)
{
    other.fd_ = -1;
    other.created_ = false;
}

UhidLink::~UhidLink()
{
    if (fd_ < 0) return;
    destroy();
    ::close(fd_);
}

bool UhidLink::write(const void* event, size_t size)
{
    for (;;) {
        const ssize_t n = ::write(fd_, event, size);
        // A signal that interrupts the write restarts it. Any other error, or a partial write,
        // counts as failure.
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(size);
    }
}

bool UhidLink::create(const UhidDeviceConfig& config)
{
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& c = event.u.create2;
    if (config.descriptor.size() > sizeof c.rd_data) {
        errno = EINVAL;
        return false;
    }
    // The strings are cut to their fields, which stay nul-terminated.
    std::strncpy(reinterpret_cast<char*>(c.name), config.name.c_str(), sizeof c.name - 1);
    // event starts zeroed and each copy stops one byte before the end of its field, so the last
    // byte stays nul even when the string is too long.
    std::strncpy(reinterpret_cast<char*>(c.phys), config.phys.c_str(), sizeof c.phys - 1);
    std::strncpy(reinterpret_cast<char*>(c.uniq), config.uniq.c_str(), sizeof c.uniq - 1);
    c.rd_size = static_cast<uint16_t>(config.descriptor.size());
    std::memcpy(c.rd_data, config.descriptor.data(), config.descriptor.size());
    c.bus = BUS_USB;
    c.vendor = config.vendorId;
    c.product = config.productId;
    c.version = config.version;
    c.country = 0;
    if (!write(&event, sizeof event)) return false;
    created_ = true;
    return true;
}

bool UhidLink::destroy()
{
    if (!created_) return true;
    // Cleared before the write, so the destructor does not try a failed removal again. Closing the
    // file makes the kernel remove the device in any case.
    created_ = false;
    uhid_event event{};
    event.type = UHID_DESTROY;
    return write(&event, sizeof event);
}

bool UhidLink::sendInput(std::span<const uint8_t> report)
{
    uhid_event event{};
    event.type = UHID_INPUT2;
    if (report.size() > sizeof event.u.input2.data) {
        errno = EINVAL;
        return false;
    }
    event.u.input2.size = static_cast<uint16_t>(report.size());
    std::memcpy(event.u.input2.data, report.data(), report.size());
    return write(&event, sizeof event);
}

UhidEvent UhidLink::readEvent()
{
    UhidEvent result;
    uhid_event event{};
    const ssize_t n = ::read(fd_, &event, sizeof event);
    // The cast keeps the comparison signed: a failed read gives -1, which is below the size of the
    // type field and comes back as Kind::None.
    if (n < static_cast<ssize_t>(sizeof event.type)) return result;
    switch (event.type) {
    case UHID_START: result.kind = UhidEvent::Kind::Started; break;
    case UHID_STOP: result.kind = UhidEvent::Kind::Stopped; break;
    case UHID_OPEN: result.kind = UhidEvent::Kind::Opened; break;
    case UHID_CLOSE: result.kind = UhidEvent::Kind::Closed; break;
    case UHID_OUTPUT: {
        const size_t size = std::min<size_t>(event.u.output.size, UHID_DATA_MAX);
        result.kind = UhidEvent::Kind::Output;
        result.output.assign(event.u.output.data, event.u.output.data + size);
        break;
    }
    // A card has no feature or readable reports: both requests fail.
    case UHID_GET_REPORT: {
        // The requester waits in the kernel for this answer, and the copied id ties the reply to
        // its request.
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply = {event.u.get_report.id, EIO, 0, {}};
        write(&reply, sizeof reply);
        break;
    }
    case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply = {event.u.set_report.id, EIO};
        write(&reply, sizeof reply);
        break;
    }
    default: break;
    }
    return result;
}

std::optional<HidrawNode> findHidrawByUniq(const std::string& uniq)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/bus/hid/devices", ec)) {
        std::ifstream uevent(entry.path() / "uevent");
        std::string line;
        // The whole line must match, so a search for "card-1" does not pick up a device whose uniq
        // is "card-12".
        bool ours = false;
        while (std::getline(uevent, line))
            if (line == "HID_UNIQ=" + uniq) ours = true;
        if (!ours) continue;
        // The hidraw folder appears only once a driver has made the node. Until then this loop has
        // no entries and the search goes on, so a caller may have to ask again.
        std::error_code ec2;
        for (const auto& raw : fs::directory_iterator(entry.path() / "hidraw", ec2))
            return HidrawNode{entry.path().filename().string(), "/dev/" + raw.path().filename().string()};
    }
    return std::nullopt;
}

} // namespace vcard
