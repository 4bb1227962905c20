#include "tools/vcard/card_runner.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "tools/vcard/report_text.h"
#include "tools/vcard/uhid_link.h"

namespace vcard {

void say(const char* format, ...)
{
    std::fputs("vcard: ", stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

// At most this many reports go out in one turn of the loop, so that a
// replay at --speed 0 does not keep the loop from stdin and signals.
constexpr int kBurst = 64;

// How far behind its rate a pattern may fall and still catch up.
constexpr std::chrono::milliseconds kCatchUp{20};

} // namespace

CardRunner::CardRunner(const Options& options, CardTransport& transport, FILE* log, std::vector<RecordedReport> replay)
    : options_(options), transport_(transport), log_(log), behaviour_(options.pattern), rate_(options.rate),
      replay_(std::move(replay))
{
    for (const auto& report : options_.sends) given_.push_back({report, true, true});
}

// Input reports may go out: uhid, while a program holds the card open; USB,
// once the host has set the card up (see UsbTransport::canSend).
bool CardRunner::canSend() const
{
    return transport_.present() && transport_.canSend(nodeFound_);
}

// Reports given with --send wait until a program has the card open: with
// USB, until its first output report (the panel resets every card it takes
// up), since they would be dropped before. A report typed with "s" goes as
// soon as the card can send at all: a USB card cannot see a program that
// only reads it (such as quendrixctl read) open its node, and the person
// typing decides when to send.
bool CardRunner::canSendGiven() const
{
    return canSend() && !given_.empty() && (transport_.opened() || !given_.front().waitForOpen);
}

std::optional<CardRunner::Clock::duration> CardRunner::period() const
{
    if (rate_ <= 0 || !behaviour_.plays()) return std::nullopt;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate_));
}

bool CardRunner::run(int stopFd)
{
    const auto start = Clock::now();
    // No --seconds: no deadline (the end of time).
    const auto deadline = options_.seconds
        ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options_.seconds))
        : Clock::time_point::max();
    nextTick_ = start;
    pluggedAt_ = start;
    bool stdinOpen = true;
    std::vector<TransportEvent> events;

    while (!quit_) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        burst_ = false;

        if (canSendGiven()) sendGiven();
        else if (canSend() && latest_ && send(*latest_) == CardTransport::Sent::Yes) latest_.reset();
        playReplay(now);
        if (canSend() && period() && now >= nextTick_) {
            sendTick();
            // A report or two late (the loop woke late): the next go out
            // at once, so that the rate holds. Far behind (the machine
            // stalled, the card was not open): start afresh, without a burst.
            nextTick_ += *period();
            if (nextTick_ < now - kCatchUp) nextTick_ = now + *period();
        }

        // Sleep until the next thing to do.
        const bool waiting = (latest_ && canSend()) || canSendGiven() || (replayDue() && *replayDue() <= now);
        auto wake = std::min({now + std::chrono::seconds(1), deadline, transport_.wakeBy(now, waiting)});
        if (canSend() && period()) wake = std::min(wake, nextTick_);
        if (const auto due = replayDue()) wake = std::min(wake, *due);
        if (transport_.present() && !nodeFound_ && now - pluggedAt_ < std::chrono::seconds(10))
            wake = std::min(wake, now + std::chrono::milliseconds(20));
        if (burst_) wake = now;
        // To the nanosecond: a wait rounded down to whole milliseconds would
        // spin until a report due within the millisecond, which at high
        // rates takes the processor from the programs reading the card.
        const auto waitNs = std::max<long long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count(), 0);
        const timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};

        pollfd fds[3] = {transport_.pollRequest(), {stopFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        const int ready = ::ppoll(fds, 3, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "vcard: poll: %s\n", std::strerror(errno));
            return false;
        }
        if (ready > 0 && fds[1].revents) break;
        events.clear();
        std::string error;
        if (!transport_.service(ready > 0 ? fds[0].revents : 0, events, error)) {
            std::fprintf(stderr, "vcard: %s\n", error.c_str());
            return false;
        }
        for (auto& event : events) onEvent(event);
        if (ready > 0 && fds[2].revents) {
            stdinOpen = readStdin();
            if (!stdinOpen && options_.quitOnEof) break;
        }

        if (transport_.present() && transport_.started() && !nodeFound_) {
            if (const auto node = findHidrawByUniq(transport_.uniq())) {
                nodeFound_ = true;
                say("node %s hid %s", node->path.c_str(), node->hidDevice.c_str());
            }
        }
    }
    return true;
}

void CardRunner::onEvent(TransportEvent& event)
{
    switch (event.kind) {
    case TransportEvent::Kind::Started: say("started"); break;
    case TransportEvent::Kind::Stopped: say("stopped"); break;
    case TransportEvent::Kind::Opened: say("opened"); break;
    case TransportEvent::Kind::Closed: say("closed"); break;
    case TransportEvent::Kind::Output: onOutput(event.output); break;
    }
}

void CardRunner::onOutput(std::span<const uint8_t> report)
{
    const std::string line = describeOutputReport(report);
    say("output %s", line.c_str());
    if (log_) {
        std::fprintf(log_, "%s\n", line.c_str());
        std::fflush(log_);
    }
    if (const auto answer = behaviour_.takeOutput(report); answer && canSend()) sendInputs(*answer);
}

