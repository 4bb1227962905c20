#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "card/inputs.h"
#include "card/output_image.h"
#include "card/patterns.h"

// What a virtual card does, whatever carries its reports (uhid, a USB
// gadget or the simulated bus): the inputs it plays report by report, and
// what it makes of each output report it receives. It keeps no clock and
// does no I/O: whoever carries the reports asks it for the next one at its
// own pace and hands it every output report. Not thread-safe.
class CardBehaviour {
public:
    explicit CardBehaviour(card::Pattern pattern) : pattern_(pattern) {}

    card::Pattern pattern() const { return pattern_; }
    // Switches pattern; the new one starts from its first report.
    void setPattern(card::Pattern pattern);

    // Whether the pattern plays reports of its own at a rate (every pattern
    // but None).
    bool plays() const { return pattern_ != card::Pattern::None; }
    // The pattern's next report; each call moves one report on.
    card::Inputs nextInputs();

    // An output report as the card receives it (report-ID byte first). A
    // report that carries every output becomes the card's outputs; a shorter
    // one is received but changes nothing. Returns the report to send at
    // once when the pattern shows the outputs (loopback, demo), so that they
    // show before the next report is due.
    std::optional<card::Inputs> takeOutput(std::span<const uint8_t> report);

    // The outputs last taken (the reset image before any) and how many
    // output reports came.
    const card::OutputImage& outputs() const { return outputs_; }
    uint64_t outputsReceived() const { return outputsReceived_; }

private:
    card::Pattern pattern_;
    uint64_t tick_ = 0;
    card::OutputImage outputs_ = card::resetImage();
    uint64_t outputsReceived_ = 0;
};
