#include "hid/linux/report_descriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

enum ReportKind { kInput = 0, kOutput = 1, kFeature = 2, kKindCount = 3 };

// Item types (bits 3-2 of the prefix byte).
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;

// Main item tags.
constexpr uint8_t kTagInput = 0x8;
constexpr uint8_t kTagOutput = 0x9;
constexpr uint8_t kTagFeature = 0xB;

// Global item tags.
constexpr uint8_t kTagReportSize = 0x7;
constexpr uint8_t kTagReportId = 0x8;
constexpr uint8_t kTagReportCount = 0x9;
constexpr uint8_t kTagPush = 0xA;
constexpr uint8_t kTagPop = 0xB;

// The prefix byte that starts a long item: then a size byte, a tag byte and
// that many data bytes.
constexpr uint8_t kLongItemPrefix = 0xFE;

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

uint32_t littleEndian(const uint8_t* data, size_t size)
{
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
    return value;
}

ReportDescriptorSummary malformed(bool usesReportIds)
{
    ReportDescriptorSummary summary;
    summary.wellFormed = false;
    summary.usesReportIds = usesReportIds;
    return summary;
}

} // namespace

ReportDescriptorSummary summarizeReportDescriptor(std::span<const uint8_t> descriptor)
{
    constexpr uint64_t kMaxReportBits = uint64_t{kMaxReportBytes} * 8;

    // Bits declared so far for each kind of report and report ID.
    std::array<std::array<uint64_t, 256>, kKindCount> bits{};
    GlobalState global;
    std::vector<GlobalState> stack;
    bool usesReportIds = false;

    const size_t end = descriptor.size();
    size_t pos = 0;
    while (pos < end) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long items carry nothing that sizes reports: skip them whole.
            if (end - pos < 3) return malformed(usesReportIds);
            const size_t dataSize = descriptor[pos + 1];
            if (end - pos - 3 < dataSize) return malformed(usesReportIds);
            pos += 3 + dataSize;
            continue;
        }

        const size_t sizeCode = prefix & 0x3;
        const size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        if (end - pos - 1 < dataSize) return malformed(usesReportIds);
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        const uint32_t value = littleEndian(descriptor.data() + pos + 1, dataSize);
        pos += 1 + dataSize;

        if (type == kTypeGlobal) {
            switch (tag) {
            case kTagReportSize: global.reportSize = value; break;
            case kTagReportCount: global.reportCount = value; break;
            case kTagReportId:
                if (value == 0 || value > 255) return malformed(true);
                global.reportId = value;
                usesReportIds = true;
                break;
            case kTagPush:
                if (stack.size() >= kMaxGlobalStackDepth) return malformed(usesReportIds);
                stack.push_back(global);
                break;
            case kTagPop:
                if (stack.empty()) return malformed(usesReportIds);
                global = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
        } else if (type == kTypeMain) {
            int kind = -1;
            if (tag == kTagInput) kind = kInput;
            else if (tag == kTagOutput) kind = kOutput;
            else if (tag == kTagFeature) kind = kFeature;
            if (kind < 0) continue; // Collection, End Collection, reserved tags
            // Both factors are below 2^32, so the product fits 64 bits, and
            // the running total stays at most kMaxReportBits before adding.
            const uint64_t itemBits = uint64_t{global.reportSize} * global.reportCount;
            uint64_t& total = bits[kind][global.reportId];
            if (itemBits > kMaxReportBits - total) return malformed(usesReportIds);
            total += itemBits;
        }
        // Local items (usages, designators, strings, delimiters) do not size
        // reports.
    }

    ReportDescriptorSummary summary;
    summary.usesReportIds = usesReportIds;
    uint16_t* lengths[kKindCount] = {&summary.inputReportByteLength, &summary.outputReportByteLength,
                                     &summary.featureReportByteLength};
    for (int kind = 0; kind < kKindCount; ++kind) {
        const uint64_t longest = *std::max_element(bits[kind].begin(), bits[kind].end());
        // Each report is padded to whole bytes; the ID byte comes on top,
        // also for a device without report IDs (it is 0 there).
        if (longest > 0) *lengths[kind] = static_cast<uint16_t>(1 + (longest + 7) / 8);
    }
    return summary;
}
