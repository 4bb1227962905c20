// Runs in the guest (as root, uhid loaded): the kernel's own queue of a
// hidraw node holds 63 reports and drops what comes while they wait. A
// reader that falls that far behind must be told, on the report after the
// drop, through both of the backend's connections and through the card
// session; one that keeps up must be told nothing. The card is made in this
// process through uhid, whose writes put each report in the queue before
// they return, so every step is exact. And the session's wall time across
// a step of the system clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "card/inputs.h"
#include "hid/linux/linux_hid_bus.h"
#include "session/card_session.h"
#include "uhid_device.h"

using namespace std::chrono_literals;

namespace {

// An input report whose An-1 and An-2 spell n.
std::vector<uint8_t> numbered(unsigned n)
{
    card::Inputs inputs;
    inputs.analog[0] = static_cast<uint8_t>(n & 0xFF);
    inputs.analog[1] = static_cast<uint8_t>(n >> 8);
    const auto data = card::encodeInputReport(inputs);
    return std::vector<uint8_t>(data.begin(), data.end());
}

unsigned numberOf(const uint8_t* report) // report ID first
{
    return report[1] | (report[2] << 8);
}

unsigned numberOf(const InputReport& report)
{
    return report.inputs.analog[0] | (report.inputs.analog[1] << 8);
}

HidDeviceInfo listed(LinuxHidBus& bus, const std::string& node)
{
    for (const auto& info : bus.listDevices())
        if (info.path == node) return info;
    return {};
}

class SystemQueue : public ::testing::TestWithParam<CardUse> {
protected:
    void SetUp() override
    {
        node = device.waitHidrawNode(10s);
        ASSERT_FALSE(node.empty());
        info = listed(bus, node);
        ASSERT_EQ(info.path, node);
    }

    void send(unsigned from, unsigned to)
    {
        for (unsigned n = from; n < to; ++n) ASSERT_TRUE(device.sendInput(numbered(n))) << n;
    }

    UhidDevice device{CardConfig()};
    std::string node;
    LinuxHidBus bus;
    HidDeviceInfo info;
};

TEST_P(SystemQueue, TheConnectionSaysTheReportAfterDroppedOnesAndNothingWhileItKeepsUp)
{
    auto connection = GetParam() == CardUse::Read ? bus.openForReading(info) : bus.open(info);
    ASSERT_TRUE(connection);
    uint8_t report[64];
    bool droppedBefore = true;
    const auto read = [&](int timeoutMs) {
        return connection->readWatchingQueue(report, info.inputReportByteLength, timeoutMs, droppedBefore);
    };
    // A reader that keeps up: each report read, then the queue found empty.
    for (unsigned n = 0; n < 200; ++n) {
        send(n, n + 1);
        ASSERT_EQ(read(1000), 11) << n;
        ASSERT_EQ(numberOf(report), n);
        ASSERT_FALSE(droppedBefore) << n;
        ASSERT_EQ(read(0), 0) << n;
    }
    // 100 come while it is away: the kernel keeps 200 to 262 and drops the rest.
    send(200, 300);
    for (unsigned n = 200; n < 263; ++n) {
        ASSERT_EQ(read(1000), 11) << n;
        ASSERT_EQ(numberOf(report), n);
        ASSERT_FALSE(droppedBefore) << n;
    }
    ASSERT_EQ(read(0), 0);
    send(300, 301);
    ASSERT_EQ(read(1000), 11);
    EXPECT_EQ(numberOf(report), 300u);
    EXPECT_TRUE(droppedBefore);
    ASSERT_EQ(read(0), 0);
    send(301, 302);
    ASSERT_EQ(read(1000), 11);
    EXPECT_EQ(numberOf(report), 301u);
    EXPECT_FALSE(droppedBefore);
}

TEST_P(SystemQueue, ASessionWhoseReaderThreadStallsSaysItAndOneThatKeepsUpSaysNothing)
{
    // The reader thread stalls in the program's notice of a report, for as
    // long as this test holds it there.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false, held = false;
    const auto reportsWaiting = [&] {
        std::unique_lock lock(mutex);
        if (!hold) return;
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
    };
    OpenResult result;
    auto session = CardSession::openListed(CardSourceOn(bus), ListedCard{0, info}, GetParam(), result,
                                           CardSession::kRingCapacity, reportsWaiting);
    ASSERT_EQ(result, OpenResult::Opened);
    std::vector<InputReport> taken;
    const auto takeUntil = [&](size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (taken.size() < count && session->waitForReport(end) == CardSession::ReadResult::Report)
            session->takeAvailable(taken, count - taken.size());
        return taken.size() == count;
    };
    // A card that sends 1,000 reports a second, for a second.
    const auto start = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < 1000; ++n) {
        std::this_thread::sleep_until(start + n * 1ms);
        send(n, n + 1);
    }
    ASSERT_TRUE(takeUntil(1000));
    {
        std::lock_guard lock(mutex);
        hold = true;
    }
    send(1000, 1001);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
    }
    // 100 more while the reader thread is held: the kernel keeps 1001 to
    // 1063 and drops the rest.
    send(1001, 1101);
    {
        std::lock_guard lock(mutex);
        hold = false;
    }
    changed.notify_all();
    ASSERT_TRUE(takeUntil(1064));
    send(1101, 1103);
    ASSERT_TRUE(takeUntil(1066));
    std::vector<unsigned> said;
    for (size_t i = 0; i < taken.size(); ++i) {
        const unsigned expected = i < 1064 ? static_cast<unsigned>(i) : static_cast<unsigned>(i - 1064 + 1101);
        ASSERT_EQ(numberOf(taken[i]), expected) << i;
        EXPECT_EQ(taken[i].lostBefore, 0u) << expected;
        if (taken[i].queueFullBefore) said.push_back(expected);
    }
    // Said on the first report after the gap; and on the 64th read without
    // the queue found empty between (1000 was read before 1001 came, which
    // the reads cannot tell).
    EXPECT_EQ(said, (std::vector<unsigned>{1063, 1101}));
    EXPECT_EQ(session->queueFulls(), said.size());
    EXPECT_EQ(session->overruns(), 0u);
}

