#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hid/linux/hidraw_node.h"
#include "support/numeric_conversion.h"

namespace {

// --- Driver key stand-in ---------------------------------------------------

TEST(DriverKeyForMinor, IsHidrawBackslashAndFourDigits)
{
    EXPECT_EQ(driverKeyForMinor(3), "hidraw\\0003");
    EXPECT_EQ(driverKeyForMinor(0), "hidraw\\0000");
}

// The program takes the last four characters of a driver key and reads them
// as a number; for every hidraw minor that must give the minor back.
TEST(DriverKeyForMinor, LastFourCharactersReadBackAsTheMinor)
{
    for (unsigned minor : {0u, 1u, 9u, 10u, 12u, 63u, 99u, 100u, 999u, 1000u, 9999u}) {
        const std::string key = driverKeyForMinor(minor);
        ASSERT_GE(key.size(), 4u);
        const auto number = parseInt32(std::string_view(key).substr(key.size() - 4));
        ASSERT_TRUE(number.has_value()) << key;
        EXPECT_EQ(*number, static_cast<int32_t>(minor)) << key;
    }
}

TEST(DriverKeyForMinor, DistinctMinorsGiveDistinctCardNumbers)
{
    std::vector<std::string> tails;
    for (unsigned minor = 0; minor < 64; ++minor) {
        const std::string key = driverKeyForMinor(minor);
        tails.push_back(key.substr(key.size() - 4));
    }
    std::sort(tails.begin(), tails.end());
    EXPECT_EQ(std::adjacent_find(tails.begin(), tails.end()), tails.end());
}

// --- Node identity ---------------------------------------------------------

TEST(MakeNodeId, SameNodeOfSameDeviceIsTheSameIdentity)
{
    EXPECT_EQ(makeNodeId("/dev/hidraw3", "0003:0000:0012.000A"), makeNodeId("/dev/hidraw3", "0003:0000:0012.000A"));
}

TEST(MakeNodeId, DifferentNodeOrDeviceInstanceIsAnotherIdentity)
{
    const std::string original = makeNodeId("/dev/hidraw3", "0003:0000:0012.000A");
    struct Case {
        const char* what;
        const char* devnode;
        const char* hidName;
    };
    const Case cases[] = {
        // A quick unplug and replug: the same /dev/hidraw3, a new HID instance.
        {"replugged onto the same node", "/dev/hidraw3", "0003:0000:0012.000B"},
        {"another node", "/dev/hidraw4", "0003:0000:0012.000A"},
        {"another product on the same node", "/dev/hidraw3", "0003:0000:00F0.000A"},
        // The devnode must not run into the HID name.
        {"split elsewhere", "/dev/hidraw", "30003:0000:0012.000A"},
    };
    for (const auto& c : cases) EXPECT_NE(makeNodeId(c.devnode, c.hidName), original) << c.what;
}

TEST(MakeNodeId, IsEmptyWhenAPartIsUnknown)
{
    EXPECT_EQ(makeNodeId("", "0003:0000:0012.000A"), "");
    EXPECT_EQ(makeNodeId("/dev/hidraw3", ""), "");
}

// --- hidraw node numbers ---------------------------------------------------

TEST(HidrawNumber, ReadsTheNumberOfHidrawNames)
{
    struct Case {
        const char* name;
        std::optional<unsigned> number;
    };
    const Case cases[] = {
        {"hidraw0", 0u},
        {"hidraw12", 12u},
        {"/dev/hidraw3", 3u},
        {"/sys/class/hidraw/hidraw63", 63u},
        {"hidraw", std::nullopt},
        {"hidraw1a", std::nullopt},
        {"hidraw-1", std::nullopt},
        {"hiddev0", std::nullopt},
        {"/dev/hidraw3/", std::nullopt},
        {"", std::nullopt},
        {"hidraw99999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hidrawNumber(c.name), c.number) << c.name;
}

// --- Reading with the report ID first --------------------------------------

// Plays hidraw for readReportIdFirst: hands out a fixed answer and remembers
// how much room it was given.
struct FakeHidraw {
    std::vector<uint8_t> report; // what hidraw delivers for one read
    int result = 0;              // returned when report is empty: 0 or -1
    size_t roomGiven = 0;

    int operator()(uint8_t* buffer, size_t size)
    {
        roomGiven = size;
        if (report.empty()) return result;
        const size_t n = std::min(size, report.size());
        std::memcpy(buffer, report.data(), n);
        return static_cast<int>(n);
    }
};

TEST(ReadReportIdFirst, PutsIdZeroBeforeTheDataOfADeviceWithoutReportIds)
{
    FakeHidraw hidraw{{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x06}};
    std::vector<uint8_t> buffer(11, 0xEE);
    const int n = readReportIdFirst(buffer.data(), buffer.size(), false, std::ref(hidraw));
    EXPECT_EQ(n, 11);
    EXPECT_EQ(hidraw.roomGiven, 10u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x0F, 0x06}));
}

TEST(ReadReportIdFirst, PassesReportsOfADeviceWithReportIdsThrough)
{
    FakeHidraw hidraw{{0x02, 0xAA, 0xBB}};
    std::vector<uint8_t> buffer(4, 0xEE);
    const int n = readReportIdFirst(buffer.data(), buffer.size(), true, std::ref(hidraw));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(hidraw.roomGiven, 4u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x02, 0xAA, 0xBB, 0xEE}));
}

