// vcard: a virtual Brevanta card, for trying the panel without a card and for
// automated tests. It is made through /dev/uhid (uhid_transport.h), or with
// --usb as a USB HID gadget (usb_transport.h) that the host enumerates like a
// real card. It sends input reports (a pattern, given reports or a replayed
// recording), prints every output report it receives, and removes the card
// on Ctrl+C, SIGTERM, "q" typed on stdin, after --seconds, or with
// --quit-on-eof when stdin ends. What the card
// does is card_behaviour.h, its loop card_runner.h.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/report_descriptor.h"
#include "tools/vcard/card_runner.h"
#include "tools/vcard/log_file.h"
#include "tools/vcard/options.h"
#include "recordings/inputs_jsonl.h"
#include "tools/vcard/uhid_transport.h"
#include "tools/vcard/usb_transport.h"

namespace {

using namespace vcard;
using inputs_jsonl::readRecording;

void printUsage(FILE* to)
{
    // The whole text is the format string with no arguments after it, so a literal percent sign
    // added here would have to be written twice.
    std::fprintf(to,
                 "usage: vcard [options]\n"
                 "Creates a virtual Brevanta card until Ctrl+C, SIGTERM, \"q\" on stdin or --seconds:\n"
                 "through /dev/uhid (needs the uhid module and root or write access to /dev/uhid),\n"
                 "or with --usb as a USB HID gadget on a USB device controller (needs root,\n"
                 "libcomposite, usb_f_hid, configfs mounted and a free UDC, e.g. from dummy_hcd).\n"
                 "\n"
                 "  --usb              make a USB gadget card instead of a uhid one\n"
                 "  --udc NAME         with --usb: the device controller (default: the first free\n"
                 "                     one in /sys/class/udc)\n"
                 "  --product ID       product ID, 0x12 (default) or 0xF0; 0 to 0xFFFF is taken,\n"
                 "                     to try devices that are not cards\n"
                 "  --vendor ID        vendor ID, 0 to 0xFFFF (default 0)\n"
                 "  --rate HZ          input reports per second of the pattern: 0 (none) or 0.1 to\n"
                 "                     1000 (default 20)\n"
                 "  --pattern NAME     ramp (default): phase-shifted ramps on An-1..An-8\n"
                 "                     walk: one digital input on at a time, IN1..IN10\n"
                 "                     loopback: each output report's digital outputs go to\n"
                 "                       IN1..IN8 and Ser-1/4 to An-1 (sent at once and at the rate)\n"
                 "                     demo: the demo's live-looking card: slow ramps up and down,\n"
                 "                       IN1..IN8 show the digital outputs, one bit swaps between\n"
                 "                       IN9 and IN10 every ten reports\n"
                 "                     none: no reports but the given ones\n"
                 "  --send \"HEX\"       an input report to send: exactly its 10 data bytes, no\n"
                 "                     report ID, e.g. \"10 20 30 40 50 60 70 80 0F 02\"; may be\n"
                 "                     repeated. Given reports go out in order as soon as the card\n"
                 "                     is opened.\n"
                 "  --replay FILE      play back the input reports of a recording made with\n"
                 "                     \"quendrixctl read CARD --json\", with their timing, in\n"
                 "                     place of a pattern (not with --pattern or --rate); they\n"
                 "                     start when a program opens the card (with --usb: at the\n"
                 "                     first output report), after --send reports, and wait\n"
                 "                     while it is closed or unplugged\n"
                 "  --speed X          with --replay: X times the recorded pace, 0.01 to 1000\n"
                 "                     (default 1), or 0: as fast as the card takes them\n"
                 "  --seconds N        remove the card after N seconds (0 to 10000000)\n"
                 "  --quit-on-eof      remove the card and quit when stdin ends (a program that\n"
                 "                     starts vcard with a pipe on its stdin takes the card with\n"
                 "                     it however it ends)\n"
                 "  --log FILE         write each received output report to FILE, one a line (a\n"
                 "                     regular file, emptied once the card is made; a symbolic\n"
                 "                     link, for the file or any folder on its path, is refused)\n"
                 "\n"
                 "stdin commands, one a line of at most 256 characters: q (remove the card and\n"
                 "quit), s HEX (send a report), p NAME (switch pattern), unplug and plug (the\n"
                 "card leaves the bus and comes back), o off and o on (with --usb: stop and\n"
                 "resume taking output reports).\n"
                 "Lines printed: \"vcard: created ...\", \"vcard: started\", \"vcard: node\n"
                 "/dev/hidrawN hid <HID device>\", \"vcard: opened\", \"vcard: closed\",\n"
                 "\"vcard: output <hex> | <decoded>\", \"vcard: sent <hex>\", \"vcard: unplugged\",\n"
                 "\"vcard: plugged\", \"vcard: replayed N reports\", \"vcard: removed\".\n"
                 "\n"
                 "A USB card killed with SIGKILL (kill -9) cannot take its gadget down: it stays\n"
                 "bound and listed until the next vcard --usb removes it (vcard --usb --seconds 0\n"
                 "does only that, and makes and removes a card of its own).\n");
}

// Ctrl+C and friends reach the loop through this pipe, so poll wakes up.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it does no more than a write, which is async-signal-safe. Printing,
// allocating or removing the card from here could deadlock or corrupt state; that work happens in
// run() after the loop returns.
void onSignal(int)
{
    // write may change errno, and the interrupted code may be just about to read its own value, so
    // errno is put back before returning.
    const int saved = errno;
    const char byte = 1;
    // The result is dropped on purpose. The pipe is non-blocking, so a full one makes write fail
    // instead of hanging the handler, and the bytes already queued are enough to make the read end
    // readable.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Builds the transport chosen by --usb and hands its ownership to the caller. A null result means
// failure, with error as the text that run() prints. Both branches use the same report descriptor
// and the vendor and product IDs from the options, so a host sees the same kind of card either
// way.
std::unique_ptr<CardTransport> makeTransport(const Options& options, const std::string& uniq, std::string& error)
{
    if (options.usb) {
        GadgetConfig config;
        config.name = uniq;
        config.vendorId = options.vendor;
        config.productId = options.product;
        // The per-process string is both the gadget's name and its serial, while the uhid branch
        // puts it in uniq. Process 4321 gives "vcard-4321" in each case.
        config.serial = uniq;
        config.manufacturer = "Brevanta (vcard)";
        config.product = "Brevanta virtual card";
        config.reportDescriptor.assign(card::kCardReportDescriptor.begin(), card::kCardReportDescriptor.end());
        config.reportLength = card::kOutputImageBytes;
        return UsbTransport::make(std::move(config), options.udc, error);
    }
    UhidDeviceConfig config;
    config.name = "Brevanta virtual card";
    config.phys = "vcard";
    config.uniq = uniq;
    config.vendorId = options.vendor;
    config.productId = options.product;
    config.version = 0x0100;
    config.descriptor.assign(card::kCardReportDescriptor.begin(), card::kCardReportDescriptor.end());
    auto transport = UhidTransport::open(std::move(config), error);
    // Opening and plugging in are separate steps for uhid. If the plug fails, returning null also
    // destroys the opened transport, so the caller has nothing to undo. A failed open skips the
    // plug and falls through to return its null.
    if (transport && !transport->plug(error)) return nullptr;
    return transport;
}

// Makes the card, runs it and removes it. The log is checked before the card
// is made, and emptied only once it is: a run that fails on the way leaves an
// old log as it was.
int run(const Options& options, std::vector<RecordedReport> replay)
{
    // Process IDs are unique among running processes in a PID namespace, so two cards running side
    // by side there get different names.
    const std::string uniq = "vcard-" + std::to_string(::getpid());
    // Stays -1 when no log was asked for; the later checks use that to skip the log steps.
    int logFd = -1;
    if (!options.logPath.empty()) {
        std::string error;
        logFd = openLogFile(options.logPath, error);
        if (logFd < 0) {
            std::fprintf(stderr, "vcard: %s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    auto transport = makeTransport(options, uniq, error);
    if (!transport) {
        std::fprintf(stderr, "vcard: %s\n", error.c_str());
        // A plain descriptor has no owner to close it, so an early return between opening the log
        // and fdopen has to close it by hand.
        if (logFd >= 0) ::close(logFd);
        return 1;
    }
    FILE* log = nullptr;
    // The explicit truncate is needed because fdopen with "w" does not empty the file as fopen
    // would. The && skips all of this without a log, leaving log null. Once fdopen succeeds, the
    // stream owns the descriptor, and the fclose at the end closes both.
    if (logFd >= 0 && (::ftruncate(logFd, 0) != 0 || !(log = ::fdopen(logFd, "w")))) {
        std::fprintf(stderr, "vcard: cannot write %s: %s\n", options.logPath.c_str(), std::strerror(errno));
        ::close(logFd);
        return 1; // the transport takes the card down
    }
    if (!options.replayPath.empty())
        say("created virtual card vendor 0x%04X product 0x%04X (%s), replaying %zu reports at speed %g",
            options.vendor, options.product, transport->describe().c_str(), replay.size(), options.speed);
    else
        say("created virtual card vendor 0x%04X product 0x%04X (%s), pattern %s at %g/s", options.vendor,
            options.product, transport->describe().c_str(), card::patternName(options.pattern), options.rate);

    // The recording is moved away here, so replay.size() has to be read before this line, as the
    // message above does.
    CardRunner runner(options, *transport, log, std::move(replay));
    const bool ran = runner.run(signalPipe[0]);

    // The card leaves the bus first, then the transport is destroyed, and only then is "removed"
    // printed, so a script waiting for that line sees it after the teardown calls have returned.
    transport->unplug();
    transport.reset();
    say("removed");
    if (log) std::fclose(log);
    // A loop that reports failure still goes through the full teardown above; only the exit status
    // differs.
    return ran ? 0 : 1;
}

} // namespace

// Exits with 0 on success or help, 1 when the pipe, log, card or loop fails, and 2 for bad options
// or an unreadable recording. Whatever can be refused early is checked before run() makes a card.
// SIGPIPE is ignored so that a reader closing our stdout causes a write error instead of killing
// the process before the card is removed.
int main(int argc, char** argv)
{
    // Skips the program name. The min covers an argc of 0, where argv + 1 would lie past the end
    // of the range; with argc 3 the vector holds two arguments.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = parseOptions(args);
    // Tested before the options, so a help request exits with 0 whether or not options were filled
    // in.
    if (parsed.help) {
        printUsage(stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "vcard: %s\n", parsed.error.c_str());
        return 2;
    }

    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost. O_NONBLOCK keeps the handler from blocking, and O_CLOEXEC keeps
    // both ends out of any program started by exec.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vcard: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SIGHUP is included so that closing the terminal also ends in an orderly removal. From here
    // on these signals no longer kill the process; they only leave a byte that the loop has to
    // notice.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<RecordedReport> replay;
    if (!parsed.options->replayPath.empty()) {
        std::string error;
        // Read in full before the card exists, so a bad recording ends the run without a device
        // appearing on the host.
        auto recording = readRecording(parsed.options->replayPath, error);
        if (!recording) {
            std::fprintf(stderr, "vcard: %s\n", error.c_str());
            return 2;
        }
        replay = std::move(*recording);
    }
    return run(*parsed.options, std::move(replay));
}
