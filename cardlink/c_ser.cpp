#include "cardlink/c_ser.h"

#include <algorithm>

#include "hid/hid_device.h"

void StoreSerValue(c_ser& card, uint16_t channel, uint16_t value)
{
    if (channel < 1 || channel > 16) return;
    card.SerValue[channel] = value;
    if (channel > 4) return;

    // The card takes 1023 - value as a 10-bit number: the low 8 bits in the
    // channel's own byte, the top 2 bits in the channel's pair of byte 4
    // (channel 1 in bits 7-6 down to channel 4 in bits 1-0).
    const unsigned encoded = 1023u - (value > 1023 ? 0u : value);
    const unsigned shift = 2 * (4 - channel);
    card.OutputImage[channel - 1] = static_cast<uint8_t>(encoded & 0xFF);
    uint8_t& highBits = card.OutputImage[kSerHighBitsByte];
    highBits = static_cast<uint8_t>((highBits & ~(0x3u << shift)) | (((encoded >> 8) & 0x3u) << shift));
}

std::vector<uint8_t> OutputReport(const c_ser& card, size_t length)
{
    // Assembled in the usual 65-byte buffer (or one of the device's length,
    // when its reports are longer), then cut to the device's length.
    std::vector<uint8_t> report(std::max(length, kReportBufferSize), 0);
    std::copy(card.OutputImage.begin(), card.OutputImage.end(), report.begin() + 1);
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
    std::fill_n(card.OutputImage.begin() + kFirstMotorByte, 4, uint8_t{0});
    SendOutputImage(card);
}

void StoreInputReport(c_ser& card, const uint8_t* data, uint16_t count)
{
    // Slots the report does not reach are set to 0 rather than read past it.
    for (size_t i = 0; i < card.Inputs.size(); ++i) card.Inputs[i] = i < count ? data[i] : 0;
}

int DigitalInputNumber(const c_ser& card)
{
    return (card.Inputs[9] & 3) * 256 + card.Inputs[8];
}
