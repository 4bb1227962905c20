/*
 * Packs outputs into the image and reads them back, then frames the image as a report or takes a
 * received one apart. Ser values are stored inverted and split between a byte of their own and one
 * shared by all four channels, whereas each motor has a whole byte.
 */
#include "card/output_image.h"

#include <algorithm>

namespace card {

namespace {

constexpr size_t kSerHighBitsByte = 4;
constexpr size_t kFirstMotorByte = 5;
constexpr size_t kDigitalOutputByte = 9;

bool isSerChannel(int channel) { return channel >= 1 && channel <= kSerChannels; }
bool isMotor(int motor) { return motor >= 1 && motor <= kMotors; }

// Where Ser-channel's two top bits sit in the high-bits byte.
unsigned highBitsShift(int channel) { return 2u * static_cast<unsigned>(kSerChannels - channel); }

} // namespace

void OutputImage::setSer(int channel, unsigned value)
{
    if (!isSerChannel(channel)) return;
    // Replacing an out-of-range value before subtracting keeps the unsigned result from wrapping:
    // 1024 gives 1023, the same as 0.
    const unsigned encoded = kSerMax - (value > kSerMax ? 0u : value);
    const unsigned shift = highBitsShift(channel);
    (*this)[static_cast<size_t>(channel - 1)] = static_cast<uint8_t>(encoded & 0xFF);
    uint8_t& highBits = (*this)[kSerHighBitsByte];
    // Clears this channel's two bits before setting them. Ser-2 at 300 is encoded as 723 (0x2D3):
    // byte 1 gets 0xD3, bits 5-4 here get 2.
    highBits = static_cast<uint8_t>((highBits & ~(0x3u << shift)) | (((encoded >> 8) & 0x3u) << shift));
}

uint16_t OutputImage::ser(int channel) const
{
    if (!isSerChannel(channel)) return 0;
    const unsigned high = ((*this)[kSerHighBitsByte] >> highBitsShift(channel)) & 0x3u;
    const unsigned encoded = (high << 8) | (*this)[static_cast<size_t>(channel - 1)];
    return static_cast<uint16_t>(kSerMax - encoded);
}

void OutputImage::setMotor(int motor, uint8_t value)
{
    if (isMotor(motor)) (*this)[kFirstMotorByte + static_cast<size_t>(motor - 1)] = value;
}

uint8_t OutputImage::motor(int motor) const
{
    return isMotor(motor) ? (*this)[kFirstMotorByte + static_cast<size_t>(motor - 1)] : 0;
}

void OutputImage::setDigitalOutputs(uint8_t bits)
{
    (*this)[kDigitalOutputByte] = bits;
}

uint8_t OutputImage::digitalOutputs() const
{
    return (*this)[kDigitalOutputByte];
}

void OutputImage::resetSerAndMotors()
{
    // Zeroing the bytes would not do: an all-zero image reads back as Ser 1023.
    for (int channel = 1; channel <= kSerChannels; ++channel) setSer(channel, 0);
    for (int motor = 1; motor <= kMotors; ++motor) setMotor(motor, 0);
}

OutputImage OutputImage::fromBytes(std::span<const uint8_t> bytes)
{
    OutputImage image{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image;
}

OutputImage resetImage()
{
    OutputImage image{};
    image.resetSerAndMotors();
    return image;
}

std::vector<uint8_t> outputReport(const OutputImage& image, size_t length)
{
    std::vector<uint8_t> report(length, 0);
    // Without the test, length - 1 would wrap around for length 0.
    if (length > 1) std::copy_n(image.begin(), std::min(image.size(), length - 1), report.begin() + 1);
    return report;
}

bool ReceivedOutputReport::carriesEveryOutput() const
{
    // The byte's index is 9, so at least 10 image bytes are needed.
    return imageBytes > kDigitalOutputByte;
}

std::optional<ReceivedOutputReport> parseOutputReport(std::span<const uint8_t> report)
{
    if (report.empty()) return std::nullopt;
    ReceivedOutputReport received;
    received.reportId = report[0];
    // Counts the bytes that arrived, so a long report can give more than the image keeps.
    received.imageBytes = report.size() - 1;
    received.image = OutputImage::fromBytes(report.subspan(1));
    return received;
}

} // namespace card
