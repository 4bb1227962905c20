#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What carries a virtual card's reports to the host and back: uhid or a USB
// gadget. The card's loop (card_runner.h) polls the transport's file, lets it
// handle what poll saw, and hands it input reports; the transport tells what
// happened on its side. Used on one thread.

namespace vcard {

// What happened on the transport's side since the last look.
struct TransportEvent {
    enum class Kind { Started, Stopped, Opened, Closed, Output };
    Kind kind;
    std::vector<uint8_t> output; // Output: report-ID byte first
};

class CardTransport {
public:
    using Clock = std::chrono::steady_clock;
    enum class Sent { Yes, Later, Failed };

    virtual ~CardTransport() = default;

    // The "created virtual card ..." line's words for how the card is made,
    // for example "uhid, uniq vcard-12".
    virtual std::string describe() const = 0;
    // The card's uniq (the serial number of a USB card): finds its hidraw node.
    virtual const std::string& uniq() const = 0;

    // Puts the card on the bus; false with error set when it cannot be.
    virtual bool plug(std::string& error) = 0;
    // Takes it off: the host sees it unplugged.
    virtual void unplug() = 0;
    virtual bool present() const = 0;
    // The host has set the card up (a driver took it).
    virtual bool started() const = 0;
    // A program holds the card open (with USB: one has written to it, as
    // nothing else tells a gadget that its node was opened).
    virtual bool opened() const = 0;

    // The file and events to poll for, and when to come back without any
    // (reportWaiting: a report that could not go yet waits to be sent).
    virtual pollfd pollRequest() const = 0;
    virtual Clock::time_point wakeBy(Clock::time_point now, bool reportWaiting) const = 0;
    // Handles what poll returned for the file (0 when it timed out) and
    // whatever is due; appends what happened. False, with error set, when
    // the transport broke and the card cannot go on.
    virtual bool service(short revents, std::vector<TransportEvent>& events, std::string& error) = 0;

    // Whether input reports can go out now: nodeFound says that the card's
    // hidraw node exists on this computer.
    virtual bool canSend(bool nodeFound) const = 0;
    // Sends one input report (the data bytes). Later: the transport holds an
    // earlier one still; try again at wakeBy.
    virtual Sent send(std::span<const uint8_t> report) = 0;
    // Whether a report that must wait replaces an older one still waiting
    // (USB, where the host takes one report per poll of the endpoint).
    virtual bool sendsOneAtATime() const = 0;

    // With a USB card: leaves output reports in the endpoint (hold) or takes
    // them again. False when the transport cannot (uhid hands every output
    // report over at once).
    virtual bool holdOutputs(bool hold) = 0;
};

} // namespace vcard
