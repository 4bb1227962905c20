// Runs in the guest (as root): the output lease and the safe-state guard on
// real hidraw nodes of virtual cards. A writer (kernel_guard_writer) takes a
// card's lease, starts its guard and sends Motor1 200; then it ends in one
// way, and the card must get its safe state, within 500 ms in the rig (the
// goal is 100 ms), and nothing after it. Under usb-guest-setup the cards are
// USB gadgets, and a card that stops taking output reports is added.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hid/linux/hidraw_node.h"
#include "session/card_session.h"
#include "session/output_lease.h"
#include "session/sent_outputs.h"
#include "session/state_files.h"
#include "session/system_card_source.h"
#include "vcard_process.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSafeStateBoundMs = 500;

int minorOf(const std::string& node)
{
    const auto number = hidrawNumber(node);
    return number ? static_cast<int>(*number) : -1;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return done();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The writer as a child in a process group of its own (as a shell job is),
// its stdout lines and its stderr (its guard's) kept with their times.
class Writer {
public:
    Writer(int card, const std::string& safe, const std::string& end)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        std::vector<std::string> args = {GUARD_WRITER_PROGRAM, std::to_string(card), safe, end};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) throw std::runtime_error(std::string("cannot start the writer: ") + std::strerror(rc));
        readers_.emplace_back([this, fd = out[0]] { collect(fd, false); });
        readers_.emplace_back([this, fd = err[0]] { collect(fd, true); });
    }
    ~Writer()
    {
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            reap();
        }
        for (auto& reader : readers_) reader.join();
    }

    // The time the first line starting with prefix was read, once it was.
    std::optional<Clock::time_point> waitLine(const std::string& prefix, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> at;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& [time, text] : lines_)
                if (text.rfind(prefix, 0) == 0) return (at = time).has_value();
            return false;
        });
        return at;
    }
    std::string line(const std::string& prefix)
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : lines_)
            if (entry.second.rfind(prefix, 0) == 0) return entry.second;
        return {};
    }
    bool waitStderr(const std::string& text, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos; });
    }
    std::string stderrText()
    {
        std::lock_guard lock(mutex_);
        return stderr_;
    }
    // The guard's pid, from "guard PID".
    pid_t guard()
    {
        const auto text = line("guard ");
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text.substr(6)));
    }
    void signal(int number) { ::kill(pid_, number); }
    void signalGroup(int number) { ::kill(-pid_, number); }
    int reap()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    void collect(int fd, bool isStderr)
    {
        std::string pending;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            if (isStderr) {
                stderr_.append(buffer, static_cast<size_t>(n));
            } else {
                pending.append(buffer, static_cast<size_t>(n));
                for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                    lines_.emplace_back(Clock::now(), pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
            }
            changed_.notify_all();
        }
        ::close(fd);
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
    std::string stderr_;
    std::vector<std::thread> readers_;
};

// Whether the process is gone or a zombie (its parent has not reaped it).
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string nodeIdOf(const std::string& node)
{
    for (const auto& device : SystemCardSource()->bus().listDevices())
        if (device.path == node) return device.nodeId;
    return {};
}

// Written out, so that the bytes are checked apart from the code that makes them.
const std::vector<uint8_t> kResetReport = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<uint8_t> motor1At200()
{
    auto report = kResetReport;
    report[6] = 200;
    return report;
}

class Guard : public ::testing::Test {
protected:
    void SetUp() override
    {
        card_ = std::make_unique<VcardProcess>(std::vector<std::string>{"--pattern", "none"});
        node_ = card_->waitNode(20s);
        ASSERT_FALSE(node_.empty()) << "no card";
    }

    // Starts a writer and waits until it has written Motor1 200.
    std::unique_ptr<Writer> writer(const std::string& safe, const std::string& end)
    {
        auto w = std::make_unique<Writer>(minorOf(node_), safe, end);
        const size_t before = card_->outputs().size();
        EXPECT_TRUE(w->waitLine("written ", 20s)) << w->stderrText();
        EXPECT_EQ(w->line("written "), "written Written");
        EXPECT_TRUE(card_->waitOutputs(before + 1, 5s));
        return w;
    }

    bool leaseFree() { return !OutputLease::holderOf(node_, kStateBase); }

    std::unique_ptr<VcardProcess> card_;
    std::string node_;
};

