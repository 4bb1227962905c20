#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "card/report_descriptor.h"

namespace card {

inline constexpr int kSerChannels = 4;
inline constexpr int kMotors = 4;
inline constexpr int kDigitalOutputs = 8;
inline constexpr unsigned kSerMax = 1023;

// The output image: the 16 bytes after the report ID of every output report
// to a card, which set all of its outputs at once.
//
//   bytes 0-3   low 8 bits of 1023 - Ser-k (Ser-1 in byte 0 .. Ser-4 in byte 3)
//   byte 4      their top two bits: Ser-1 in bits 7-6 down to Ser-4 in bits 1-0
//   bytes 5-8   Motor1 .. Motor4
//   byte 9      digital outputs, bit 0 is O1 .. bit 7 is O8
//   bytes 10-15 always 0
//
// The bytes stay open, since they are what travels; the members read and
// write the fields. Channels and motors are numbered from 1, as the panel
// labels them. A setter touches its own bits and nothing else.
class OutputImage : public std::array<uint8_t, kOutputImageBytes> {
public:
    // Ser-channel (1 to 4) := value, sent as 1023 - value; a value above 1023
    // is sent as 0. Another channel number changes nothing.
    void setSer(int channel, unsigned value);
    // The value that the image sends for Ser-channel, 0 to 1023 (0 for
    // another channel number).
    uint16_t ser(int channel) const;

    // Motor byte 1 to 4. Another number changes nothing, and reads 0.
    void setMotor(int motor, uint8_t value);
    uint8_t motor(int motor) const;

    void setDigitalOutputs(uint8_t bits);
    uint8_t digitalOutputs() const;

    // Ser-1 to Ser-4 and the motors to 0; the digital outputs and bytes 10 to
    // 15 stay as they are.
    void resetSerAndMotors();

    // An image from the bytes a card received after the report ID; bytes
    // missing from a short image count as 0, bytes past the 16th are ignored.
    static OutputImage fromBytes(std::span<const uint8_t> bytes);
};

// The image a card is sent when it is found: Ser 0, motors 0, digital
// outputs 0, that is FF FF FF FF FF and eleven bytes 00.
OutputImage resetImage();

// The output report that carries an image: report ID 0, the 16 image bytes,
// zeros to the end; exactly length bytes long (a length below 17 cuts the
// image off). Empty for length 0.
std::vector<uint8_t> outputReport(const OutputImage& image, size_t length);

// An output report as a card receives it (report ID first), taken apart.
struct ReceivedOutputReport {
    uint8_t reportId = 0;
    size_t imageBytes = 0; // how many image bytes the report carried
    OutputImage image;     // those bytes, zeros for the ones it lacked

    // Whether the report reached the digital-output byte, and so carried
    // every output (a full report carries 16 image bytes).
    bool carriesEveryOutput() const;
};
// Nothing for an empty report.
std::optional<ReceivedOutputReport> parseOutputReport(std::span<const uint8_t> report);

} // namespace card
