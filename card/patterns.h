#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "card/inputs.h"
#include "card/output_image.h"

// The inputs that virtual cards play, report by report.
namespace card {

enum class Pattern { Ramp, Walk, Loopback, Demo, None };

// "ramp", "walk", "loopback", "demo", "none"; nothing for any other name.
std::optional<Pattern> parsePattern(std::string_view name);
const char* patternName(Pattern pattern);

// The inputs of the tick-th report of a pattern, on a card whose last
// output image is received (the reset image before any came):
// Ramp: An-k = tick + 32*(k-1), modulo 256 (eight phase-shifted ramps),
//       digital inputs clear;
// Walk: one digital input set, IN1 at tick 0, IN2 at tick 1, ... IN10 at
//       tick 9, then IN1 again; analog inputs 0;
// Loopback: loopbackInputs(received), whatever the tick;
// Demo: demoInputs(tick, the received digital outputs);
// None: all inputs 0.
Inputs patternInputs(Pattern pattern, uint64_t tick, const OutputImage& received = resetImage());

// Whether a pattern's inputs show the outputs received, so that a card
// playing it answers an output report at once (Loopback and Demo).
bool patternShowsOutputs(Pattern pattern);

// Loopback: the digital outputs go to IN1..IN8 and Ser-1 (10 bits) to An-1 as
// its top 8 bits (Ser-1 / 4); everything else 0.
Inputs loopbackInputs(const OutputImage& image);

// The demo's live-looking card at a step: An-1..An-8 ramp up from 0 to 255
// and back down, An-k by k per step and starting 32*(k-1) along; IN1..IN8
// show the digital outputs last received; one bit swaps between IN9 and
// IN10 every ten steps.
Inputs demoInputs(uint64_t step, uint8_t digitalOutputs);

} // namespace card