TEST_F(Guard, TheSafeStateArrivesAfterEachWayTheWriterEnds)
{
    struct Way {
        const char* name;
        const char* end; // the writer's way of ending, or "wait" for a signal
        std::function<void(Writer&)> signal;
    };
    const std::vector<Way> ways = {
        {"close", "close", nullptr},
        {"return without closing", "exit", nullptr},
        {"an exception", "throw", nullptr},
        {"SIGTERM", "wait", [](Writer& w) { w.signal(SIGTERM); }},
        {"SIGINT", "wait", [](Writer& w) { w.signal(SIGINT); }},
        {"SIGKILL", "wait", [](Writer& w) { w.signal(SIGKILL); }},
        {"SIGKILL of its process group", "wait", [](Writer& w) { w.signalGroup(SIGKILL); }},
    };
    const std::string nodeId = nodeIdOf(node_);
    ASSERT_FALSE(nodeId.empty());
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto w = writer("reset", way.end);
        const size_t before = card_->outputs().size();
        ASSERT_EQ(card_->outputs().back(), motor1At200());

        Clock::time_point end;
        if (way.signal) {
            // Held while it runs, by that very writer.
            const auto holder = OutputLease::holderOf(node_, kStateBase);
            ASSERT_TRUE(holder);
            EXPECT_EQ(holder->pid, w->pid());
            end = Clock::now();
            way.signal(*w);
        } else {
            const auto ending = w->waitLine("ending", 20s);
            ASSERT_TRUE(ending);
            end = *ending;
        }
        ASSERT_TRUE(card_->waitOutputs(before + 1, 5s)) << "no safe state; the writer said: " << w->stderrText();
        const auto arrived = card_->outputTimes().at(before);
        const double ms = msBetween(end, arrived);
        std::printf("measured: %s: the safe state %.1f ms after the end\n", way.name, ms);
        EXPECT_EQ(card_->outputs().at(before), kResetReport);
        EXPECT_LT(ms, kSafeStateBoundMs);
        w->reap();
        ASSERT_TRUE(eventually([&] { return leaseFree(); }, 10s)) << "the guard kept the lease";
        EXPECT_EQ(card_->outputs().size(), before + 1) << "something was sent after the safe state";
        if (std::string(way.end) == "close") {
            EXPECT_EQ(w->line("ended "), "ended 0 ");
        }
        // The safe state counts as the outputs last sent.
        std::string error;
        const auto folder = OwnStateFolder(kStateBase, error);
        ASSERT_TRUE(folder) << error;
        const auto recorded = SentOutputsRecord(*folder, node_, nodeId).load();
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->outputs.motor[0], 0);
        EXPECT_EQ(recorded->by.rfind("quendrix_guard for kernel_guard_writer (pid " + std::to_string(w->pid()) + ")", 0), 0u)
            << recorded->by;
        EXPECT_EQ(w->stderrText().find("quendrix_guard"), std::string::npos) << w->stderrText();
    }
}

TEST_F(Guard, ASafeStateOfItsOwnArrivesExactlyAndNoneSendsNothing)
{
    {
        auto w = writer("state", "wait");
        const size_t before = card_->outputs().size();
        w->signalGroup(SIGKILL);
        ASSERT_TRUE(card_->waitOutputs(before + 1, 5s));
        // Ser-1 5 is sent as 1018 (0x3FA): FA in byte 1, its top bits 11 in bits 7-6 of byte 5.
        const std::vector<uint8_t> expected = {0x00, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF, 0, 7, 0, 0, 0x01, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(card_->outputs().at(before), expected);
        w->reap();
        ASSERT_TRUE(eventually([&] { return leaseFree(); }, 10s));
    }
    for (const char* end : {"close", "wait"}) {
        SCOPED_TRACE(end);
        auto w = writer("none", end);
        const size_t before = card_->outputs().size();
        if (std::string(end) == "wait") w->signalGroup(SIGKILL);
        w->reap();
        ASSERT_TRUE(eventually([&] { return leaseFree(); }, 10s));
        const pid_t guard = w->guard();
        ASSERT_GT(guard, 0);
        ASSERT_TRUE(eventually([&] { return ended(guard); }, 10s));
        // The guard has gone without a word to the card.
        EXPECT_EQ(card_->outputs().size(), before);
        EXPECT_EQ(card_->outputs().back(), motor1At200());
    }
}

TEST_F(Guard, TheLeaseIsRefusedWithItsHolderNamedAndReadersOpenBesideIt)
{
    auto w = writer("reset", "wait");
    OutputLease::Result result;
    std::optional<LeaseHolder> holder;
    std::string error;
    EXPECT_EQ(OutputLease::take(node_, "second writer", kStateBase, result, holder, error), nullptr);
    EXPECT_EQ(result, OutputLease::Result::Held);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, w->pid());
    EXPECT_EQ(holder->program, "kernel_guard_writer");
    EXPECT_GT(holder->sinceUnixMs, 0);
    EXPECT_NE(error.find("kernel_guard_writer (pid " + std::to_string(w->pid()) + ")"), std::string::npos) << error;
    // A second writer process is refused in the same words.
    {
        Writer second(minorOf(node_), "reset", "close");
        ASSERT_TRUE(second.waitLine("busy ", 20s));
        EXPECT_NE(second.line("busy ").find("kernel_guard_writer (pid " + std::to_string(w->pid()) + ")"),
                  std::string::npos);
        second.reap();
    }

    // A reader opens beside the writer and reads, and the lease stays the writer's.
    OpenResult opened;
    ListedCard found;
    auto reader = CardSession::open(SystemCardSource(), static_cast<uint16_t>(minorOf(node_)), CardUse::Read, opened, found);
    ASSERT_TRUE(reader);
    card_->send("2A 00 00 00 00 00 00 00 00 00");
    InputReport report;
    ASSERT_EQ(reader->read(5000, report), CardSession::ReadResult::Report);
    EXPECT_EQ(report.inputs.analog[0], 0x2A);
    EXPECT_EQ(reader->send(CardOutputs{}), CardSession::WriteResult::ReadOnly);
    EXPECT_EQ(OutputLease::holderOf(node_, kStateBase)->pid, w->pid());
    reader.reset();

    const size_t before = card_->outputs().size();
    w->signal(SIGKILL);
    ASSERT_TRUE(card_->waitOutputs(before + 1, 5s));
    w->reap();
    ASSERT_TRUE(eventually([&] { return leaseFree(); }, 10s));
    EXPECT_TRUE(OutputLease::take(node_, "next", kStateBase, result, holder, error)) << error;
}

