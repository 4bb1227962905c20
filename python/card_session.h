#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/card_listing.h"
#include "hid/hid_bus.h"

// The cards as the Python module sees them, without Python: listing, one
// open card that is read and written, and a watch of plug and unplug events.
// Reports are built and taken apart by the card format (card/), so a
// card gets from here exactly the bytes that quendrixctl sends it.
//
// Threads: a CardSource and its cards may be used from any thread, one call
// at a time per bus (the module calls them with the interpreter lock held),
// except CardSession::read, send, reset and close, which the module calls
// without it and which lock what they share.


// Where the cards come from: the system's HID bus, or a simulated one in tests.
class CardSource {
public:
    virtual ~CardSource() = default;

    // The bus that lists and opens cards. Lives as long as the source.
    virtual HidBus& bus() = 0;

    // A new watch of the set of devices: its own loop, and on the system a
    // bus of its own, so that watches do not share a monitor. wait(ms) waits
    // at most ms for a notice and returns true when the set may have changed
    // since the last call; listDevices() lists the watch's bus.
    class Watch {
    public:
        virtual ~Watch() = default;
        virtual bool wait(int timeoutMs) = 0;
        virtual std::vector<HidDeviceInfo> listDevices() = 0;
    };
    // Called before the watch's first listing, so that a card plugged in
    // between is not missed.
    virtual std::unique_ptr<Watch> watch() = 0;
};

// The system's HID bus (hidraw and udev).
std::shared_ptr<CardSource> SystemCardSource();

// The outputs of one send, checked by the caller: Ser 0..1023, motors and
// digital outputs 0..255.
struct CardOutputs {
    std::array<uint16_t, 4> ser{};
    std::array<uint8_t, 4> motor{};
    uint8_t dout = 0;
};

// One input report, decoded as the panel shows it.
struct CardInputs {
    std::array<int, 8> analog{};
    int word = 0;     // bit n-1 is INn
    double t = 0;     // steady-clock seconds (Python's time.monotonic) when it was read
};

// The bytes of the output report that carries these outputs, exactly
// outputLength bytes long (empty for 0): the report quendrixctl send builds.
std::vector<uint8_t> OutputReportFor(const CardOutputs& outputs, size_t outputLength);
// The reset report the panel sends to every card it finds.
std::vector<uint8_t> ResetReportFor(size_t outputLength);
// Decodes an input report, report ID first, of size bytes (at least 1).
CardInputs DecodeInputReport(const uint8_t* report, size_t size, double t);

enum class OpenResult { Opened, NoSuchCard, NoAccess, Gone };

// One open card.
class CardSession {
public:
    // Opens the first listed card with this number. result tells why it
    // failed when the returned session is null.
    static std::unique_ptr<CardSession> open(std::shared_ptr<CardSource> source, uint16_t number,
                                             OpenResult& result, ListedCard& found);

    enum class ReadResult { Report, TimedOut, Failed, Closed };
    // Waits at most timeoutMs for the next input report. Safe to call from
    // any thread without the interpreter lock; two reads at once take turns.
    // Failed when the read failed: the card went away, or a signal cut the
    // wait short; the caller tells the two apart with stillListed(). Closed
    // once close() was called, also for a read that waits for its turn.
    ReadResult read(int timeoutMs, CardInputs& inputs);

    enum class WriteResult { Written, NoOutputReport, NotTaken, Failed, Closed };
    // Writes one report; blocks until the backend has written it or given up
    // (about 1 s). NotTaken: the card did not take the report in that time,
    // or an earlier one is still held by the system; nothing is queued.
    WriteResult send(const CardOutputs& outputs);
    WriteResult reset();

    // Lets go of the card. Waits for a read in progress to end (within one
    // read slice). Idempotent.
    void close();
    bool closed() const;

    const ListedCard& card() const { return card_; }
    // Whether the card is still listed (false once it was unplugged). Uses
    // the bus: with the interpreter lock held.
    bool stillListed();

private:
    CardSession(std::shared_ptr<CardSource> source, ListedCard card, std::unique_ptr<HidConnection> connection);
    WriteResult write(const std::vector<uint8_t>& report);

    std::shared_ptr<CardSource> source_;
    const ListedCard card_;
    mutable std::mutex mutex_; // guards connection_ against close during a read
    std::mutex readMutex_;     // one read at a time
    std::unique_ptr<HidConnection> connection_;
    std::atomic<bool> closing_{false};
};

// Plug and unplug events since the watch began, in the order seen.
struct CardEvent {
    bool added = false;
    ListedCard card;
};

class CardWatch {
public:
    explicit CardWatch(CardSource& source);

    // Waits at most timeoutMs for the next event. Nothing when none came.
    std::optional<CardEvent> next(int timeoutMs);

private:
    std::unique_ptr<CardSource::Watch> watch_;
    std::vector<ListedCard> known_;
    std::deque<CardEvent> pending_;
};