// The wall time of a report is the system clock's at the moment it was
// read: a step of the clock shows from the next report on, and nothing
// shifts otherwise. Sets the guest's clock, so it runs only in the guest.
TEST_F(SystemQueue, WallTimeFollowsAStepOfTheSystemClockAtOnce)
{
    if (!std::getenv("RIG_KVER")) GTEST_SKIP() << "sets the system clock: runs only in the qemu guest";
    OpenResult result;
    auto session = CardSession::openListed(CardSourceOn(bus), ListedCard{0, info}, CardUse::Read, result);
    ASSERT_EQ(result, OpenResult::Opened);
    constexpr double kStep = 3600;
    const auto stepClock = [](double seconds) {
        timespec now{};
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
        now.tv_sec += static_cast<time_t>(seconds);
        ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0);
    };
    std::vector<InputReport> taken;
    const auto start = std::chrono::steady_clock::now();
    double steppedAt = 0;
    // A card at 1,000 reports a second for 0.6 s; the clock goes forward an
    // hour after 0.2 s.
    for (unsigned n = 0; n < 600; ++n) {
        std::this_thread::sleep_until(start + n * 1ms);
        if (n == 200) {
            steppedAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            stepClock(kStep);
        }
        send(n, n + 1);
        session->takeAvailable(taken, 1000);
    }
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (taken.size() < 600 && session->waitForReport(end) == CardSession::ReadResult::Report)
        session->takeAvailable(taken, 1000);
    stepClock(-kStep);
    ASSERT_EQ(taken.size(), 600u);
    const double offsetBefore = taken.front().wall - taken.front().t;
    size_t late = 0;
    for (const auto& report : taken) {
        const double offset = report.wall - report.t;
        if (report.t < steppedAt) {
            EXPECT_NEAR(offset, offsetBefore, 0.001) << numberOf(report);
        } else if (report.t >= steppedAt + 0.002) {
            EXPECT_NEAR(offset, offsetBefore + kStep, 0.01) << numberOf(report);
            ++late;
        } else {
            EXPECT_TRUE(std::abs(offset - offsetBefore) < 0.01 || std::abs(offset - offsetBefore - kStep) < 0.01)
                << numberOf(report);
        }
    }
    // The reports after the step, about 400.
    EXPECT_GT(late, 300u);
}

INSTANTIATE_TEST_SUITE_P(ReadOnlyAndReadWrite, SystemQueue, ::testing::Values(CardUse::Read, CardUse::ReadWrite),
                         [](const auto& info) { return info.param == CardUse::Read ? "Read" : "ReadWrite"; });

} // namespace
