#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/vcard/card_transport.h"
#include "tools/vcard/usb_gadget.h"

namespace vcard {

// A card made as a USB HID gadget (usb_gadget.h) that the host enumerates
// like a real card. The endpoint holds one input report at a time: the next
// goes once the host has taken it. Nothing tells a gadget that a program
// opened its node; the first output report shows that one did.
class UsbTransport final : public CardTransport {
public:
    // Removes gadgets that killed vcard processes left, builds this one's
    // configfs tree and binds it to udc (empty: the first free one).
    // Nothing, with error set, when it cannot be made.
    static std::unique_ptr<UsbTransport> make(GadgetConfig config, std::string udc, std::string& error);

    std::string describe() const override { return "usb " + gadget_.udc() + ", serial " + uniq(); }
    const std::string& uniq() const override { return serial_; }
    bool plug(std::string& error) override;
    void unplug() override;
    bool present() const override { return present_; }
    bool started() const override { return started_; }
    bool opened() const override { return opened_; }
    pollfd pollRequest() const override;
    Clock::time_point wakeBy(Clock::time_point now, bool reportWaiting) const override;
    bool service(short revents, std::vector<TransportEvent>& events, std::string& error) override;
    bool canSend(bool nodeFound) const override;
    Sent send(std::span<const uint8_t> report) override;
    bool sendsOneAtATime() const override { return true; }
    bool holdOutputs(bool hold) override;

private:
    UsbTransport(UsbGadget gadget, std::string serial, std::string udc)
        : gadget_(std::move(gadget)), serial_(std::move(serial)), udc_(std::move(udc))
    {
    }
    void checkState(std::vector<TransportEvent>& events);
    void readOutput(std::vector<TransportEvent>& events);

    UsbGadget gadget_;
    std::string serial_;
    std::string udc_; // as asked for; empty: the first free one
    bool present_ = false;
    bool started_ = false;
    Clock::time_point startedAt_;
    bool opened_ = false;
    bool inFlight_ = false;          // a report waits in the endpoint for the host
    Clock::time_point writeRetryAt_; // no write before this
    bool holdOutputs_ = false;       // output reports are left in the endpoint
    Clock::time_point nextStateCheck_;
};

} // namespace vcard
