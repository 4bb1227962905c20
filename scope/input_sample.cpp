/*
 * Turns a decoded input report into the scope's sample, rounding its wall seconds to whole
 * microseconds.
 */
#include "scope/input_sample.h"

#include <cmath>

InputSample SampleOf(const InputReport& report, int64_t timeUs)
{
    InputSample sample;
    sample.timeUs = timeUs;
    sample.wallUs = std::llround(report.wall * 1e6);
    sample.analog = report.inputs.analog;
    sample.digital = report.inputs.digital;
    return sample;
}
