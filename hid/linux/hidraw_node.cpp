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
    // Sixteen bytes hold the ten digits of the largest 32-bit number and the terminator; %04u pads
    // but never cuts.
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
    // At most six digits keeps the sum at or below 999999, so it cannot overflow.
    if (name.empty() || name.size() > 6) return std::nullopt;
    unsigned number = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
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
