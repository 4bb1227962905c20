#include "cardlink/c_ser.h"

#include <algorithm>

#include "card/inputs.h"
#include "hid/hid_device.h"

void StoreSerValue(c_ser& card, uint16_t channel, uint16_t value)
{
    if (channel < 1 || channel > 16) return;
    card.SerValue[channel] = value;
    card.OutputImage.setSer(channel, value); // channels 5..16 have no place in the image
}

std::vector<uint8_t> OutputReport(const c_ser& card, size_t length)
{
    // Assembled in the usual 65-byte buffer (or one of the device's length,
    // when its reports are longer), then cut to the device's length.
    std::vector<uint8_t> report = card::outputReport(card.OutputImage, std::max(length, kReportBufferSize));
    report.resize(length);
    return report;
}

void SendOutputImage(c_ser& card)
{
    if (!card.Device) return;
    const auto report = OutputReport(card, card.Device->Caps().OutputReportByteLength);
    if (report.empty()) return;

    size_t written = 0;
    card.Device->WriteReport(report.data(), report.size(), written); // a failed write changes nothing
}

void ResetOutputsAndSend(c_ser& card)
{
    for (uint16_t channel = 1; channel <= 16; ++channel) {
        card.SerValue[channel] = 0;
        StoreSerValue(card, channel, 0);
    }
    for (int motor = 1; motor <= card::kMotors; ++motor) card.OutputImage.setMotor(motor, 0);
    SendOutputImage(card);
}

void StoreInputReport(c_ser& card, const uint8_t* data, uint16_t count)
{
    // Slots the report does not reach are set to 0 rather than read past it.
    for (size_t i = 0; i < card.Inputs.size(); ++i) card.Inputs[i] = i < count ? data[i] : 0;
}

int DigitalInputNumber(const c_ser& card)
{
    return card::digitalInputNumber(card.Inputs[8], card.Inputs[9]);
}
