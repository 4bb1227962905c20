// The card session on the simulated bus: its reader thread drains the node
// while nobody reads, its ring counts exactly what it drops, stamps never go
// back, reads keep their own time-outs, and the watch and writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "card/inputs.h"
#include "card/output_image.h"
#include "hid/simulated/simulated_bus.h"
#include "session/card_session.h"
#include "session/report_ring.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SimulatedDeviceConfig card(unsigned number, bool openable = true)
{
    SimulatedDeviceConfig c;
    char key[32];
    std::snprintf(key, sizeof key, "hidraw\\%04u", number);
    c.driverKey = key;
    c.openable = openable;
    return c;
}

// An input report whose An-1 and An-2 spell n (0..65535) and IN1 is n's
// lowest bit, so that each report read tells which one it was.
std::vector<uint8_t> numbered(unsigned n)
{
    card::Inputs inputs;
    inputs.analog[0] = static_cast<uint8_t>(n & 0xFF);
    inputs.analog[1] = static_cast<uint8_t>(n >> 8);
    inputs.digital = static_cast<uint16_t>(n & 1);
    const auto data = card::encodeInputReport(inputs);
    std::vector<uint8_t> report(1 + data.size(), 0); // report ID 0 first
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return report;
}

unsigned numberOf(const InputReport& report)
{
    return report.inputs.analog[0] | (report.inputs.analog[1] << 8);
}

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

double steadyNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

class CardSessionTest : public ::testing::Test {
protected:
    std::unique_ptr<CardSession> open(uint16_t number, CardUse use = CardUse::Read,
                                      size_t capacity = CardSession::kRingCapacity)
    {
        OpenResult result;
        ListedCard found;
        auto session = CardSession::open(source, number, use, result, found, capacity);
        EXPECT_EQ(result, OpenResult::Opened);
        return session;
    }

    SimulatedBus bus;
    std::shared_ptr<CardSource> source = CardSourceOn(bus);
};

TEST_F(CardSessionTest, KeepsEveryReportWhileNobodyReadsForLongerThanTheKernelKeeps)
{
    auto device = bus.plug(card(3));
    auto session = open(3);
    // Twenty times what the kernel keeps per open node (64), sent while the
    // program reads nothing: the reader thread takes each off the node.
    constexpr unsigned kReports = 1280;
    for (unsigned n = 0; n < kReports; ++n) device->sendInput(numbered(n));
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == kReports; }));
    EXPECT_EQ(session->waiting(), kReports);

    InputReport report;
    for (unsigned n = 0; n < kReports; ++n) {
        ASSERT_EQ(session->read(0, report), CardSession::ReadResult::Report) << n;
        ASSERT_EQ(numberOf(report), n);
        ASSERT_EQ(report.lostBefore, 0u);
        ASSERT_EQ(report.inputs.digital, n & 1);
    }
    EXPECT_EQ(session->read(0, report), CardSession::ReadResult::TimedOut);
    EXPECT_EQ(session->overruns(), 0u);
}

TEST_F(CardSessionTest, OverflowCountsExactlyTheReportsDroppedAndMarksWhereTheyWent)
{
    auto device = bus.plug(card(3));
    constexpr size_t kCapacity = 300; // not a power of two: the ring grows past 256 to it
    auto session = open(3, CardUse::Read, kCapacity);
    for (unsigned n = 0; n < 1000; ++n) device->sendInput(numbered(n));
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == 1000; }));
    EXPECT_EQ(session->overruns(), 700u);

    std::vector<InputReport> kept;
    EXPECT_EQ(session->takeAvailable(kept, 10000), kCapacity);
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(numberOf(kept[i]), i);
        ASSERT_EQ(kept[i].lostBefore, 0u);
    }
    // The next report that finds room carries the count of those lost before it.
    device->sendInput(numbered(1000));
    InputReport report;
    ASSERT_EQ(session->read(5000, report), CardSession::ReadResult::Report);
    EXPECT_EQ(numberOf(report), 1000u);
    EXPECT_EQ(report.lostBefore, 700u);
    device->sendInput(numbered(1001));
    ASSERT_EQ(session->read(5000, report), CardSession::ReadResult::Report);
    EXPECT_EQ(report.lostBefore, 0u);
    EXPECT_EQ(session->overruns(), 700u);
}

