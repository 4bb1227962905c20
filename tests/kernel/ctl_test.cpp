// Runs in the guest (as root): quendrixctl, the program itself, on real
// hidraw nodes of virtual cards (tools/vcard).
//
// Under usb-guest-setup (VCARD_USB=1) the cards are USB HID gadgets on
// dummy_hcd (vcard --usb, which VcardProcess passes) instead of uhid devices.
// Everything else is the same for both kinds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hid/linux/hidraw_node.h"
#include "tests/helpers/spawn_child.h"
#include "held_writes.h"
#include "uhid_device.h"
#include "vcard_process.h"

using namespace std::chrono_literals;

namespace {

int minorOf(const std::string& node)
{
    const auto number = hidrawNumber(node);
    return number ? static_cast<int>(*number) : -1;
}

// How quendrixctl's stdout is set up: a pipe that the test reads (the
// default), or a descriptor of the test's (/dev/full, a pipe nobody reads),
// with SIGPIPE at its default or ignored.
struct CtlOutput {
    int fd = -1;
    bool ignoreSigpipe = false;
};

// quendrixctl as a child process, its stdout and stderr kept apart, line by
// line. prefix goes before the program (to run it as another user).
class Ctl {
public:
    explicit Ctl(std::vector<std::string> args, std::vector<std::string> prefix = {}, CtlOutput output = {})
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> all = prefix;
        all.push_back(QUENDRIXCTL_PROGRAM);
        all.insert(all.end(), args.begin(), args.end());
        try {
            pid_ = SpawnChild(std::move(all), output.fd >= 0 ? output.fd : out[1], err[1], output.ignoreSigpipe);
        } catch (...) {
            for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
            throw;
        }
        close(out[1]);
        close(err[1]);
        readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
    }

    ~Ctl()
    {
        if (status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (auto& reader : readers_) reader.join();
    }

    pid_t pid() const { return pid_; }

    // Exit code, or -1 when it did not end in time (it is killed then).
    int wait(std::chrono::milliseconds timeout = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                status_ = 255;
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        for (auto& reader : readers_) reader.join();
        readers_.clear();
        return status_;
    }

    // The first stdout line that matches, waiting up to timeout.
    std::string waitOut(const std::regex& pattern, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        std::string found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& line : out_)
                if (std::regex_match(line, pattern)) return found = line, true;
            return false;
        });
        return found;
    }

    std::vector<std::string> out() const
    {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::vector<std::string> err() const
    {
        std::lock_guard lock(mutex_);
        return err_;
    }
    std::string outText() const { return join(out()); }
    std::string errText() const { return join(err()); }

private:
    static std::string join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return text;
    }

    void collect(int fd, std::vector<std::string>& lines)
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            std::lock_guard lock(mutex_);
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                lines.push_back(pending.substr(0, nl));
            changed_.notify_all();
        }
        close(fd);
    }

    pid_t pid_ = -1;
    int status_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> out_, err_;
    std::vector<std::thread> readers_;
};

// Whether the process holds a socket of the kernel's uevent family (the
// udev or kernel monitor of the HID layer): from then on it hears of every
// device that comes or goes.
bool hasUeventSocket(pid_t pid)
{
    std::set<std::string> inodes;
    std::ifstream netlink("/proc/net/netlink");
    std::string line;
    std::getline(netlink, line); // header: sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
    while (std::getline(netlink, line)) {
        std::istringstream fields(line);
        std::string sk, inode;
        int protocol = -1;
        fields >> sk >> protocol;
        for (int i = 0; i < 8; ++i) fields >> inode;
        if (protocol == 15) inodes.insert("socket:[" + inode + "]");
    }
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && inodes.count(target.string())) return true;
    }
    return false;
}

std::string listLine(int card, const std::string& node, const char* access)
{
    return "card " + std::to_string(card) + "  product 0x0012  " + node + "  in 11  out 17  access " + access;
}

