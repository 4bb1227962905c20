// vcard: a virtual Brevanta card made through /dev/uhid, for trying the panel
// without a card and for automated tests. It sends input reports (a pattern
// and/or given reports), prints every output report it receives, and removes
// the card on Ctrl+C, on "q" typed on stdin or after --seconds.

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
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

#include "tools/vcard/card_reports.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vcard;

constexpr const char* kUhidPath = "/dev/uhid";

struct Options {
    uint16_t vendor = 0x0000;
    uint16_t product = 0x0012;
    double rate = 20.0; // input reports per second; 0: none of the pattern
    Pattern pattern = Pattern::Ramp;
    std::vector<std::vector<uint8_t>> sends;
    std::optional<double> seconds;
    std::string logPath;
};

void printUsage(FILE* to)
{
    std::fprintf(to,
                 "usage: vcard [options]\n"
                 "Creates a virtual Brevanta card through /dev/uhid (needs the uhid module and\n"
                 "root or write access to /dev/uhid) until Ctrl+C, \"q\" on stdin or --seconds.\n"
                 "\n"
                 "  --product ID       product ID, 0x12 (default) or 0xF0 (any 16-bit value)\n"
                 "  --vendor ID        vendor ID (default 0)\n"
                 "  --rate HZ          input reports per second of the pattern (default 20; 0: none)\n"
                 "  --pattern NAME     ramp (default): phase-shifted ramps on An-1..An-8\n"
                 "                     walk: one digital input on at a time, IN1..IN10\n"
                 "                     loopback: each output report's digital outputs go to\n"
                 "                       IN1..IN8 and Ser-1/4 to An-1 (sent at once and at the rate)\n"
                 "                     none: no reports but the given ones\n"
                 "  --send \"HEX\"       an input report to send (10 data bytes, no report ID), e.g.\n"
                 "                     \"10 20 30 40 50 60 70 80 0F 02\"; may be repeated. Given\n"
                 "                     reports go out in order as soon as the card is opened.\n"
                 "  --seconds N        remove the card after N seconds\n"
                 "  --log FILE         write each received output report to FILE, one a line\n"
                 "\n"
                 "stdin commands: q (remove the card and quit), s HEX (send a report),\n"
                 "p NAME (switch pattern).\n"
                 "Lines printed: \"vcard: created ...\", \"vcard: node /dev/hidrawN ...\",\n"
                 "\"vcard: opened\", \"vcard: closed\", \"vcard: output <hex> | <decoded>\",\n"
                 "\"vcard: sent <hex>\", \"vcard: removed\".\n");
}

std::optional<long> parseNumber(const std::string& text, long min, long max)
{
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<double> parseDecimal(const std::string& text, double min, double max)
{
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(value >= min && value <= max)) return std::nullopt;
    return value;
}

// Returns nothing after printing why the options are wrong.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            std::exit(0);
        }
        std::string value;
        const auto eq = arg.find('=');
        if (arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "vcard: %s needs a value\n", arg.c_str());
            return std::nullopt;
        }

        bool ok = true;
        if (arg == "--product" || arg == "--vendor") {
            const auto id = parseNumber(value, 0, 0xFFFF);
            ok = id.has_value();
            if (ok) (arg == "--product" ? options.product : options.vendor) = static_cast<uint16_t>(*id);
        } else if (arg == "--rate") {
            const auto rate = parseDecimal(value, 0, 1000);
            ok = rate.has_value();
            if (ok) options.rate = *rate;
        } else if (arg == "--pattern") {
            const auto pattern = parsePattern(value);
            ok = pattern.has_value();
            if (ok) options.pattern = *pattern;
        } else if (arg == "--send") {
            auto bytes = parseHexBytes(value);
            ok = bytes && bytes->size() <= UHID_DATA_MAX;
            if (ok) options.sends.push_back(std::move(*bytes));
        } else if (arg == "--seconds") {
            const auto seconds = parseDecimal(value, 0, 1e7);
            ok = seconds.has_value();
            if (ok) options.seconds = *seconds;
        } else if (arg == "--log") {
            options.logPath = value;
        } else {
            std::fprintf(stderr, "vcard: unknown option %s (see --help)\n", arg.c_str());
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "vcard: bad value for %s: %s\n", arg.c_str(), value.c_str());
            return std::nullopt;
        }
    }
    return options;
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

class VirtualCard {
public:
    explicit VirtualCard(Options options) : options_(std::move(options))
    {
        for (auto& report : options_.sends) queued_.push_back(report);
    }

