#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The parts of the Linux backend that need no device: how a hidraw node is
// named, numbered and read.

// The identity of a hidraw node: its device node (/dev/hidraw3) together with
// the sysfs name of the HID device behind it (0003:0000:0012.000A). The
// kernel gives every new HID device a new instance number (the part after the
// dot), so a device unplugged and plugged in again gets a new identity even
// when it gets the same /dev/hidrawN. Empty when either part is unknown.
std::string makeNodeId(std::string_view devnode, std::string_view hidDeviceName);

// The text that stands for a driver key on Linux, where devices have none:
// "hidraw\" and the node's minor number as at least four decimal digits, so
// that its last four characters give the card number: minor 3 gives
// "hidraw\0003", card number 3. Minor numbers of hidraw nodes are below 10000
// (the kernel allows 64 nodes), so the number is unique among attached
// devices.
std::string driverKeyForMinor(unsigned minor);

// N from a hidraw node's kernel name "hidrawN" (or a path ending in it);
// nothing when the name is not of that form.
std::optional<unsigned> hidrawNumber(std::string_view name);

// Reads one input report so that the buffer starts with the report ID, as
// the program expects. hidraw delivers a report of a device that uses report
// IDs with its ID byte first, but that of a device without report IDs without
// any ID byte; for those the ID byte 0 is put in front here.
// readRaw(buffer, size) reads what hidraw delivers: bytes read, 0 when the
// time ran out, -1 on an error. Returns the same, counting the ID byte; -1
// when size is 0.
template <class ReadRaw>
int readReportIdFirst(uint8_t* buffer, size_t size, bool usesReportIds, ReadRaw&& readRaw)
{
    if (size == 0) return -1;
    if (usesReportIds) return readRaw(buffer, size);

    buffer[0] = 0;
    if (size == 1) {
        // Room for the ID byte only: the report is still read (and so taken
        // off the queue), and comes out cut to its ID byte.
        uint8_t discarded[1];
        const int n = readRaw(discarded, sizeof discarded);
        return n > 0 ? 1 : n;
    }
    const int n = readRaw(buffer + 1, size - 1);
    return n > 0 ? n + 1 : n;
}

// What the reads of one open hidraw node tell of its queue. hidraw keeps 64
// slots for each open node, one always free: at most 63 reports wait, and a
// report that comes while 63 wait is dropped for that reader without a word
// (drivers/hid/hidraw.c). Reports dropped so come just after one that was
// the 63rd to wait, which is read as the 63rd or later since the reader last
// found the queue empty. So every report read just after such a one may
// follow dropped reports: each read after the 63rd since the queue was last
// found empty, and the first one after it is found empty again. That never
// misses a drop; it also says so where none happened (63 waited and nothing
// came, or reports came as fast as they were read), since reads cannot tell
// how many waited at once.
class HidrawQueueWatch {
public:
    static constexpr unsigned kMostWaiting = 63;

    // Whether the queue may hold a report: none was found empty since the
    // last report was read. A newly opened node's queue is empty.
    bool mayHoldReports() const { return !seenEmpty_; }
    // A read found the queue empty (a read without waiting that found
    // nothing, or a wait that ran out).
    void sawEmpty();
    // A report was read; true when reports may have been dropped just
    // before it.
    bool tookReport();

private:
    bool seenEmpty_ = true;
    unsigned sinceEmpty_ = 0; // reports read since the queue was last found empty
    unsigned lastIndex_ = 0;  // sinceEmpty_ as it was for the report read last
};

// One read of a node, with the watch kept: readNode(waitMs) reads one
// report after waiting at most waitMs for it (0: no wait), as
// HidConnection::read does (>0 a report, 0 nothing there or the time ran
// out, -1 an error). While the queue may hold reports, it is first read
// without waiting. droppedBefore as HidConnection::readWatchingQueue gives
// it.
template <class ReadNode>
int readWatchingQueue(HidrawQueueWatch& watch, int timeoutMs, bool& droppedBefore, ReadNode&& readNode)
{
    droppedBefore = false;
    int n = 0;
    bool looked = false;
    if (watch.mayHoldReports()) {
        // Without a poll: one system call where the queue holds reports,
        // and the proof that it is empty where it does not. That proof
        // costs a reader that keeps up a system call a report (0.7 µs in the
        // kernel rig's guest, where the wake-up, poll and read of a report
        // cost 35 µs); reads that waited could not tell a queue that emptied
        // from one that stayed full.
        n = readNode(0);
        if (n == 0) watch.sawEmpty();
        looked = true;
    }
    if (n == 0 && !(looked && timeoutMs == 0)) {
        n = readNode(timeoutMs);
        if (n == 0) watch.sawEmpty();
    }
    if (n > 0) droppedBefore = watch.tookReport();
    return n;
}
