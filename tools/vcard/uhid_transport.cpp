/*
 * Adapts a UhidLink to the CardTransport interface. open gets the link, plug creates the device
 * from the stored config, and service takes poll's result and turns a kernel event into a
 * TransportEvent while keeping started_ and opened_ current. canSend reads opened_, so it depends
 * on service being run. The link's file stays open across unplug, which lets plug create the
 * device again.
 */
#include "tools/vcard/uhid_transport.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace vcard {

std::unique_ptr<UhidTransport> UhidTransport::open(UhidDeviceConfig config, std::string& error)
{
    auto link = UhidLink::open(error);
    if (!link) {
        error += std::string("\nvcard: it needs the uhid module (modprobe uhid) and root or write access to ") +
                 UhidLink::kPath;
        return nullptr;
    }
    return std::unique_ptr<UhidTransport>(new UhidTransport(std::move(*link), std::move(config)));
}

bool UhidTransport::plug(std::string& error)
{
    if (present_) return true;
    if (!link_.create(config_)) {
        error = std::string("cannot create the card: ") + std::strerror(errno);
        return false;
    }
    present_ = true;
    return true;
}

void UhidTransport::unplug()
{
    if (!present_) return;
    link_.destroy();
    // The flags are reset at once, without waiting for service to read the kernel's stop and close
    // events.
    present_ = started_ = opened_ = false;
}

bool UhidTransport::service(short revents, std::vector<TransportEvent>& events, std::string& error)
{
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
        error = std::string(UhidLink::kPath) + " failed";
        return false;
    }
    // The file is opened in blocking mode, so reading without POLLIN could stall the caller.
    if (!(revents & POLLIN)) return true;
    auto event = link_.readEvent();
    using Kind = UhidEvent::Kind;
    switch (event.kind) {
    case Kind::None: break;
    case Kind::Started: started_ = true; events.push_back({TransportEvent::Kind::Started, {}}); break;
    case Kind::Stopped: started_ = false; events.push_back({TransportEvent::Kind::Stopped, {}}); break;
    case Kind::Opened: opened_ = true; events.push_back({TransportEvent::Kind::Opened, {}}); break;
    case Kind::Closed: opened_ = false; events.push_back({TransportEvent::Kind::Closed, {}}); break;
    case Kind::Output: events.push_back({TransportEvent::Kind::Output, std::move(event.output)}); break;
    }
    return true;
}

CardTransport::Sent UhidTransport::send(std::span<const uint8_t> report)
{
    return link_.sendInput(report) ? Sent::Yes : Sent::Failed;
}

} // namespace vcard