// A report the system read off a full queue of its own tells so, whoever
// takes it: the ring, a read of the program, and the next report that the
// ring lets in after dropping it.
TEST_F(CardSessionTest, AReportAfterAFullSystemQueueSaysSoAndIsCounted)
{
    auto device = bus.plug(card(3));
    constexpr size_t kCapacity = 4;
    auto session = open(3, CardUse::Read, kCapacity);
    // Into the ring while nobody reads: the third says it, the others not.
    for (unsigned n = 0; n < 4; ++n) {
        if (n == 2) device->sendInputAfterFullQueue(numbered(n));
        else device->sendInput(numbered(n));
    }
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == 4; }));
    // Two more find the ring full; the first of them said it.
    device->sendInputAfterFullQueue(numbered(4));
    device->sendInput(numbered(5));
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == 6; }));
    std::vector<InputReport> kept;
    ASSERT_EQ(session->takeAvailable(kept, 100), kCapacity);
    for (unsigned n = 0; n < kCapacity; ++n) {
        EXPECT_EQ(numberOf(kept[n]), n);
        EXPECT_EQ(kept[n].queueFullBefore, n == 2) << n;
    }
    // The next report that gets through carries what the dropped one said,
    // whether the reader thread or this read takes it off the node.
    device->sendInput(numbered(6));
    InputReport report;
    ASSERT_EQ(session->read(5000, report), CardSession::ReadResult::Report);
    EXPECT_EQ(numberOf(report), 6u);
    EXPECT_EQ(report.lostBefore, 2u);
    EXPECT_TRUE(report.queueFullBefore);
    // A read that keeps up, report after report.
    for (unsigned n = 7; n < 40; ++n) {
        if (n == 20) device->sendInputAfterFullQueue(numbered(n));
        else device->sendInput(numbered(n));
        ASSERT_EQ(session->read(5000, report), CardSession::ReadResult::Report);
        ASSERT_EQ(numberOf(report), n);
        EXPECT_EQ(report.lostBefore, 0u);
        EXPECT_EQ(report.queueFullBefore, n == 20) << n;
    }
    // Each report that said it counts once, kept or not.
    EXPECT_EQ(session->queueFulls(), 3u);
    EXPECT_EQ(session->overruns(), 2u);
}

TEST_F(CardSessionTest, StampsNeverGoBackAndTellWhenEachReportWasRead)
{
    auto device = bus.plug(card(3));
    auto session = open(3);
    const double before = steadyNow();
    const double wallBefore =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    InputReport report;
    double last = 0;
    for (unsigned n = 0; n < 200; ++n) {
        device->sendInput(numbered(n));
        if (n % 3) continue; // some read at once, some piled up
        while (session->read(0, report) == CardSession::ReadResult::Report) {
            EXPECT_GE(report.t, last);
            last = report.t;
        }
    }
    while (session->read(200, report) == CardSession::ReadResult::Report) {
        EXPECT_GE(report.t, last);
        last = report.t;
    }
    EXPECT_GE(last, before);
    EXPECT_LE(last, steadyNow());
    // Wall time is Unix seconds of the same moment.
    EXPECT_GE(report.wall, wallBefore - 1);
    EXPECT_LE(report.wall, wallBefore + 60);
}

TEST_F(CardSessionTest, AReadKeepsItsTimeOutWhileAnotherThreadReads)
{
    bus.plug(card(3));
    auto session = open(3);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        InputReport report;
        while (!stop) session->read(50, report);
    });
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto started = Clock::now();
        InputReport report;
        EXPECT_EQ(session->read(100, report), CardSession::ReadResult::TimedOut);
        const auto took = Clock::now() - started;
        EXPECT_GE(took, 100ms);
        EXPECT_LT(took, 300ms) << "the read waited for the other thread's";
    }
    stop = true;
    other.join();
}

