#include "tools/vcard/usb_transport.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vcard {

std::unique_ptr<UsbTransport> UsbTransport::make(GadgetConfig config, std::string udc, std::string& error)
{
    if (const int stale = UsbGadget::removeStale())
        std::fprintf(stderr, "vcard: removed %d gadget(s) left by vcard processes that no longer run\n", stale);
    std::string serial = config.serial;
    auto gadget = UsbGadget::create(config, error);
    if (!gadget) {
        error = "cannot make the USB gadget: " + error;
        return nullptr;
    }
    auto transport =
        std::unique_ptr<UsbTransport>(new UsbTransport(std::move(*gadget), std::move(serial), std::move(udc)));
    if (!transport->plug(error)) return nullptr;
    return transport;
}

bool UsbTransport::plug(std::string& error)
{
    if (present_) return true;
    if (!gadget_.bind(udc_, error)) return false;
    if (gadget_.openNode(error) < 0) {
        gadget_.unbind();
        return false;
    }
    present_ = true;
    nextStateCheck_ = Clock::now();
    return true;
}

void UsbTransport::unplug()
{
    if (!present_) return;
    gadget_.unbind();
    present_ = started_ = opened_ = inFlight_ = false;
}

pollfd UsbTransport::pollRequest() const
{
    short events = 0;
    if (!holdOutputs_) events |= POLLIN;
    if (inFlight_) events |= POLLOUT; // the host took the report in the endpoint
    return {present_ ? gadget_.fd() : -1, events, 0};
}

CardTransport::Clock::time_point UsbTransport::wakeBy(Clock::time_point now, bool reportWaiting) const
{
    if (!present_) return Clock::time_point::max();
    auto wake = nextStateCheck_;
    // A report that found the endpoint busy or disabled is tried again
    // shortly (while one is in flight, POLLOUT says when it left).
    if (reportWaiting && !inFlight_)
        wake = std::min(wake, std::max(now + std::chrono::milliseconds(5), writeRetryAt_));
    return wake;
}

bool UsbTransport::service(short revents, std::vector<TransportEvent>& events, std::string&)
{
    if (!present_) return true;
    if (revents & POLLOUT) inFlight_ = false;
    if (revents & POLLIN) readOutput(events);
    const auto now = Clock::now();
    if (now >= nextStateCheck_) {
        checkState(events);
        nextStateCheck_ = now + (started_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(20));
    }
    return true;
}

// "Started" once the host has configured the device, "stopped" when it no
// longer is (the host let it go, as usbip bind does).
void UsbTransport::checkState(std::vector<TransportEvent>& events)
{
    const bool configured = gadget_.udcState() == "configured";
    if (configured == started_) return;
    started_ = configured;
    if (started_) {
        startedAt_ = Clock::now();
        events.push_back({TransportEvent::Kind::Started, {}});
        return;
    }
    opened_ = false;
    events.push_back({TransportEvent::Kind::Stopped, {}});
}

void UsbTransport::readOutput(std::vector<TransportEvent>& events)
{
    uint8_t buffer[1 + 64];
    const ssize_t n = ::read(gadget_.fd(), buffer + 1, sizeof buffer - 1);
    if (n <= 0) return;
    // USB carries no report-ID byte for a device without report IDs; it is
    // put back so that the report reads the same as with uhid.
    buffer[0] = 0;
    // Only a program that holds the node open can write to it.
    if (!opened_) {
        opened_ = true;
        events.push_back({TransportEvent::Kind::Opened, {}});
    }
    events.push_back({TransportEvent::Kind::Output, std::vector<uint8_t>(buffer, buffer + 1 + n)});
}

// Once the host has set the card up and its node exists (or a second later
// when the host is another computer). The host takes the reports of a USB
// card and drops them while no program holds the node open, as it does with
// a real card.
bool UsbTransport::canSend(bool nodeFound) const
{
    return started_ && (nodeFound || Clock::now() - startedAt_ > std::chrono::seconds(1));
}

CardTransport::Sent UsbTransport::send(std::span<const uint8_t> report)
{
    if (inFlight_ || Clock::now() < writeRetryAt_) return Sent::Later;
    const ssize_t n = ::write(gadget_.fd(), report.data(), report.size());
    if (n == static_cast<ssize_t>(report.size())) {
        inFlight_ = true;
        return Sent::Yes;
    }
    // The endpoint is disabled while the host resets or sets up the device
    // again: try again shortly.
    if (n < 0 && errno == ESHUTDOWN) {
        writeRetryAt_ = Clock::now() + std::chrono::milliseconds(100);
        return Sent::Later;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Sent::Later;
    return Sent::Failed;
}

bool UsbTransport::holdOutputs(bool hold)
{
    holdOutputs_ = hold;
    return true;
}

} // namespace vcard
