/*
 * Turns the bytes of an input report into an InputSample through card::decodeInputReport.
 */
#include "scope/input_sample.h"

InputSample DecodeInputSample(const uint8_t* data, uint16_t size)
{
    const card::Inputs inputs = card::decodeInputReport({data, size});
    InputSample sample;
    sample.analog = inputs.analog;
    sample.digital = inputs.digital;
    return sample;
}