TEST_F(CardSessionTest, EachReportGoesToOneOfTwoReaders)
{
    auto device = bus.plug(card(3));
    auto session = open(3);
    std::vector<unsigned> a, b;
    const auto reader = [&](std::vector<unsigned>& got) {
        InputReport report;
        while (session->read(2000, report) == CardSession::ReadResult::Report) got.push_back(numberOf(report));
    };
    std::thread first(reader, std::ref(a)), second(reader, std::ref(b));
    for (unsigned n = 0; n < 500; ++n) device->sendInput(numbered(n));
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == 500 && session->waiting() == 0; }));
    session->close();
    first.join();
    second.join();
    std::vector<unsigned> all = a;
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 500u);
    for (unsigned n = 0; n < 500; ++n) EXPECT_EQ(all[n], n);
    // Each reader got its share in order.
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
}

TEST_F(CardSessionTest, CloseEndsAWaitingReadAtOnce)
{
    bus.plug(card(3));
    auto session = open(3);
    std::atomic<int> result{-1};
    std::thread reader([&] {
        InputReport report;
        result = static_cast<int>(session->read(60000, report));
    });
    // Whether the read waits already or starts after close, it ends Closed.
    const auto started = Clock::now();
    session->close();
    reader.join();
    EXPECT_EQ(result, static_cast<int>(CardSession::ReadResult::Closed));
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(session->closed());
    InputReport report;
    EXPECT_EQ(session->read(0, report), CardSession::ReadResult::Closed);
    EXPECT_EQ(session->send(CardOutputs{}), CardSession::WriteResult::Closed);
    session->close(); // twice is allowed
}

TEST_F(CardSessionTest, ReportsBeforeAnUnplugComeFirstThenTheFailure)
{
    auto device = bus.plug(card(3));
    auto session = open(3);
    for (unsigned n = 0; n < 5; ++n) device->sendInput(numbered(n));
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == 5; }));
    bus.unplug(device);
    InputReport report;
    for (unsigned n = 0; n < 5; ++n) {
        ASSERT_EQ(session->read(5000, report), CardSession::ReadResult::Report);
        EXPECT_EQ(numberOf(report), n);
    }
    EXPECT_EQ(session->read(5000, report), CardSession::ReadResult::Failed);
    EXPECT_FALSE(session->stillListed());
}

TEST_F(CardSessionTest, WaitForReportTakesNothingAndTellsAFailureAsReadDoes)
{
    auto device = bus.plug(card(3));
    auto session = open(3);
    EXPECT_EQ(session->waitForReport(Clock::now() + 50ms), CardSession::ReadResult::TimedOut);
    // a wait that began before the report came wakes for it
    std::thread later([&] {
        std::this_thread::sleep_for(30ms);
        device->sendInput(numbered(7));
    });
    EXPECT_EQ(session->waitForReport(Clock::now() + 5s), CardSession::ReadResult::Report);
    later.join();
    EXPECT_EQ(session->waitForReport(Clock::now()), CardSession::ReadResult::Report);
    EXPECT_EQ(session->waiting(), 1u);
    bus.unplug(device);
    InputReport report;
    ASSERT_EQ(session->read(5000, report), CardSession::ReadResult::Report);
    EXPECT_EQ(numberOf(report), 7u);
    EXPECT_EQ(session->waitForReport(Clock::now() + 5s), CardSession::ReadResult::Failed);
    session->close();
    EXPECT_EQ(session->waitForReport(Clock::now() + 5s), CardSession::ReadResult::Closed);
}

TEST_F(CardSessionTest, AFailingNodeIsToldAndReadAgain)
{
    auto device = bus.plug(card(3));
    auto session = open(3);
    device->setReadError(true);
    InputReport report;
    EXPECT_EQ(session->read(5000, report), CardSession::ReadResult::Failed);
    EXPECT_TRUE(session->stillListed());
    device->setReadError(false);
    device->sendInput(numbered(42));
    CardSession::ReadResult result;
    // Failures told while the node still failed may come before the report.
    while ((result = session->read(5000, report)) == CardSession::ReadResult::Failed) {
    }
    ASSERT_EQ(result, CardSession::ReadResult::Report);
    EXPECT_EQ(numberOf(report), 42u);
}

