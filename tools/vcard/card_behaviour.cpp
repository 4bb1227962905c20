#include "tools/vcard/card_behaviour.h"

void CardBehaviour::setPattern(card::Pattern pattern)
{
    pattern_ = pattern;
    tick_ = 0;
}

card::Inputs CardBehaviour::nextInputs()
{
    return card::patternInputs(pattern_, tick_++, outputs_);
}

std::optional<card::Inputs> CardBehaviour::takeOutput(std::span<const uint8_t> report)
{
    ++outputsReceived_;
    const auto received = card::parseOutputReport(report);
    if (!received || !received->carriesEveryOutput()) return std::nullopt;
    outputs_ = received->image;
    if (!card::patternShowsOutputs(pattern_)) return std::nullopt;
    // The answer shows the current step with the new outputs; the step moves
    // on only with the pattern's own reports.
    return card::patternInputs(pattern_, tick_ == 0 ? 0 : tick_ - 1, outputs_);
}
