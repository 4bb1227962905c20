#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scope/input_sample.h"
#include "scope/sample_ring.h"

// A trigger on the host: it watches one channel of the reports as they come
// and, at an edge, places the chart's span about it, so that a short event
// can be waited for instead of watched for.
//
// An edge is a change between two consecutive reports of the channel: the
// channel is "high" when its value is at least the level (a digital input:
// when it is 1). Rising is low to high, falling high to low. The report after
// a break (the card was away, or the trigger was just armed) has nothing
// before it, so it is never an edge.
enum class TriggerEdge { Rising, Falling };

// Auto: the chart shows each capture, and runs live again once a span has
// passed with no new one. Normal: each new capture replaces the last, which
// stays until then. Single: the first capture stays, and the trigger stops
// until it is armed again.
enum class TriggerMode { Auto, Normal, Single };

struct TriggerSettings {
    int channel = kAnalogChannels;  // 0..17, as InputSample::channel; IN1 by default
    TriggerEdge edge = TriggerEdge::Rising;
    int level = 128;                // 1..255, analog channels only
    int preTriggerPercent = 50;     // 0..100: the share of the span before the event
    TriggerMode mode = TriggerMode::Normal;

    // The threshold that "high" starts at: the level, or 1 for a digital input.
    int threshold() const { return channel < kAnalogChannels ? level : 1; }
};

// "IN3 rising", "An-2 falling through 128".
std::string DescribeTrigger(const TriggerSettings& settings);

// A span placed about an event: the reports from startUs to endUs, both
// included, with the event at the pre-trigger share of it from the left (at
// 100 % the event is the last report of it).
struct TriggerCapture {
    int64_t eventUs = 0;
    int64_t startUs = 0;
    int64_t endUs = 0;
};

// spanUs > 0, preTriggerPercent clamped to 0..100.
TriggerCapture PlaceCapture(int64_t eventUs, int64_t spanUs, int preTriggerPercent);

// The ring's reports of a capture: indexes [first, end) of the ring. cutShort
// when the ring has already dropped reports of the capture's start (it
// dropped reports, and its oldest kept one is after the start).
struct CaptureRows {
    size_t first = 0;
    size_t end = 0;
    bool cutShort = false;
};
CaptureRows RowsOf(const SampleRing& ring, const TriggerCapture& capture);

// Used on one thread. Samples are given in time order, each once.
class Trigger {
public:
    enum class State {
        Off,       // not armed
        Armed,     // waiting for an edge
        Capturing, // an edge came; waiting for the time after it to pass
        Stopped,   // single: the capture is done
    };

    // Starts looking for edges with settings, on spans of spanUs, from the
    // next sample on. Forgets an earlier capture.
    void arm(const TriggerSettings& settings, int64_t spanUs);
    void disarm();
    // The span of the next capture (the chart's span may change while armed).
    void setSpan(int64_t spanUs);

    // A report: the value of the settings' channel at timeUs, and whether
    // the card was away before it. A capture is complete once time has
    // passed its end (a report at the end itself still belongs to it): a
    // report after the end completes it first, and may then start the next
    // one. True when a capture completed here (completed() has it).
    bool onSample(int64_t timeUs, int value, bool afterBreak);
    // The clock has reached nowUs (no report before it is still to come):
    // true when that completed a capture.
    bool onTime(int64_t nowUs);

    State state() const { return state_; }
    const TriggerSettings& settings() const { return settings_; }
    // The capture whose time after the event is still to come.
    const std::optional<TriggerCapture>& pending() const { return pending_; }
    // The last completed capture, and when it completed.
    const std::optional<TriggerCapture>& completed() const { return completed_; }
    // Auto mode only: no capture is in the making and none completed within
    // the last span, so the chart runs live.
    bool freeRunning(int64_t nowUs) const;

private:
    bool complete(int64_t nowUs);

    TriggerSettings settings_;
    int64_t spanUs_ = 1;
    State state_ = State::Off;
    std::optional<bool> wasHigh_;
    std::optional<TriggerCapture> pending_;
    std::optional<TriggerCapture> completed_;
    int64_t completedAtUs_ = 0;
};
