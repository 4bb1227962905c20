#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/vcard/card_behaviour.h"
#include "tools/vcard/card_transport.h"
#include "tools/vcard/options.h"
#include "recordings/inputs_jsonl.h"

namespace vcard {

// The reports a --replay plays, as the recording reader gives them.
using inputs_jsonl::RecordedReport;
using inputs_jsonl::replayOffset;

// Prints one "vcard: ..." line on stdout and flushes it: scripts and tests
// wait for these lines.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// vcard's loop: one card, its behaviour over a transport, driven by the
// clock (the pattern's rate, a replay's timing, --seconds), by the host
// (output reports, the card opened and closed) and by the commands typed on
// stdin. It prints what happens as "vcard: ..." lines on stdout.
class CardRunner {
public:
    using Clock = std::chrono::steady_clock;

    // log: the --log file or null. replay: the recording to play in place
    // of a pattern (options.replayPath was given), in order.
    CardRunner(const Options& options, CardTransport& transport, FILE* log, std::vector<RecordedReport> replay);

    // Runs until "q", until stopFd becomes readable (a signal), until
    // --seconds have passed, until stdin ends with --quit-on-eof or until
    // the transport fails. The card must be
    // plugged. Leaves it plugged; false after a failure.
    bool run(int stopFd);

private:
    struct Given {
        std::vector<uint8_t> bytes;
        bool announce;    // a report given by --send or "s": say when it went
        bool waitForOpen; // --send: hold it until a program has the card open
    };

    bool canSend() const;
    bool canSendGiven() const;
    std::optional<Clock::duration> period() const;
    void sendGiven();
    void sendTick();
    void playReplay(Clock::time_point now);
    std::optional<Clock::time_point> replayDue() const;
    void sendInputs(const card::Inputs& inputs);
    CardTransport::Sent send(std::span<const uint8_t> report);
    void plugged();
    void unplugged();
    void onEvent(TransportEvent& event);
    void onOutput(std::span<const uint8_t> report);
    bool readStdin();
    void command(std::string line);

    const Options& options_;
    CardTransport& transport_;
    FILE* log_;
    CardBehaviour behaviour_;
    double rate_;
    Clock::time_point pluggedAt_;
    bool nodeFound_ = false;
    bool quit_ = false;
    bool burst_ = false; // more reports are due at once: poll without waiting
    Clock::time_point nextTick_;
    std::deque<Given> given_;
    // A pattern's report that must wait (the transport sends one at a
    // time): the latest takes the place of any older one.
    std::optional<std::vector<uint8_t>> latest_;
    std::vector<RecordedReport> replay_;
    size_t replayNext_ = 0;
    std::optional<Clock::time_point> replayStart_; // when report 0 was (or would have been) due
    bool replayPaused_ = false; // started, and waiting for a program to take reports again
    LineSplitter lines_;
};

} // namespace vcard
