// Any byte string as a report descriptor: no crash, no read outside the
// input (AddressSanitizer watches), and lengths within their bounds.

#include <cstdlib>
#include <span>
#include <vector>

#include "hid/linux/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so any overread is caught.
    std::vector<uint8_t> descriptor(data, data + size);
    const ReportDescriptorSummary summary = summarizeReportDescriptor(descriptor);
    for (uint16_t length :
         {summary.inputReportByteLength, summary.outputReportByteLength, summary.featureReportByteLength}) {
        if (length > kMaxReportBytes + 1) std::abort();
        if (!summary.wellFormed && length != 0) std::abort();
    }
    return 0;
}