// Sends the input report again and again until quendrixctl has printed a
// line: a report sent before it holds the card open would be lost, and not
// every kind of virtual card can tell when that is.
void sendUntilRead(VcardProcess& card, Ctl& read, const std::string& hex)
{
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (read.out().empty() && std::chrono::steady_clock::now() < deadline) {
        card.send(hex);
        read.waitOut(std::regex(".*"), 200ms);
    }
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(Quendrixctl, ListShowsTheCardByItsNodeNumberAndNotOtherDevices)
{
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    UhidDevice other(OtherDeviceConfig());
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    ASSERT_FALSE(other.waitHidrawNode(10s).empty());
    const int number = minorOf(node);

    Ctl text({"list"});
    EXPECT_EQ(text.wait(), 0) << text.errText();
    EXPECT_EQ(text.out(), std::vector<std::string>{listLine(number, node, "rw")}) << text.outText();
    EXPECT_EQ(text.errText(), "");

    Ctl json({"list", "--json"});
    EXPECT_EQ(json.wait(), 0);
    EXPECT_EQ(json.out(), std::vector<std::string>{"{\"card\":" + std::to_string(number) +
                                                   ",\"product\":18,\"path\":\"" + node +
                                                   "\",\"input_length\":11,\"output_length\":17,\"access\":\"rw\"}"});
    EXPECT_EQ(other.timesOpened(), 0); // not a card: never opened
}

TEST(Quendrixctl, ReadDecodesAKnownReport)
{
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));

    const struct {
        std::vector<std::string> options;
        std::regex expected;
    } cases[] = {
        {{}, std::regex(R"(t=\d+\.\d{3} an=17,34,51,68,85,102,119,136 in=1111000001)")},
        {{"--json"},
         std::regex(R"(\{"t":\d+\.\d{3},"card":)" + number +
                    R"(,"analog":\[17,34,51,68,85,102,119,136\],"digital":\[1,1,1,1,0,0,0,0,0,1\],"wall":\d{10}\.\d{3}\})")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"read", number, "--count", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Ctl read(args);
        sendUntilRead(card, read, "11 22 33 44 55 66 77 88 0F 02");
        EXPECT_EQ(read.wait(), 0) << read.errText();
        ASSERT_EQ(read.out().size(), 1u) << read.outText();
        EXPECT_TRUE(std::regex_match(read.out()[0], c.expected)) << read.out()[0];
        EXPECT_EQ(read.errText(), "");
    }
    EXPECT_TRUE(card.outputs().empty()); // reading writes nothing
}