    int run()
    {
        fd_ = ::open(kUhidPath, O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            std::fprintf(stderr,
                         "vcard: cannot open %s: %s\n"
                         "vcard: it needs the uhid module (modprobe uhid) and root or write access to %s\n",
                         kUhidPath, std::strerror(errno), kUhidPath);
            return 1;
        }
        if (!options_.logPath.empty()) {
            log_ = std::fopen(options_.logPath.c_str(), "w");
            if (!log_) {
                std::fprintf(stderr, "vcard: cannot write %s: %s\n", options_.logPath.c_str(), std::strerror(errno));
                ::close(fd_);
                return 1;
            }
        }
        if (!create()) {
            std::fprintf(stderr, "vcard: cannot create the card: %s\n", std::strerror(errno));
            ::close(fd_);
            return 1;
        }
        say("created virtual card vendor 0x%04X product 0x%04X (uhid, uniq %s), pattern %s at %g/s",
            options_.vendor, options_.product, uniq_.c_str(), patternName(pattern_), options_.rate);

        loop();

        uhid_event event{};
        event.type = UHID_DESTROY;
        writeEvent(fd_, event);
        ::close(fd_);
        say("removed");
        if (log_) std::fclose(log_);
        return 0;
    }

private:
    bool create()
    {
        uniq_ = "vcard-" + std::to_string(::getpid());
        uhid_event event{};
        event.type = UHID_CREATE2;
        auto& c = event.u.create2;
        std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "Brevanta virtual card");
        std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "vcard");
        std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", uniq_.c_str());
        c.rd_size = kCardReportDescriptor.size();
        c.bus = BUS_USB;
        c.vendor = options_.vendor;
        c.product = options_.product;
        c.version = 0x0100;
        c.country = 0;
        std::memcpy(c.rd_data, kCardReportDescriptor.data(), kCardReportDescriptor.size());
        return writeEvent(fd_, event);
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
        std::string stdinText;

        while (!quit_) {
            auto now = Clock::now();
            if (now >= deadline) break;

            if (opened_) sendQueued();
            if (opened_ && period() && now >= nextTick_) {
                sendTick();
                nextTick_ += *period();
                if (nextTick_ < now) nextTick_ = now + *period(); // fell behind: do not burst
            }

            // Sleep until the next thing to do.
            auto wake = now + std::chrono::seconds(1);
            wake = std::min(wake, deadline);
            if (opened_ && period()) wake = std::min(wake, nextTick_);
            if (started_ && !nodeFound_ && now - start < std::chrono::seconds(10))
                wake = std::min(wake, now + std::chrono::milliseconds(20));
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();

            pollfd fds[3] = {{fd_, POLLIN, 0}, {signalPipe[0], POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 3, static_cast<int>(std::max<long long>(waitMs, 0)));
            if (ready < 0 && errno != EINTR) {
                std::fprintf(stderr, "vcard: poll: %s\n", std::strerror(errno));
                break;
            }
            if (ready > 0) {
                if (fds[1].revents) break;
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    std::fprintf(stderr, "vcard: %s failed\n", kUhidPath);
                    break;
                }
                if (fds[0].revents & POLLIN) readEvent();
                if (fds[2].revents) stdinOpen = readStdin(stdinText);
            }
            if (started_ && !nodeFound_) {
                if (const auto node = findNode(uniq_)) {
                    nodeFound_ = true;
                    say("node %s hid %s", node->second.c_str(), node->first.c_str());
                }
            }
        }
    }

    std::optional<Clock::duration> period() const
    {
        if (options_.rate <= 0 || pattern_ == Pattern::None) return std::nullopt;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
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
        if (const auto decoded = decodeOutputReport(report)) {
            loopback_ = loopbackInputs(decoded->outputs);
            if (pattern_ == Pattern::Loopback && opened_) sendInputs(loopback_);
        }
    }

    // Returns false once stdin has ended.
    bool readStdin(std::string& pending)
    {
        char buffer[512];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return n < 0 && errno == EINTR;
        pending.append(buffer, static_cast<size_t>(n));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            command(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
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
            auto bytes = parseHexBytes(rest);
            if (bytes && bytes->size() <= UHID_DATA_MAX) queued_.push_back(std::move(*bytes));
            else say("not a report: %s", rest.c_str());
        } else if (word == "p" || word == "pattern") {
            if (const auto pattern = parsePattern(rest)) {
                pattern_ = *pattern;
                tick_ = 0;
                say("pattern %s", patternName(pattern_));
            } else {
                say("unknown pattern: %s", rest.c_str());
            }
        } else {
            say("unknown command: %s (q, s HEX, p NAME)", line.c_str());
        }
    }

    void sendQueued()
    {
        while (!queued_.empty()) {
            const auto report = std::move(queued_.front());
            queued_.pop_front();
            if (sendRaw(report)) say("sent %s", hexString(report).c_str());
        }
    }

    void sendTick()
    {
        if (pattern_ == Pattern::Loopback) sendInputs(loopback_);
        else sendInputs(patternInputs(pattern_, tick_++));
    }

    void sendInputs(const CardInputs& inputs)
    {
        const auto report = encodeInputReport(inputs);
        sendRaw(report);
    }

    bool sendRaw(std::span<const uint8_t> report)
    {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(event.u.input2.data, report.data(), report.size());
        if (writeEvent(fd_, event)) return true;
        std::fprintf(stderr, "vcard: sending an input report failed: %s\n", std::strerror(errno));
        return false;
    }

    Options options_;
    Pattern pattern_ = options_.pattern;
    int fd_ = -1;
    FILE* log_ = nullptr;
    std::string uniq_;
    bool started_ = false;
    bool opened_ = false;
    bool nodeFound_ = false;
    bool quit_ = false;
    uint64_t tick_ = 0;
    Clock::time_point nextTick_;
    CardInputs loopback_;
    std::deque<std::vector<uint8_t>> queued_;
};

} // namespace

int main(int argc, char** argv)
{
    auto options = parseOptions(argc, argv);
    if (!options) return 2;

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("vcard: pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    VirtualCard card(std::move(*options));
    return card.run();
}
