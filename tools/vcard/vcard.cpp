// vcard: a virtual Brevanta card, for trying the panel without a card and for
// automated tests. It is made through /dev/uhid, or with --usb as a USB HID
// gadget (usb_gadget.h) that the host enumerates like a real card. It sends
// input reports (a pattern and/or given reports), prints every output report
// it receives, and removes the card on Ctrl+C, SIGTERM, "q" typed on stdin or
// after --seconds.

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/vcard/report_text.h"
#include "tools/vcard/options.h"
#include "tools/vcard/usb_gadget.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vcard;

constexpr const char* kUhidPath = "/dev/uhid";

void printUsage(FILE* to)
{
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
                 "                     none: no reports but the given ones\n"
                 "  --send \"HEX\"       an input report to send: exactly its 10 data bytes, no\n"
                 "                     report ID, e.g. \"10 20 30 40 50 60 70 80 0F 02\"; may be\n"
                 "                     repeated. Given reports go out in order as soon as the card\n"
                 "                     is opened.\n"
                 "  --seconds N        remove the card after N seconds (0 to 10000000)\n"
                 "  --log FILE         write each received output report to FILE, one a line (a\n"
                 "                     regular file; a symbolic link is refused)\n"
                 "\n"
                 "stdin commands, one a line of at most 256 characters: q (remove the card and\n"
                 "quit), s HEX (send a report), p NAME (switch pattern), unplug and plug (the\n"
                 "card leaves the bus and comes back), o off and o on (with --usb: stop and\n"
                 "resume taking output reports).\n"
                 "Lines printed: \"vcard: created ...\", \"vcard: started\", \"vcard: node\n"
                 "/dev/hidrawN hid <HID device>\", \"vcard: opened\", \"vcard: closed\",\n"
                 "\"vcard: output <hex> | <decoded>\", \"vcard: sent <hex>\", \"vcard: unplugged\",\n"
                 "\"vcard: plugged\", \"vcard: removed\".\n");
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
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

// Ctrl+C and friends reach the loop through this pipe, so poll wakes up.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool writeEvent(int fd, const uhid_event& event)
{
    for (;;) {
        const ssize_t n = ::write(fd, &event, sizeof event);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof event);
    }
}

// The sysfs name of the HID device whose uniq is ours and its hidraw node,
// once the kernel has made them.
std::optional<std::pair<std::string, std::string>> findNode(const std::string& uniq)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/bus/hid/devices", ec)) {
        std::ifstream uevent(entry.path() / "uevent");
        std::string line;
        bool ours = false;
        while (std::getline(uevent, line))
            if (line == "HID_UNIQ=" + uniq) ours = true;
        if (!ours) continue;
        std::error_code ec2;
        for (const auto& raw : fs::directory_iterator(entry.path() / "hidraw", ec2))
            return std::make_pair(entry.path().filename().string(), "/dev/" + raw.path().filename().string());
    }
    return std::nullopt;
}

// The log is opened as root: it must not follow a symlink planted at its
// name, nor write into a device, a pipe or a hard link to another file. A
// regular file is emptied.
FILE* openLog(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "vcard: cannot write %s: %s\n", path.c_str(),
                     errno == ELOOP   ? "it is a symbolic link"
                     : errno == ENXIO ? "not a regular file" // a pipe or socket nobody reads
                                      : std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "vcard: cannot write %s: not a regular file\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    if (st.st_nlink > 1) {
        std::fprintf(stderr, "vcard: cannot write %s: it has other hard links\n", path.c_str());
        ::close(fd);
        return nullptr;
    }
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        std::fprintf(stderr, "vcard: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) ::close(fd);
    return file;
}

class VirtualCard {
public:
    explicit VirtualCard(Options options) : options_(std::move(options))
    {
        for (auto& report : options_.sends) queued_.push_back({report, true, true});
    }