TEST(Quendrixctl, SendPutsExactlyTheReportOnTheCard)
{
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));

    const struct {
        std::vector<std::string> args;
        std::vector<uint8_t> expected;
    } cases[] = {
        {{"send", number, "--ser1", "$1F"},
         {0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{"send", number, "--ser2", "1023", "--motor4", "0x80", "--dout", "$81"},
         {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xCF, 0, 0, 0, 0x80, 0x81, 0, 0, 0, 0, 0, 0}},
        {{"reset", number}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        Ctl ctl(c.args);
        EXPECT_EQ(ctl.wait(), 0) << ctl.errText();
        ++sent;
        ASSERT_TRUE(card.waitOutputs(sent, 10s)) << testing::PrintToString(c.args);
        EXPECT_EQ(card.outputs().back(), c.expected) << testing::PrintToString(c.args);
    }
}

// A bench profile for the card: set by name sends the nearest raw step of
// each value, and a value beyond a limit is refused before anything goes
// out. The refused set runs first, so that the card's only report is the
// good one.
TEST(Quendrixctl, SetByTheNamesOfAProfilePutsExactlyTheReportOnTheCard)
{
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    char dir[] = "/tmp/profile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string profile = std::string(dir) + "/bench.toml";
    std::ofstream(profile) << "card = " << number << "\n"
                           << "[outputs.ser1]\nname = \"valve\"\nunit = \"%\"\n"
                              "scale = { raw = [0, 1023], value = [0, 100] }\nlimits = [0, 80]\n"
                              "[outputs.o3]\nname = \"pump\"\n";

    Ctl refused({"--profile", profile, "set", number, "valve=90", "pump=on"});
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_EQ(refused.errText(), "quendrixctl: valve (ser1): 90 % is above the high limit 80 %; nothing sent\n");

    // 40 % is raw 409.2: 409 goes out, sent as 1023 - 409 = 0x266; O3 is bit 2.
    Ctl set({"--profile", profile, "set", number, "valve=40", "pump=on"});
    EXPECT_EQ(set.wait(), 0) << set.errText();
    ASSERT_TRUE(card.waitOutputs(1, 10s));
    EXPECT_EQ(card.outputs(), (std::vector<std::vector<uint8_t>>{
                                  {0x00, 0x66, 0xFF, 0xFF, 0xFF, 0xBF, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0}}));
    std::filesystem::remove_all(dir);
}

TEST(Quendrixctl, WatchSeesAPlugAndAnUnplug)
{
    Ctl watch({"watch"});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!hasUeventSocket(watch.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(hasUeventSocket(watch.pid())) << watch.errText();

    auto card = std::make_unique<VcardProcess>(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card->waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    EXPECT_FALSE(watch.waitOut(std::regex("added card " + number + " product 0x0012"), 15s).empty())
        << watch.outText();

    EXPECT_EQ(card->quit(), 0);
    card.reset();
    EXPECT_FALSE(watch.waitOut(std::regex("removed card " + number), 15s).empty()) << watch.outText();

    // Ctrl+C ends it, with nothing else said.
    kill(watch.pid(), SIGINT);
    EXPECT_EQ(watch.wait(), 0);
    EXPECT_EQ(watch.out(), (std::vector<std::string>{"added card " + number + " product 0x0012",
                                                     "removed card " + number}));
    EXPECT_EQ(watch.errText(), "");
}

TEST(Quendrixctl, UserWithoutAccessToTheNode)
{
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const int number = minorOf(node);
    // The node as the kernel makes it, with no rule giving access: root's only.
    ASSERT_EQ(chown(node.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(node.c_str(), 0600), 0);

    const std::vector<std::string> prefix{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "--"};

    Ctl list({"list"}, prefix);
    EXPECT_EQ(list.wait(), 0) << list.errText();
    EXPECT_TRUE(contains(list.out(), listLine(number, node, "none"))) << list.outText();
    ASSERT_EQ(list.err().size(), 1u) << list.errText();
    EXPECT_NE(list.err()[0].find("card " + std::to_string(number) + ": no read/write access"), std::string::npos);
    EXPECT_NE(list.err()[0].find("udev rule"), std::string::npos) << list.err()[0];

    Ctl read({"read", std::to_string(number), "--count", "1"}, prefix);
    EXPECT_EQ(read.wait(), 4);
    EXPECT_EQ(read.err(), std::vector<std::string>{"quendrixctl: card " + std::to_string(number) +
                                                   ": no read/write access to " + node +
                                                   "; install the udev rule 70-brevanta.rules (see \"Using "
                                                   "cards as a normal user\" in the README)"});
    EXPECT_EQ(read.outText(), "");

    Ctl send({"send", std::to_string(number), "--dout", "1"}, prefix);
    EXPECT_EQ(send.wait(), 4);
    EXPECT_FALSE(card.sawLine("vcard: opened")); // nobody got in
}

TEST(Quendrixctl, ReadEndsWith6WhenTheCardIsUnplugged)
{
    auto card = std::make_unique<VcardProcess>(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card->waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));

    Ctl read({"read", number, "--json"});
    sendUntilRead(*card, read, "01 02 03 04 05 06 07 08 00 00");
    EXPECT_FALSE(read.waitOut(std::regex(R"(\{"t":.*"analog":\[1,2,3,4,5,6,7,8\].*)"), 1s).empty());
    EXPECT_EQ(card->quit(), 0);
    card.reset();
    EXPECT_EQ(read.wait(), 6) << read.errText();
    EXPECT_EQ(read.err(), std::vector<std::string>{"quendrixctl: card " + number + ": the card went away while reading"});
}

TEST(Quendrixctl, ReadAndListOnAFullDiskFailWithAMessage)
{
    VcardProcess card(std::vector<std::string>{"--rate", "50"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"read", number, "--count", "5"}, std::vector<std::string>{"list"},
          std::vector<std::string>{"list", "--json"}}) {
        Ctl ctl(args, {}, CtlOutput{full});
        EXPECT_EQ(ctl.wait(), 7) << testing::PrintToString(args);
        EXPECT_EQ(ctl.err(), std::vector<std::string>{"quendrixctl: stdout: write error: No space left on device"})
            << testing::PrintToString(args);
    }
    close(full);
}

// The descriptors that process pid holds on path, with their open flags.
std::vector<int> openFlagsOf(pid_t pid, const std::string& path)
{
    std::vector<int> flags;
    std::error_code ec;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        if (std::filesystem::read_symlink(fd.path(), ec) != path || ec) continue;
        std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0) flags.push_back(std::stoi(line.substr(6), nullptr, 8));
    }
    return flags;
}

