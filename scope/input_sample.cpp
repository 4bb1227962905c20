#include "scope/input_sample.h"

#include "cardlink/c_ser.h"

InputSample DecodeInputSample(const uint8_t* data, uint16_t size)
{
    // The card record's own decoding, so that the scope shows exactly what
    // the panel shows.
    c_ser slots{};
    StoreInputReport(slots, data, size);
    InputSample sample;
    for (int i = 0; i < kAnalogChannels; ++i)
        sample.analog[static_cast<size_t>(i)] = static_cast<uint8_t>(slots.Inputs[static_cast<size_t>(i)]);
    sample.digital = static_cast<uint16_t>(DigitalInputNumber(slots));
    return sample;
}
