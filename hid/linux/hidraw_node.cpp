#include "hid/linux/hidraw_node.h"

#include <cstdio>

std::string makeNodeId(std::string_view devnode, std::string_view hidDeviceName)
{
    if (devnode.empty() || hidDeviceName.empty()) return {};
    std::string id(devnode);
    id += '#';
    id += hidDeviceName;
    return id;
}

std::string driverKeyForMinor(unsigned minor)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", minor);
    return std::string("hidraw\\") + digits;
}

std::optional<unsigned> hidrawNumber(std::string_view name)
{
    const auto slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    constexpr std::string_view kPrefix = "hidraw";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    if (name.empty() || name.size() > 6) return std::nullopt;
    unsigned number = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

int readReportIdFirst(uint8_t* buffer, size_t size, bool usesReportIds,
                      const std::function<int(uint8_t*, size_t)>& readRaw)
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

void HidrawQueueWatch::sawEmpty()
{
    seenEmpty_ = true;
    sinceEmpty_ = 0;
}

bool HidrawQueueWatch::tookReport()
{
    const bool droppedBefore = lastIndex_ >= kMostWaiting;
    seenEmpty_ = false;
    if (sinceEmpty_ < kMostWaiting) ++sinceEmpty_;
    lastIndex_ = sinceEmpty_;
    return droppedBefore;
}

int readWatchingQueue(HidrawQueueWatch& watch, bool& droppedBefore, const std::function<int()>& readNow,
                      const std::function<int()>& waitAndRead)
{
    droppedBefore = false;
    int n = 0;
    if (watch.mayHoldReports()) {
        // Taken without a poll: one system call where the queue holds
        // reports, and the proof that it is empty where it does not.
        n = readNow();
        if (n == 0) watch.sawEmpty();
    }
    if (n == 0) {
        n = waitAndRead();
        if (n == 0) watch.sawEmpty();
    }
    if (n > 0) droppedBefore = watch.tookReport();
    return n;
}