void CardRunner::sendGiven()
{
    int sent = 0;
    while (canSendGiven()) {
        if (++sent > kBurst) {
            burst_ = true;
            return;
        }
        if (send(given_.front().bytes) != CardTransport::Sent::Yes) return;
        const auto report = std::move(given_.front());
        given_.pop_front();
        if (report.announce) say("sent %s", hexString(report.bytes).c_str());
    }
    if (latest_ && send(*latest_) == CardTransport::Sent::Yes) latest_.reset();
}

void CardRunner::sendTick()
{
    sendInputs(behaviour_.nextInputs());
}

// The next replayed report's due time, once the replay has started; nothing
// before it starts, while it waits and after its last report.
std::optional<CardRunner::Clock::time_point> CardRunner::replayDue() const
{
    if (!replayStart_ || replayPaused_ || replayNext_ >= replay_.size()) return std::nullopt;
    return *replayStart_ + std::chrono::duration_cast<Clock::duration>(
                               replayOffset(replay_, replayNext_, options_.speed));
}

// A replay starts when reports given with --send may go (a program has the
// card open: with USB, once it has written to it), after them, and plays
// each report at its time from there. A
// report the transport cannot take yet is tried again, not skipped: the
// replay may fall behind but plays every report in order.
//
// While no program can take the reports (the card was closed or unplugged)
// the replay waits; when one can again it goes on from where it was: the
// next report at once and the ones after it at their pace, never the
// reports that fell due meanwhile in one burst.
void CardRunner::playReplay(Clock::time_point now)
{
    if (replayNext_ >= replay_.size()) return;
    const bool canPlay = canSend() && transport_.opened();
    if (!canPlay) {
        replayPaused_ = replayStart_.has_value();
        return;
    }
    if (!given_.empty()) return;
    if (!replayStart_ || replayPaused_) {
        replayStart_ = now - std::chrono::duration_cast<Clock::duration>(
                                 replayOffset(replay_, replayNext_, options_.speed));
        replayPaused_ = false;
    }
    for (int sent = 0; replayDue() && *replayDue() <= now; ++sent) {
        if (sent == kBurst) {
            burst_ = true;
            return;
        }
        const auto report = card::encodeInputReport(replay_[replayNext_].inputs);
        if (send(report) != CardTransport::Sent::Yes) return;
        if (++replayNext_ == replay_.size()) say("replayed %zu reports", replay_.size());
    }
}

// A pattern's report: when the transport still holds an earlier report, it
// waits in place of any older one not yet sent.
void CardRunner::sendInputs(const card::Inputs& inputs)
{
    const auto report = card::encodeInputReport(inputs);
    if (!transport_.sendsOneAtATime()) {
        send(report);
        return;
    }
    if (given_.empty() && send(report) == CardTransport::Sent::Yes) return;
    latest_.emplace(report.begin(), report.end());
}

CardTransport::Sent CardRunner::send(std::span<const uint8_t> report)
{
    const auto sent = transport_.send(report);
    if (sent == CardTransport::Sent::Failed)
        std::fprintf(stderr, "vcard: sending an input report failed: %s\n", std::strerror(errno));
    return sent;
}

void CardRunner::unplugged()
{
    transport_.unplug();
    nodeFound_ = false;
    latest_.reset();
}

void CardRunner::plugged()
{
    pluggedAt_ = Clock::now();
}

// Returns false once stdin has ended.
bool CardRunner::readStdin()
{
    char buffer[512];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && errno == EINTR;
    const size_t tooLongBefore = lines_.tooLong();
    for (auto& line : lines_.feed(std::string_view(buffer, static_cast<size_t>(n)))) command(std::move(line));
    if (lines_.tooLong() != tooLongBefore) say("a line over %zu characters was ignored", kMaxCommandLine);
    return true;
}

void CardRunner::command(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    if (word == "q" || word == "quit") {
        quit_ = true;
    } else if (word == "s" || word == "send") {
        std::string error;
        if (auto bytes = parseInputReportText(rest, error)) given_.push_back({std::move(*bytes), true, false});
        else say("s: %s", error.c_str());
    } else if (word == "p" || word == "pattern") {
        if (const auto pattern = card::parsePattern(rest)) {
            behaviour_.setPattern(*pattern);
            say("pattern %s", card::patternName(*pattern));
        } else {
            say("unknown pattern: %s", rest.c_str());
        }
    } else if (word == "unplug") {
        if (transport_.present()) {
            unplugged();
            say("unplugged");
        }
    } else if (word == "plug") {
        if (transport_.present()) return;
        std::string error;
        if (transport_.plug(error)) {
            plugged();
            say("plugged");
        } else {
            std::fprintf(stderr, "vcard: %s\n", error.c_str());
        }
    } else if (word == "o" || word == "outputs") {
        if (rest != "off" && rest != "on") {
            say("o takes on or off: %s", rest.c_str());
        } else if (!transport_.holdOutputs(rest == "off")) {
            say("o: only with --usb (uhid hands every output report over at once)");
        } else {
            say("outputs %s", rest == "off" ? "held" : "taken");
        }
    } else {
        say("unknown command: %s (q, s HEX, p NAME, unplug, plug, o on|off)", line.c_str());
    }
}

} // namespace vcard
