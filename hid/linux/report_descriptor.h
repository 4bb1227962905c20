#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// What the program needs to know of a HID report descriptor: the report
// lengths as the capabilities record gives them and whether reports carry a
// report-ID byte.
struct ReportDescriptorSummary {
    // False when the descriptor cannot be trusted: an item runs past the end,
    // a report is absurdly long, a report ID is 0 or above 255, the global
    // stack overflows or is popped when empty. All lengths are then 0, as for
    // capabilities that cannot be read.
    bool wellFormed = true;
    // True when the descriptor declares a Report ID: then every report starts
    // with its ID byte; otherwise reports come without it.
    bool usesReportIds = false;
    // 1 (the report-ID byte) plus the length in bytes of the longest report
    // of that kind over all report IDs, or 0 when there is no such report.
    uint16_t inputReportByteLength = 0;
    uint16_t outputReportByteLength = 0;
    uint16_t featureReportByteLength = 0;
};

// Longest report (without its ID byte) that a descriptor may declare; the
// kernel's own buffer limit. Longer ones make the descriptor not well formed.
inline constexpr size_t kMaxReportBytes = 16384;
// Depth of the Push/Pop stack of global items.
inline constexpr size_t kMaxGlobalStackDepth = 16;

// Walks the descriptor's short and long items, keeping the global items that
// size reports (Report Size, Report Count, Report ID) with Push and Pop, and
// adds up the bits of each Input, Output and Feature item per report ID.
// Never reads outside descriptor.
ReportDescriptorSummary summarizeReportDescriptor(std::span<const uint8_t> descriptor);
