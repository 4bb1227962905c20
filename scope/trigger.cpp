/*
 * Turns a stream of channel values into captures. Samples and clock readings both go through
 * complete(), where a pending capture becomes the completed one; onSample() then looks for an edge
 * and may place the next. Samples are ignored until arm() is called, and RowsOf() maps a capture
 * onto ring indexes.
 */
#include "scope/trigger.h"

#include <algorithm>
#include <cstdint>

std::string DescribeTrigger(const TriggerSettings& settings)
{
    const bool analog = settings.channel < kAnalogChannels;
    std::string name = analog ? "An-" + std::to_string(settings.channel + 1)
                              : "IN" + std::to_string(settings.channel - kAnalogChannels + 1);
    name += settings.edge == TriggerEdge::Rising ? " rising" : " falling";
    if (analog) name += " through " + std::to_string(settings.level);
    return name;
}

TriggerCapture PlaceCapture(int64_t eventUs, int64_t spanUs, int preTriggerPercent)
{
    // Multiplying before dividing keeps the fraction: a span of 1000 at 25 % puts 250 before the
    // event, so an event at 5000 gives 4750 to 5750.
    const int64_t before = spanUs * std::clamp(preTriggerPercent, 0, 100) / 100;
    return TriggerCapture{eventUs, eventUs - before, eventUs - before + spanUs};
}

CaptureRows RowsOf(const SampleRing& ring, const TriggerCapture& capture)
{
    CaptureRows rows;
    rows.first = ring.firstAtOrAfter(capture.startUs);
    // The + 1 makes the included end an exclusive bound, so reports stamped exactly endUs stay in.
    rows.end = ring.firstAtOrAfter(capture.endUs + 1);
    rows.cutShort = ring.pushed() > ring.size() && !ring.empty() && ring.at(0).timeUs > capture.startUs;
    return rows;
}

void Trigger::arm(const TriggerSettings& settings, int64_t spanUs)
{
    settings_ = settings;
    spanUs_ = std::max<int64_t>(spanUs, 1);
    state_ = State::Armed;
    wasHigh_.reset();
    pending_.reset();
    completed_.reset();
}

void Trigger::disarm()
{
    state_ = State::Off;
    wasHigh_.reset();
    pending_.reset();
    completed_.reset();
}

void Trigger::setSpan(int64_t spanUs)
{
    spanUs_ = std::max<int64_t>(spanUs, 1);
}

bool Trigger::complete(int64_t nowUs)
{
    if (state_ != State::Capturing || nowUs <= pending_->endUs) return false;
    completed_ = pending_;
    // The capture's end rather than nowUs, so a late call does not lengthen the wait in
    // freeRunning().
    completedAtUs_ = pending_->endUs;
    pending_.reset();
    state_ = settings_.mode == TriggerMode::Single ? State::Stopped : State::Armed;
    return true;
}

bool Trigger::onSample(int64_t timeUs, int value, bool afterBreak)
{
    if (state_ == State::Off || state_ == State::Stopped) return false;
    const bool completedNow = complete(timeUs);
    const bool high = value >= settings_.threshold();
    const bool edge = !afterBreak && wasHigh_ &&
                      (settings_.edge == TriggerEdge::Rising ? !*wasHigh_ && high : *wasHigh_ && !high);
    // Kept current while capturing too, so the first comparison after rearming is with the report
    // just before.
    wasHigh_ = high;
    if (edge && state_ == State::Armed) {
        pending_ = PlaceCapture(timeUs, spanUs_, settings_.preTriggerPercent);
        state_ = State::Capturing;
    }
    return completedNow;
}

bool Trigger::onTime(int64_t nowUs)
{
    return complete(nowUs);
}

bool Trigger::freeRunning(int64_t nowUs) const
{
    return settings_.mode == TriggerMode::Auto && state_ == State::Armed &&
           (!completed_ || nowUs - completedAtUs_ >= spanUs_);
}
