#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// An output report as a card receives it, taken apart: report byte 0 is the
// report ID, bytes 1..16 the output image. Image bytes 0..3 hold the low 8
// bits of 1023 - Ser-k, image byte 4 their top two bits (Ser-1 in bits 7-6 down
// to Ser-4 in bits 1-0), image bytes 5..8 the motor bytes and image byte 9 the
// digital outputs (bit 0 = O1).
struct OutputReport {
    int reportId = 0;
    std::array<int, 4> ser{};       // Ser-1..Ser-4, 0..1023
    std::array<int, 4> motors{};    // Motor1..Motor4, 0..255
    uint8_t digitalOutputs = 0;     // bit n-1 = On
};

// Bytes a report needs to carry everything above (report ID, image bytes 0..9).
inline constexpr size_t kDecodedReportBytes = 11;

// Nothing when the report is too short to hold the digital-output byte.
std::optional<OutputReport> DecodeOutputReport(const uint8_t* report, size_t size);