TEST(Quendrixctl, ReadEndsAtOnceWhenTheReaderOfItsPipeHasGone)
{
    // As `quendrixctl read N | head -1` once head has gone, with a card that
    // sends nothing more: read has nothing to write, and must still end.
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    for (const bool ignored : {false, true}) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        Ctl read({"read", number}, {}, CtlOutput{out[1], ignored});
        close(out[1]);
        // It has the card open before the reader goes.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (openFlagsOf(read.pid(), node).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(openFlagsOf(read.pid(), node).empty()) << read.errText();
        close(out[0]);
        EXPECT_EQ(read.wait(10s), 7) << "SIGPIPE " << (ignored ? "ignored" : "default");
        EXPECT_EQ(read.err(),
                  std::vector<std::string>{"quendrixctl: stdout: write error: the reader has gone (broken pipe)"});
    }
}

TEST(Quendrixctl, ReadHoldsTheNodeOnceReadOnly)
{
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    Ctl read({"read", number});
    sendUntilRead(card, read, "01 02 03 04 05 06 07 08 00 00");
    ASSERT_FALSE(read.out().empty()) << read.errText();
    const auto flags = openFlagsOf(read.pid(), node);
    ASSERT_EQ(flags.size(), 1u) << "descriptors on " << node;
    EXPECT_EQ(flags[0] & O_ACCMODE, O_RDONLY);
    kill(read.pid(), SIGHUP); // a closed terminal ends it as Ctrl+C does
    EXPECT_EQ(read.wait(), 0);
}