TEST(ReadReportIdFirst, TimeOutsAndErrorsAreNotCountedAsAnIdByte)
{
    for (bool usesReportIds : {false, true}) {
        for (int result : {0, -1}) {
            FakeHidraw hidraw{{}, result};
            uint8_t buffer[11];
            EXPECT_EQ(readReportIdFirst(buffer, sizeof buffer, usesReportIds, std::ref(hidraw)), result)
                << "report IDs " << usesReportIds;
        }
    }
}

TEST(ReadReportIdFirst, TinyBuffers)
{
    FakeHidraw hidraw{{0x10, 0x20}};
    uint8_t one = 0xEE;
    // Room for the ID byte only: the report is read and cut to its ID byte.
    EXPECT_EQ(readReportIdFirst(&one, 1, false, std::ref(hidraw)), 1);
    EXPECT_EQ(one, 0x00);
    EXPECT_EQ(hidraw.roomGiven, 1u);
    // No room at all is an error, and nothing is read.
    hidraw.roomGiven = 99;
    EXPECT_EQ(readReportIdFirst(&one, 0, false, std::ref(hidraw)), -1);
    EXPECT_EQ(hidraw.roomGiven, 99u);
}

// --- The node's queue, as its reads tell it ----------------------------------

// hidraw's queue of one open node as drivers/hid/hidraw.c keeps it: 64
// slots with one always free, and a report that comes while 63 wait is
// dropped for this reader. Each report kept knows whether reports were
// dropped just before it.
class HidrawQueueModel {
public:
    void arrive()
    {
        const unsigned n = next_++;
        if (waiting_.size() == 63) {
            droppedSinceKept_ = true;
            ++dropped_;
            return;
        }
        waiting_.push_back({n, std::exchange(droppedSinceKept_, false)});
    }
    // A read that does not wait (and a wait in which nothing comes): 1 with a report.
    int read()
    {
        if (waiting_.empty()) return 0;
        lastRead_ = waiting_.front();
        waiting_.pop_front();
        return 1;
    }
    struct Report {
        unsigned number = 0;
        bool droppedBefore = false;
    };
    const Report& lastRead() const { return lastRead_; }
    unsigned dropped() const { return dropped_; }

private:
    std::deque<Report> waiting_;
    Report lastRead_;
    unsigned next_ = 0;
    unsigned dropped_ = 0;
    bool droppedSinceKept_ = false;
};

TEST(HidrawQueueWatch, TellsEveryDropBeforeTheReportAfterItAndNothingWhileTheReaderKeepsUp)
{
    // Steps: so many reports come, then the reader reads so many times (-1:
    // until it finds the queue empty).
    struct Step {
        int arrivals;
        int reads;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int repeat;
        unsigned told; // reports said to come after dropped ones
        unsigned dropped;
    };
    const std::vector<Case> cases = {
        {"keeps up", {{1, -1}}, 300, 0, 0},
        {"62 waited", {{62, -1}, {1, -1}}, 1, 0, 0},
        {"63 waited, none dropped: said, since no reader can tell", {{63, -1}, {1, -1}}, 1, 1, 0},
        {"64 came while away", {{64, -1}, {1, -1}}, 1, 1, 1},
        {"300 came while away", {{300, -1}, {5, -1}}, 1, 1, 237},
        {"away twice", {{100, -1}, {3, -1}, {100, -1}, {3, -1}}, 1, 2, 74},
        // Until the reader finds the queue empty it cannot tell that the
        // queue did not fill again: each report after the 63rd is said, and
        // the first one after the queue was found empty.
        {"more came while catching up", {{100, 30}, {10, -1}, {1, -1}}, 1, 11, 37},
        {"empty between the full queue and the next report", {{70, 63}, {0, -1}, {1, -1}}, 1, 1, 7},
        // Every report but the first 63 read.
        {"falls behind for good", {{3, 2}}, 200, 600 - 139 - 63, 139},
    };
    for (const auto& c : cases) {
        HidrawQueueModel node;
        HidrawQueueWatch watch;
        unsigned told = 0;
        const auto readOnce = [&] {
            bool droppedBefore = false;
            const int n = readWatchingQueue(watch, 10, droppedBefore, [&](int) { return node.read(); });
            if (n > 0) {
                // Never silent where reports were dropped.
                EXPECT_TRUE(!node.lastRead().droppedBefore || droppedBefore)
                    << c.name << ": report " << node.lastRead().number;
                if (droppedBefore) ++told;
            }
            return n;
        };
        for (int round = 0; round < c.repeat; ++round)
            for (const auto& step : c.steps) {
                for (int i = 0; i < step.arrivals; ++i) node.arrive();
                for (int i = 0; step.reads < 0 || i < step.reads; ++i)
                    if (readOnce() == 0) break;
            }
        while (readOnce() > 0) {
        }
        EXPECT_EQ(told, c.told) << c.name;
        EXPECT_EQ(node.dropped(), c.dropped) << c.name;
    }
}

} // namespace