TEST_F(CardSessionTest, OpenPicksTheFirstListedCardOfTheNumberAndTellsWhyItFails)
{
    auto first = bus.plug(card(3));
    auto second = bus.plug(card(3));
    bus.plug(card(5, false));
    {
        auto session = open(3, CardUse::ReadWrite);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->card().info.nodeId, first->nodeId());
        EXPECT_EQ(session->card().number, 3);
    }
    struct Case {
        uint16_t number;
        OpenResult result;
    };
    for (const Case& c : {Case{4, OpenResult::NoSuchCard}, Case{5, OpenResult::NoAccess}}) {
        OpenResult result;
        ListedCard found;
        EXPECT_EQ(CardSession::open(source, c.number, CardUse::ReadWrite, result, found), nullptr);
        EXPECT_EQ(result, c.result) << c.number;
    }
}

TEST_F(CardSessionTest, WritesBuildTheReportFromTheCardFormat)
{
    auto device = bus.plug(card(3));
    auto session = open(3, CardUse::Write);
    CardOutputs outputs;
    outputs.ser = {1023, 0, 512, 1};
    outputs.motor = {1, 2, 3, 255};
    outputs.dout = 0xA5;
    ASSERT_EQ(session->send(outputs), CardSession::WriteResult::Written);
    ASSERT_EQ(session->reset(), CardSession::WriteResult::Written);
    const auto reports = device->outputReports();
    ASSERT_EQ(reports.size(), 2u);
    const std::vector<uint8_t> sent{0, 0x00, 0xFF, 0xFF, 0xFE, 0x37, 1, 2, 3, 255, 0xA5, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reports[0], sent);
    EXPECT_EQ(reports[1], card::outputReport(card::resetImage(), 17));
    // The image of the outputs is the one that went out, and gives them back.
    EXPECT_EQ(card::outputReport(OutputImageFor(outputs), 17), sent);
    const CardOutputs back = OutputsIn(OutputImageFor(outputs));
    EXPECT_EQ(back.ser, outputs.ser);
    EXPECT_EQ(back.motor, outputs.motor);
    EXPECT_EQ(back.dout, outputs.dout);
    // A session for writing reads nothing off the node.
    device->sendInput(numbered(1));
    InputReport report;
    EXPECT_EQ(session->read(0, report), CardSession::ReadResult::Closed);
    EXPECT_EQ(device->reportsRead(), 0u);
}

TEST_F(CardSessionTest, ReportsWaitingIsToldWhenAReportFindsTheRingEmpty)
{
    auto device = bus.plug(card(3));
    std::atomic<int> told{0};
    OpenResult result;
    ListedCard found;
    auto session = CardSession::open(source, 3, CardUse::Read, result, found, CardSession::kRingCapacity,
                                     [&] { ++told; });
    ASSERT_TRUE(session);
    // A burst while nobody takes: told once, for the first.
    for (unsigned n = 0; n < 50; ++n) device->sendInput(numbered(n));
    ASSERT_TRUE(waitFor([&] { return device->reportsRead() == 50; }));
    EXPECT_EQ(told, 1);
    std::vector<InputReport> taken;
    EXPECT_EQ(session->takeAvailable(taken, SIZE_MAX), 50u);
    // Taken all: the next report is told again.
    device->sendInput(numbered(50));
    ASSERT_TRUE(waitFor([&] { return told == 2; }));
    EXPECT_EQ(session->takeAvailable(taken, SIZE_MAX), 1u);
    EXPECT_EQ(numberOf(taken.back()), 50u);
}

TEST_F(CardSessionTest, AReadOnlySessionRefusesToWrite)
{
    auto device = bus.plug(card(3));
    auto session = open(3, CardUse::Read);
    EXPECT_EQ(session->send(CardOutputs{}), CardSession::WriteResult::ReadOnly);
    EXPECT_EQ(device->writeAttempts(), 0u);
}

