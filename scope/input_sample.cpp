#include "scope/input_sample.h"

InputSample SampleOf(const InputReport& report, int64_t timeUs)
{
    InputSample sample;
    sample.timeUs = timeUs;
    sample.analog = report.inputs.analog;
    sample.digital = report.inputs.digital;
    return sample;
}
