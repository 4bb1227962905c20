#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/output_image.h"

class HidDevice;

// One attached card: its device, its number, the values last set for it, its
// latest inputs and the 16-byte output image that every output report carries.
// A plain record: every field starts at zero.
struct c_ser {
    HidDevice* Device = nullptr;            // not owned
    std::array<int32_t, 17> SerValue{};     // channels 1..16; index 0 unused
    std::array<int32_t, 10> Inputs{};       // data bytes 0..9 of the latest input report
    card::OutputImage OutputImage{};        // travels as bytes 1..16 of every output report
    uint16_t CardNumber = 0;
};

// Size of the buffer a report is assembled in: report ID and 64 bytes.
inline constexpr size_t kReportBufferSize = 65;

// Keeps value in SerValue[channel] and, for channels 1..4, encodes 1023 - value
// into the output image (a value above 1023 is encoded as 0). Sends nothing.
void StoreSerValue(c_ser& card, uint16_t channel, uint16_t value);

// The output report that carries the card's output image: report ID 0, the
// 16 image bytes, zeros to the end; exactly length bytes long (a shorter
// length cuts the image off). Empty for length 0.
std::vector<uint8_t> OutputReport(const c_ser& card, size_t length);

// Sends OutputReport(card, the device's output report length) as one output
// report. A failed write is ignored; a length of 0 sends nothing.
void SendOutputImage(c_ser& card);

// All Ser values and motor bytes to 0 (the digital-output byte is kept), then
// SendOutputImage.
void ResetOutputsAndSend(c_ser& card);

// Copies data bytes 0..9 into the input slots; slots the report lacks get 0.
void StoreInputReport(c_ser& card, const uint8_t* data, uint16_t count);

// (Inputs[9] and 3) * 256 + Inputs[8]: bit n-1 is input INn.
int DigitalInputNumber(const c_ser& card);
