#pragma once

#include <memory>
#include <string>

#include "tools/vcard/card_transport.h"
#include "tools/vcard/uhid_link.h"

namespace vcard {

// A card made through /dev/uhid. Input reports go out while a program holds
// the card open: the kernel drops them otherwise.
class UhidTransport final : public CardTransport {
public:
    // Opens /dev/uhid; nothing, with error set (and what the card needs),
    // when it cannot be.
    static std::unique_ptr<UhidTransport> open(UhidDeviceConfig config, std::string& error);

    std::string describe() const override { return "uhid, uniq " + config_.uniq; }
    const std::string& uniq() const override { return config_.uniq; }
    bool plug(std::string& error) override;
    void unplug() override;
    bool present() const override { return present_; }
    bool started() const override { return started_; }
    bool opened() const override { return opened_; }
    pollfd pollRequest() const override { return {link_.fd(), POLLIN, 0}; }
    Clock::time_point wakeBy(Clock::time_point, bool) const override { return Clock::time_point::max(); }
    bool service(short revents, std::vector<TransportEvent>& events, std::string& error) override;
    bool canSend(bool) const override { return opened_; }
    Sent send(std::span<const uint8_t> report) override;
    bool sendsOneAtATime() const override { return false; }
    bool holdOutputs(bool) override { return false; }

private:
    UhidTransport(UhidLink link, UhidDeviceConfig config) : link_(std::move(link)), config_(std::move(config)) {}

    UhidLink link_;
    UhidDeviceConfig config_;
    bool present_ = false;
    bool started_ = false;
    bool opened_ = false;
};

} // namespace vcard