TEST_F(Guard, TheCardUnpluggedUnderTheGuardEndsItQuietly)
{
    auto w = writer("reset", "wait");
    const pid_t guard = w->guard();
    ASSERT_GT(guard, 0);
    const size_t before = card_->outputs().size();
    const size_t lines = card_->lines().size();
    card_->command("unplug");
    ASSERT_TRUE(eventually([&] { return ended(guard); }, 10s)) << "the guard outlived its card";
    card_->command("plug");
    const auto replugged = card_->waitLine("vcard: node ", 20s, lines);
    ASSERT_TRUE(replugged);
    // The writer ends too; nobody has anything to send to the card now.
    w->signalGroup(SIGKILL);
    w->reap();
    EXPECT_EQ(card_->outputs().size(), before);
    EXPECT_EQ(w->stderrText(), "");
}

// A USB card that stops taking output reports: the writer's last report is
// held by the kernel (usbhid gives up after 5 s) when it is killed, so its
// process, and with it the guard's channel, ends only once that write
// returns. If the card reads again by then, the guard's safe state follows;
// if not, the guard's own write gives up after about 1 s and it says why,
// keeping the lease until the kernel has let go of that write too.
TEST_F(Guard, ACardThatStopsTakingReportsWhenTheWriterIsKilled)
{
    if (!UsbCards()) GTEST_SKIP() << "uhid takes every output report at once; this needs a USB card";
    {
        auto w = writer("reset", "flood");
        card_->command("o off");
        ASSERT_TRUE(card_->waitLine("vcard: outputs held", 5s));
        ASSERT_TRUE(w->waitLine("held", 60s)) << "no write was held";
        const auto killed = Clock::now();
        w->signalGroup(SIGKILL);
        ASSERT_TRUE(w->waitStderr("did not take its safe state within 1000 ms", 20s)) << w->stderrText();
        std::printf("measured: stalled card: the guard gave up %.0f ms after the kill\n", msBetween(killed, Clock::now()));
        EXPECT_NE(w->stderrText().find("quendrix_guard: card " + std::to_string(minorOf(node_))), std::string::npos);
        w->reap();
        ASSERT_TRUE(eventually([&] { return leaseFree(); }, 20s));
        std::printf("measured: stalled card: the lease free %.0f ms after the kill\n", msBetween(killed, Clock::now()));
    }
    {
        card_->command("o on");
        auto w = writer("reset", "flood");
        card_->command("o off");
        ASSERT_TRUE(w->waitLine("held", 60s)) << "no write was held";
        const auto killed = Clock::now();
        w->signalGroup(SIGKILL);
        card_->command("o on"); // reads again while the writer's report is held
        ASSERT_TRUE(eventually([&] { return card_->outputs().back() == kResetReport; }, 20s))
            << "the guard sent no safe state once the card read again: " << w->stderrText();
        std::printf("measured: card reading again: the safe state %.0f ms after the kill\n", msBetween(killed, Clock::now()));
        w->reap();
        ASSERT_TRUE(eventually([&] { return leaseFree(); }, 20s));
        EXPECT_EQ(w->stderrText().find("did not take"), std::string::npos) << w->stderrText();
    }
}

} // namespace