TEST(CardWatchTest, ChangesAreTheCardsGoneThenTheCardsNewInListingOrder)
{
    const auto info = [](const char* node, unsigned number, uint16_t vendor = 0) {
        HidDeviceInfo d;
        d.nodeId = node;
        d.vendorId = vendor;
        d.productId = 0x12;
        char key[32];
        std::snprintf(key, sizeof key, "hidraw\\%04u", number);
        d.driverKey = key;
        return d;
    };
    CardWatch watch({info("a", 1), info("b", 2), info("m", 9, 0x46D)});
    ASSERT_EQ(watch.cards().size(), 2u); // not the mouse
    const auto events = watch.changes({info("b", 2), info("c", 3), info("a2", 1), info("m2", 8, 0x46D)});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].added);
    EXPECT_EQ(events[0].card.info.nodeId, "a");
    EXPECT_TRUE(events[1].added);
    EXPECT_EQ(events[1].card.info.nodeId, "c");
    EXPECT_EQ(events[1].card.number, 3);
    EXPECT_TRUE(events[2].added);
    EXPECT_EQ(events[2].card.info.nodeId, "a2");
    EXPECT_TRUE(watch.changes({info("b", 2), info("c", 3), info("a2", 1)}).empty());
}

TEST_F(CardSessionTest, TheSourcesWatchSeesCardsPluggedAfterItBegan)
{
    bus.plug(card(1));
    CardWatch watch(*source);
    EXPECT_FALSE(watch.next(0));
    auto device = bus.plug(card(2));
    std::optional<CardEvent> event;
    ASSERT_TRUE(waitFor([&] { return (event = watch.next(50)).has_value(); }));
    EXPECT_TRUE(event->added);
    EXPECT_EQ(event->card.number, 2);
    bus.unplug(device);
    ASSERT_TRUE(waitFor([&] { return (event = watch.next(50)).has_value(); }));
    EXPECT_FALSE(event->added);
    EXPECT_EQ(event->card.number, 2);
}

// The ring alone: where it grows, where it wraps, what it drops.
TEST(ReportRingTest, KeepsOrderAcrossGrowthAndWrapAndDropsOnlyWhenFull)
{
    struct Case {
        size_t capacity;
        size_t takeEvery; // take one after each so many pushes (0: never)
        size_t pushes;
        uint64_t dropped;
    };
    for (const Case& c : {Case{1, 0, 5, 4}, Case{256, 0, 256, 0}, Case{257, 0, 600, 343}, Case{1000, 2, 1500, 0},
                          Case{100, 3, 400, 167}, Case{10, 4, 100, 66}}) {
        ReportRing ring(c.capacity);
        std::vector<unsigned> taken;
        InputReport out;
        uint64_t seen = 0;
        for (size_t n = 0; n < c.pushes; ++n) {
            InputReport report;
            report.inputs.analog[0] = static_cast<uint8_t>(n & 0xFF);
            report.inputs.analog[1] = static_cast<uint8_t>(n >> 8);
            ring.push(report);
            if (c.takeEvery && n % c.takeEvery == c.takeEvery - 1 &&
                ring.pop(Clock::now(), out, seen) == ReportRing::Wait::Report)
                taken.push_back(numberOf(out));
        }
        while (ring.pop(Clock::now(), out, seen) == ReportRing::Wait::Report) taken.push_back(numberOf(out));
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(ring.dropped(), c.dropped);
        EXPECT_EQ(taken.size() + c.dropped, c.pushes);
        EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
        EXPECT_TRUE(std::adjacent_find(taken.begin(), taken.end()) == taken.end());
    }
}

