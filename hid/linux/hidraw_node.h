#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
int readReportIdFirst(uint8_t* buffer, size_t size, bool usesReportIds,
                      const std::function<int(uint8_t*, size_t)>& readRaw);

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

// One read of a node, with the watch kept: first a read without waiting
// while the queue may hold reports (readNow: >0 a report, 0 nothing there,
// -1 an error), else waitAndRead (the same, 0 when its time ran out).
// droppedBefore as HidConnection::readWatchingQueue gives it.
int readWatchingQueue(HidrawQueueWatch& watch, bool& droppedBefore, const std::function<int()>& readNow,
                      const std::function<int()>& waitAndRead);
