/*
 * Unpacks the fixed start of an output report and ignores bytes past it.
 */
#include "demo/output_report.h"

std::optional<OutputReport> DecodeOutputReport(const uint8_t* report, size_t size)
{
    if (report == nullptr || size < kDecodedReportBytes) return std::nullopt;
    const uint8_t* image = report + 1;
    OutputReport decoded;
    decoded.reportId = report[0];
    for (int k = 0; k < 4; ++k) {
        // The shifts are 6, 4, 2, 0; Ser-1 with high bits 1 and low byte 0 gives 1023 - 256 = 767.
        const int highBits = (image[4] >> (6 - 2 * k)) & 0x3;
        decoded.ser[k] = 1023 - ((highBits << 8) | image[k]);
        decoded.motors[k] = image[5 + k];
    }
    decoded.digitalOutputs = image[9];
    return decoded;
}