TEST(Quendrixctl, ListIsNoReaderForACardWaitingToSend)
{
    // vcard --send holds its report until a program opens the card: list
    // must not be taken for one, or the report goes to nobody.
    VcardProcess card(std::vector<std::string>{"--pattern", "none", "--send", "0A 0B 0C 0D 0E 0F 10 11 00 00"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    Ctl list({"list"});
    EXPECT_EQ(list.wait(), 0) << list.errText();
    EXPECT_TRUE(contains(list.out(), listLine(minorOf(node), node, "rw"))) << list.outText();
    EXPECT_FALSE(card.sawLine("vcard: opened"));
    EXPECT_FALSE(card.sawLine("vcard: sent"));

    if (getenv("VCARD_USB") == nullptr) {
        // The report goes to the first real reader (uhid tells vcard of the
        // open; a USB card cannot see it and waits for an output report).
        Ctl read({"read", number, "--count", "1"});
        EXPECT_EQ(read.wait(), 0) << read.errText();
        ASSERT_EQ(read.out().size(), 1u);
        EXPECT_NE(read.out()[0].find("an=10,11,12,13,14,15,16,17"), std::string::npos) << read.out()[0];
    }
}

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Whether the process has ended and waits to be reaped.
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

// A USB card that stops taking output reports: send gives up after the HID
// layer's 1 s with exit code 5 and says that the card did not take the
// report. When the process itself ends, after its exit or killed, is
// measured here: its write thread cannot leave the kernel before usbhid gives
// up on the report (5 s), as quendrixctl's help says.
TEST(Quendrixctl, SendToACardThatTakesNoReportFailsWith5AfterASecond)
{
    if (!UsbCards()) GTEST_SKIP() << "uhid takes every output report at once; this needs a USB card";
    VcardProcess card(std::vector<std::string>{"--pattern", "none"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));
    card.command("o off");
    ASSERT_TRUE(card.waitLine("vcard: outputs held", 5s).has_value());

    // The gadget's queued OUT requests take the first few reports.
    int code = 0;
    double messageMs = 0, endMs = 0;
    std::vector<std::string> err;
    for (int i = 0; i < 10 && code == 0; ++i) {
        const auto t0 = Clock::now();
        Ctl send({"send", number, "--motor1", std::to_string(i + 1)});
        ASSERT_TRUE(pollUntil([&] { return !send.err().empty() || hasEnded(send.pid()); }, 20s));
        messageMs = msBetween(t0, Clock::now());
        code = send.wait();
        endMs = msBetween(t0, Clock::now());
        err = send.err();
        std::printf("measured: quendrixctl send %d to a card that stopped reading: message after %.0f ms, "
                    "exit code %d after %.0f ms\n", i + 1, messageMs, code, endMs);
    }
    ASSERT_EQ(code, 5) << "every send went through: did the card stop reading?";
    EXPECT_EQ(err, std::vector<std::string>{"quendrixctl: card " + number +
                                            ": the card did not take the report within 1 s"});
    // The message comes once the write's 1 s is up (the process's own start
    // and listing add to it on a loaded machine), well before the kernel
    // gives up on the report; the process ends only then.
    EXPECT_GE(messageMs, 900.0);
    EXPECT_LT(messageMs, 4000.0) << "the message waited for the kernel to give up on the report";
    EXPECT_GT(endMs, messageMs);

    // A process killed while its write is in the kernel.
    const auto t0 = Clock::now();
    Ctl killed({"send", number});
    ASSERT_TRUE(pollUntil([&] { return ThreadsInKernelWrite(killed.pid()) > 0; }, 10s)) << "the write was not held";
    const double heldAfter = msBetween(t0, Clock::now());
    kill(killed.pid(), SIGKILL);
    const auto killedAt = Clock::now();
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    std::printf("measured: quendrixctl send killed %.0f ms after its start, while its write was in the kernel, "
                "ended %.0f ms after the kill (%.0f ms after its start)\n",
                heldAfter, msBetween(killedAt, Clock::now()), msBetween(t0, Clock::now()));
}

// A recording in quendrixctl read --json's own lines, played back by vcard
// --replay, reads back report for report. A uhid card starts the replay when
// the reader opens it. A USB card cannot see that (and the host drops what
// it takes in the first 50 ms after an open): it starts at its first output
// report, here a reset sent once the reader holds the node.
TEST(Quendrixctl, ReadGivesBackAReplayedRecordingReportForReport)
{
    constexpr int kReports = 25;
    char dir[] = "/tmp/replay-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/card.jsonl";
    std::vector<std::string> expected; // each line after its "card"
    {
        std::ofstream recording(path);
        for (int i = 0; i < kReports; ++i) {
            std::ostringstream values;
            values << "\"analog\":[";
            for (int k = 0; k < 8; ++k) values << (k ? "," : "") << (i * 7 + k * 13) % 256;
            values << "],\"digital\":[";
            const int word = (i * 37 + 1) % 1024; // never two alike in a row
            for (int bit = 0; bit < 10; ++bit) values << (bit ? "," : "") << ((word >> bit) & 1);
            values << "]}";
            recording << "{\"t\":" << 1.5 + 0.02 * i << ",\"card\":9," << values.str() << "\n";
            expected.push_back(values.str());
        }
    }
    VcardProcess card(std::vector<std::string>{"--replay", path, "--speed", "2"});
    const std::string node = card.waitNode(15s);
    ASSERT_FALSE(node.empty());
    const std::string number = std::to_string(minorOf(node));

    Ctl read({"read", number, "--count", std::to_string(kReports), "--json"});
    if (UsbCards()) {
        ASSERT_TRUE(pollUntil([&] { return !openFlagsOf(read.pid(), node).empty(); }, 15s))
            << "quendrixctl read did not open the node";
        Ctl reset({"reset", number});
        EXPECT_EQ(reset.wait(), 0) << reset.errText();
    }
    EXPECT_EQ(read.wait(30s), 0) << read.errText();
    const auto lines = read.out();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kReports)) << read.outText();
    for (int i = 0; i < kReports; ++i) {
        // the report's values, then its wall
        const std::string tail = "\"card\":" + number + "," + expected[i].substr(0, expected[i].size() - 1) + ",\"wall\":";
        EXPECT_NE(lines[i].find(tail), std::string::npos) << "report " << i << ": " << lines[i] << "\nwanted " << tail;
    }
    EXPECT_TRUE(card.waitLine("vcard: replayed 25 reports", 10s)) << "vcard said nothing of the replay's end";
    EXPECT_EQ(card.outputs().size(), UsbCards() ? 1u : 0u);
    std::filesystem::remove_all(dir);
}