    int run()
    {
        uniq_ = "vcard-" + std::to_string(::getpid());
        if (!options_.logPath.empty()) {
            log_ = openLog(options_.logPath);
            if (!log_) return 1;
        }
        const bool made = options_.usb ? setUpGadget() : setUpUhid();
        if (!made) {
            if (log_) std::fclose(log_);
            return 1;
        }
        if (options_.usb)
            say("created virtual card vendor 0x%04X product 0x%04X (usb %s, serial %s), pattern %s at %g/s",
                options_.vendor, options_.product, gadget_->udc().c_str(), uniq_.c_str(), card::patternName(pattern_),
                options_.rate);
        else
            say("created virtual card vendor 0x%04X product 0x%04X (uhid, uniq %s), pattern %s at %g/s",
                options_.vendor, options_.product, uniq_.c_str(), card::patternName(pattern_), options_.rate);

        loop();

        unplug();
        if (fd_ >= 0) ::close(fd_);
        gadget_.reset();
        say("removed");
        if (log_) std::fclose(log_);
        return 0;
    }

private:
    struct Queued {
        std::vector<uint8_t> bytes;
        bool announce;    // a report given by --send or "s": say when it went
        bool waitForOpen; // --send: hold it until a program has the card open
    };

    bool setUpUhid()
    {
        fd_ = ::open(kUhidPath, O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            std::fprintf(stderr,
                         "vcard: cannot open %s: %s\n"
                         "vcard: it needs the uhid module (modprobe uhid) and root or write access to %s\n",
                         kUhidPath, std::strerror(errno), kUhidPath);
            return false;
        }
        if (!createUhid()) {
            std::fprintf(stderr, "vcard: cannot create the card: %s\n", std::strerror(errno));
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        present_ = true;
        plugged_ = Clock::now();
        return true;
    }

    bool setUpGadget()
    {
        if (const int stale = UsbGadget::removeStale())
            std::fprintf(stderr, "vcard: removed %d gadget(s) left by vcard processes that no longer run\n", stale);
        GadgetConfig config;
        config.name = uniq_;
        config.vendorId = options_.vendor;
        config.productId = options_.product;
        config.serial = uniq_;
        config.manufacturer = "Brevanta (vcard)";
        config.product = "Brevanta virtual card";
        config.reportDescriptor.assign(card::kCardReportDescriptor.begin(), card::kCardReportDescriptor.end());
        config.reportLength = card::kOutputImageBytes;
        std::string error;
        auto gadget = UsbGadget::create(config, error);
        if (!gadget) {
            std::fprintf(stderr, "vcard: cannot make the USB gadget: %s\n", error.c_str());
            return false;
        }
        gadget_.emplace(std::move(*gadget));
        if (!plugGadget(error)) {
            std::fprintf(stderr, "vcard: %s\n", error.c_str());
            gadget_.reset();
            return false;
        }
        return true;
    }

    bool plugGadget(std::string& error)
    {
        if (!gadget_->bind(options_.udc, error)) return false;
        if (gadget_->openNode(error) < 0) {
            gadget_->unbind();
            return false;
        }
        present_ = true;
        plugged_ = Clock::now();
        return true;
    }

    // The card leaves the bus: the host sees it unplugged.
    void unplug()
    {
        if (!present_) return;
        if (options_.usb) {
            gadget_->unbind();
        } else {
            uhid_event event{};
            event.type = UHID_DESTROY;
            writeEvent(fd_, event);
        }
        present_ = started_ = opened_ = nodeFound_ = inFlight_ = false;
        latest_.reset();
    }

    bool plug()
    {
        if (present_) return true;
        if (options_.usb) {
            std::string error;
            if (!plugGadget(error)) {
                std::fprintf(stderr, "vcard: %s\n", error.c_str());
                return false;
            }
            return true;
        }
        if (!createUhid()) {
            std::fprintf(stderr, "vcard: cannot create the card: %s\n", std::strerror(errno));
            return false;
        }
        present_ = true;
        plugged_ = Clock::now();
        return true;
    }

    bool createUhid()
    {
        uhid_event event{};
        event.type = UHID_CREATE2;
        auto& c = event.u.create2;
        std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "Brevanta virtual card");
        std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "vcard");
        std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", uniq_.c_str());
        c.rd_size = card::kCardReportDescriptor.size();
        c.bus = BUS_USB;
        c.vendor = options_.vendor;
        c.product = options_.product;
        c.version = 0x0100;
        c.country = 0;
        std::memcpy(c.rd_data, card::kCardReportDescriptor.data(), card::kCardReportDescriptor.size());
        return writeEvent(fd_, event);
    }

    int deviceFd() const { return options_.usb ? (gadget_ ? gadget_->fd() : -1) : fd_; }

    // Input reports may go out: uhid, while a program holds the card open; a
    // USB card, once the host has set it up (the host polls the endpoint
    // only while a program holds the node open, so a report written earlier
    // waits there).
    // Pattern reports may go out: uhid, while a program holds the card open;
    // USB, once the host has set the card up and its node exists (or a
    // second later when the host is another computer). The host takes the
    // reports of a USB card and drops them while no program holds the node
    // open, as it does with a real card.
    bool canSend() const
    {
        if (!options_.usb) return opened_;
        return started_ && (nodeFound_ || Clock::now() - startedAt_ > std::chrono::seconds(1));
    }

    // Reports given with --send wait until a program has the card open: with
    // USB, until its first output report (the panel resets every card it
    // takes up), since they would be dropped before. A report typed with "s"
    // goes as soon as the card can send at all: a USB card cannot see a
    // program that only reads it (such as quendrixctl read) open its node,
    // and the person typing decides when to send.
    bool canSendGiven() const
    {
        return canSend() && !queued_.empty() && (opened_ || !queued_.front().waitForOpen);
    }

    void loop()
    {
        const auto start = Clock::now();
        // No --seconds: no deadline (the end of time).
        const auto deadline = options_.seconds
            ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options_.seconds))
            : Clock::time_point::max();
        nextTick_ = start;
        bool stdinOpen = true;
        auto nextStateCheck = start;

        while (!quit_) {
            auto now = Clock::now();
            if (now >= deadline) break;

            if (options_.usb && present_ && now >= nextStateCheck) {
                checkGadgetState();
                nextStateCheck = now + (started_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(20));
            }
            if (canSendGiven()) sendQueued();
            else if (canSend() && latest_ && sendRaw(*latest_)) latest_.reset();
            if (canSend() && period() && now >= nextTick_) {
                sendTick();
                nextTick_ += *period();
                if (nextTick_ < now) nextTick_ = now + *period(); // fell behind: do not burst
            }

            // Sleep until the next thing to do.
            auto wake = now + std::chrono::seconds(1);
            wake = std::min(wake, deadline);
            if (canSend() && period()) wake = std::min(wake, nextTick_);
            if (options_.usb && present_) wake = std::min(wake, nextStateCheck);
            const bool waiting = (latest_ && canSend()) || canSendGiven();
            if (options_.usb && waiting && !inFlight_)
                wake = std::min(wake, std::max(now + std::chrono::milliseconds(5), writeRetryAt_));
            if (present_ && !nodeFound_ && now - plugged_ < std::chrono::seconds(10))
                wake = std::min(wake, now + std::chrono::milliseconds(20));
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();

            short deviceEvents = 0;
            if (options_.usb) {
                if (!holdOutputs_) deviceEvents |= POLLIN;
                if (inFlight_) deviceEvents |= POLLOUT; // the host took the pending report
            } else {
                deviceEvents = POLLIN;
            }
            pollfd fds[3] = {{deviceFd(), deviceEvents, 0},
                             {signalPipe[0], POLLIN, 0},
                             {stdinOpen ? 0 : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 3, static_cast<int>(std::max<long long>(waitMs, 0)));
            if (ready < 0 && errno != EINTR) {
                std::fprintf(stderr, "vcard: poll: %s\n", std::strerror(errno));
                break;
            }
            if (ready > 0) {
                if (fds[1].revents) break;
                if (!options_.usb && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                    std::fprintf(stderr, "vcard: %s failed\n", kUhidPath);
                    break;
                }
                if (options_.usb) {
                    if (fds[0].revents & POLLOUT) inputTaken();
                    if (fds[0].revents & POLLIN) readGadgetOutput();
                } else if (fds[0].revents & POLLIN) {
                    readEvent();
                }
                if (fds[2].revents) stdinOpen = readStdin();
            }
            if (present_ && started_ && !nodeFound_) {
                if (const auto node = findNode(uniq_)) {
                    nodeFound_ = true;
                    say("node %s hid %s", node->second.c_str(), node->first.c_str());
                }
            }
        }
    }

    std::optional<Clock::duration> period() const
    {
        if (options_.rate <= 0 || pattern_ == card::Pattern::None) return std::nullopt;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
    }

    // USB: "started" once the host has configured the device, "stopped" when
    // it no longer is (the host let it go, as usbip bind does).
    void checkGadgetState()
    {
        const bool configured = gadget_->udcState() == "configured";
        if (configured == started_) return;
        started_ = configured;
        if (started_) {
            startedAt_ = Clock::now();
            say("started");
            return;
        }
        opened_ = false;
        say("stopped");
    }

    // USB: the report written last has left the endpoint.
    void inputTaken() { inFlight_ = false; }

    void readGadgetOutput()
    {
        uint8_t buffer[1 + 64];
        const ssize_t n = ::read(gadget_->fd(), buffer + 1, sizeof buffer - 1);
        if (n <= 0) return;
        // USB carries no report-ID byte for a device without report IDs; it
        // is put back so that the lines read the same as with uhid.
        buffer[0] = 0;
        // Nothing tells a gadget that a program opened the card's node, but
        // only a program that holds it open can write to it.
        if (!opened_) {
            opened_ = true;
            say("opened");
        }
        onOutput(buffer, static_cast<size_t>(n) + 1);
    }

    void readEvent()
    {
        uhid_event event{};
        const ssize_t n = ::read(fd_, &event, sizeof event);
        if (n < static_cast<ssize_t>(sizeof event.type)) return;
        switch (event.type) {
        case UHID_START: started_ = true; say("started"); break;
        case UHID_STOP: started_ = false; say("stopped"); break;
        case UHID_OPEN: opened_ = true; say("opened"); break;
        case UHID_CLOSE: opened_ = false; say("closed"); break;
        case UHID_OUTPUT: onOutput(event.u.output.data, std::min<size_t>(event.u.output.size, UHID_DATA_MAX)); break;
        case UHID_GET_REPORT: {
            // The card has no feature or readable reports.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            writeEvent(fd_, reply);
            break;
        }
        case UHID_SET_REPORT: {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            writeEvent(fd_, reply);
            break;
        }
        default: break;
        }
    }

    void onOutput(const uint8_t* data, size_t size)
    {
        const std::span<const uint8_t> report(data, size);
        const std::string line = describeOutputReport(report);
        say("output %s", line.c_str());
        if (log_) {
            std::fprintf(log_, "%s\n", line.c_str());
            std::fflush(log_);
        }
        if (const auto received = card::parseOutputReport(report)) {
            loopback_ = card::loopbackInputs(received->image);
            if (pattern_ == card::Pattern::Loopback && canSend()) sendInputs(loopback_);
        }
    }

    // Returns false once stdin has ended.
    bool readStdin()
    {
        char buffer[512];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return n < 0 && errno == EINTR;
        const size_t tooLongBefore = lines_.tooLong();
        for (auto& line : lines_.feed(std::string_view(buffer, static_cast<size_t>(n)))) command(std::move(line));
        if (lines_.tooLong() != tooLongBefore)
            say("a line over %zu characters was ignored", kMaxCommandLine);
        return true;
    }

    void command(std::string line)
    {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) return;
        const std::string word = line.substr(0, line.find(' '));
        const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
        if (word == "q" || word == "quit") {
            quit_ = true;
        } else if (word == "s" || word == "send") {
            std::string error;
            if (auto bytes = parseInputReportText(rest, error)) queued_.push_back({std::move(*bytes), true, false});
            else say("s: %s", error.c_str());
        } else if (word == "p" || word == "pattern") {
            if (const auto pattern = card::parsePattern(rest)) {
                pattern_ = *pattern;
                tick_ = 0;
                say("pattern %s", card::patternName(pattern_));
            } else {
                say("unknown pattern: %s", rest.c_str());
            }
        } else if (word == "unplug") {
            if (present_) {
                unplug();
                say("unplugged");
            }
        } else if (word == "plug") {
            if (!present_ && plug()) say("plugged");
        } else if (word == "o" || word == "outputs") {
            if (!options_.usb) {
                say("o: only with --usb (uhid hands every output report over at once)");
            } else if (rest == "off" || rest == "on") {
                holdOutputs_ = rest == "off";
                say("outputs %s", holdOutputs_ ? "held" : "taken");
            } else {
                say("o takes on or off: %s", rest.c_str());
            }
        } else {
            say("unknown command: %s (q, s HEX, p NAME, unplug, plug, o on|off)", line.c_str());
        }
    }

    void sendQueued()
    {
        while (canSendGiven()) {
            if (!sendRaw(queued_.front().bytes)) return;
            const auto report = std::move(queued_.front());
            queued_.pop_front();
            if (report.announce) say("sent %s", hexString(report.bytes).c_str());
        }
        if (latest_ && sendRaw(*latest_)) latest_.reset();
    }

    void sendTick()
    {
        if (pattern_ == card::Pattern::Loopback) sendInputs(loopback_);
        else sendInputs(card::patternInputs(pattern_, tick_++));
    }

    // A pattern's report: with USB, when the endpoint still holds an earlier
    // report, it waits in place of any older one not yet written.
    void sendInputs(const card::Inputs& inputs)
    {
        const auto report = card::encodeInputReport(inputs);
        if (!options_.usb) {
            sendRaw(report);
            return;
        }
        if (queued_.empty() && sendRaw(report)) return;
        latest_.emplace(report.begin(), report.end());
    }

    // Returns false when the report did not go (with USB: it must wait).
    bool sendRaw(std::span<const uint8_t> report)
    {
        if (options_.usb) {
            if (inFlight_ || Clock::now() < writeRetryAt_) return false;
            const ssize_t n = ::write(gadget_->fd(), report.data(), report.size());
            if (n == static_cast<ssize_t>(report.size())) {
                inFlight_ = true;
                return true;
            }
            // The endpoint is disabled while the host resets or sets up the
            // device again: try again shortly.
            if (n < 0 && errno == ESHUTDOWN) writeRetryAt_ = Clock::now() + std::chrono::milliseconds(100);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                std::fprintf(stderr, "vcard: sending an input report failed: %s\n", std::strerror(errno));
            return false;
        }
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        if (writeEvent(fd_, event)) return true;
        std::fprintf(stderr, "vcard: sending an input report failed: %s\n", std::strerror(errno));
        return false;
    }

    Options options_;
    card::Pattern pattern_ = options_.pattern;
    int fd_ = -1; // /dev/uhid
    std::optional<UsbGadget> gadget_;
    FILE* log_ = nullptr;
    std::string uniq_;
    bool present_ = false; // on the bus (not unplugged)
    Clock::time_point plugged_;
    bool started_ = false;
    Clock::time_point startedAt_;
    bool opened_ = false;
    bool nodeFound_ = false;
    bool quit_ = false;
    bool inFlight_ = false;    // USB: a report waits in the endpoint for the host
    Clock::time_point writeRetryAt_; // USB: no write before this
    bool holdOutputs_ = false; // USB: output reports are left in the endpoint
    uint64_t tick_ = 0;
    Clock::time_point nextTick_;
    card::Inputs loopback_;
    std::deque<Queued> queued_;
    std::optional<std::vector<uint8_t>> latest_;
    LineSplitter lines_;
};

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = parseOptions(args);
    if (parsed.help) {
        printUsage(stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "vcard: %s\n", parsed.error.c_str());
        return 2;
    }

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vcard: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    VirtualCard card(std::move(*parsed.options));
    return card.run();
}
