#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The virtual card (tools/vcard) run as a child process: its stdin takes
// commands ("s HEX" sends an input report, "q" removes the card), its stdout
// says what happens to the card ("vcard: node /dev/hidrawN ...", "vcard:
// opened", "vcard: output <hex> | ..."). Every line is kept with the time it
// was read.
class VcardProcess {
public:
    using Clock = std::chrono::steady_clock;

    struct Line {
        Clock::time_point at;
        std::string text;
    };

    // Starts vcard with the given options. Throws std::runtime_error when it
    // cannot be started.
    explicit VcardProcess(std::vector<std::string> args);
    ~VcardProcess(); // removes the card if still there (asks vcard to quit; kills it after 5 s)

    VcardProcess(const VcardProcess&) = delete;
    VcardProcess& operator=(const VcardProcess&) = delete;

    // The card's hidraw node once vcard has found it; empty on time-out.
    std::string waitNode(std::chrono::milliseconds timeout);

    // The first line (from index from on) that starts with prefix.
    std::optional<Line> waitLine(const std::string& prefix, std::chrono::milliseconds timeout, size_t from = 0);
    bool sawLine(const std::string& prefix) const;
    std::vector<Line> lines() const;

    // Sends one input report (data bytes as hex, no report ID).
    void send(const std::string& hex);
    // Any stdin command of vcard ("unplug", "plug", "o off").
    void command(const std::string& line);

    // Every output report received so far, report-ID byte first, with the
    // time vcard printed it.
    std::vector<std::vector<uint8_t>> outputs() const;
    std::vector<Clock::time_point> outputTimes() const;
    bool waitOutputs(size_t count, std::chrono::milliseconds timeout);

    // Removes the card and waits for vcard to end. Returns its exit status,
    // or -1 when it did not end in time (it is killed then).
    int quit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The same after sending vcard a signal (SIGTERM, SIGINT).
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for vcard to end by itself (--seconds); as quit otherwise.
    int waitExit(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

    // The path of the vcard program, from the environment (VCARD) or the
    // build.
    static std::string program();

private:
    void readOutput();
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    int status_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
    std::thread reader_;
};

// Whether the cards of this run are USB gadgets (VCARD_USB=1, set by
// usb-guest-setup): VcardProcess then starts vcard with --usb.
bool UsbCards();

// Bytes from space-separated hex pairs ("00 FF 1A"); nothing on any other
// text.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& bytes);