TEST(ReportRingTest, TakesTheReportsBeforeATimeAndLeavesTheRestInOrder)
{
    // Reports stamped t = 0, 1, 2, ...; the ring (8 slots) has wrapped: it
    // holds 12..19 from its slot 4 on, so that a take runs across its end.
    struct Case {
        size_t max;
        double before;
        std::vector<unsigned> taken;
        bool later;
    };
    for (const Case& c : {Case{100, 15.5, {12, 13, 14, 15}, true}, Case{2, 15.5, {12, 13}, false},
                          Case{100, 12, {}, true}, Case{100, 1e9, {12, 13, 14, 15, 16, 17, 18, 19}, false}}) {
        ReportRing ring(8);
        InputReport report;
        std::vector<InputReport> out;
        for (unsigned n = 0; n < 20; ++n) {
            report.t = n;
            report.inputs.analog[0] = static_cast<uint8_t>(n);
            if (n >= 8) ring.popAvailable(out, 1); // taking one makes room for one
            ring.push(report);
        }
        ASSERT_EQ(out.size(), 12u);
        out.clear();
        bool later = !c.later;
        const size_t n = ring.popAvailableBefore(out, c.max, c.before, later);
        std::vector<unsigned> taken;
        for (const auto& r : out) taken.push_back(numberOf(r));
        SCOPED_TRACE(c.before);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(n, c.taken.size());
        EXPECT_EQ(later, c.later);
        // what stays comes out next, in order
        out.clear();
        ring.popAvailable(out, 100);
        EXPECT_EQ(out.size() + n, 8u);
        if (!out.empty()) {
            EXPECT_EQ(numberOf(out.front()), 12 + n);
        }
        EXPECT_EQ(ring.dropped(), 0u);
    }
}

// What a dropped report said of the system's queue goes on with the count,
// to the next report that gets in or to one read past the ring; once only.
TEST(ReportRingTest, ADroppedReportsFullQueueGoesToTheNextOneOnce)
{
    struct Case {
        const char* name;
        std::vector<bool> droppedSaid; // queueFullBefore of each report dropped
        bool pastTheRing;              // the next one is read past the ring (takePendingLoss)
        bool expected;
    };
    const std::vector<Case> cases = {
        {"none said it", {false, false}, false, false},
        {"the first dropped said it", {true, false}, false, true},
        {"the last dropped said it", {false, true}, false, true},
        {"past the ring, none", {false, false}, true, false},
        {"past the ring, one", {false, true}, true, true},
    };
    for (const auto& c : cases) {
        ReportRing ring(2);
        InputReport report;
        ring.push(report);
        ring.push(report);
        for (bool said : c.droppedSaid) {
            report.queueFullBefore = said;
            EXPECT_FALSE(ring.push(report)) << c.name;
        }
        std::vector<InputReport> out;
        ASSERT_EQ(ring.popAvailable(out, 10), 2u) << c.name;
        for (int round = 0; round < 2; ++round) {
            InputReport next;
            if (c.pastTheRing) {
                ring.takePendingLoss(next);
            } else {
                ring.push(next);
                uint64_t seen = 0;
                ASSERT_EQ(ring.pop(Clock::now(), next, seen), ReportRing::Wait::Report) << c.name;
            }
            EXPECT_EQ(next.queueFullBefore, round == 0 && c.expected) << c.name << ", round " << round;
            EXPECT_EQ(next.lostBefore, round == 0 ? c.droppedSaid.size() : 0u) << c.name << ", round " << round;
        }
    }
}

TEST(ReportRingTest, ClearDropsWhatWaitsWithoutCountingItAndLeavesTheRingWorking)
{
    ReportRing ring(4);
    InputReport report;
    for (unsigned n = 0; n < 6; ++n) ring.push(report); // two dropped: full
    EXPECT_EQ(ring.clear(), 4u);
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.dropped(), 2u);
    EXPECT_EQ(ring.clear(), 0u);
    report.inputs.analog[0] = 7;
    EXPECT_TRUE(ring.push(report)); // into an empty ring again
    InputReport out;
    uint64_t seen = 0;
    ASSERT_EQ(ring.pop(Clock::now(), out, seen), ReportRing::Wait::Report);
    EXPECT_EQ(numberOf(out), 7u);
    // the loss before the clear is still marked on the next report that got in
    EXPECT_EQ(out.lostBefore, 2u);
}

} // namespace
