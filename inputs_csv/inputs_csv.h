#pragma once

#include <cstdint>
#include <string>

#include "card/inputs.h"

// The CSV form of a card's input reports, written by the scope's recorder and
// by quendrixctl read --csv (one format, so a file from either reads the
// same):
//
//   t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10
//   0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1
//   2.345,3,,,,,,,,,,,,,,,,,,
//
// One row per input report. t is seconds, with three decimals, rounded to
// the nearest millisecond; where it counts from is the writer's (the start of
// the recording, the start of the command). an1 to an8 are the analog inputs
// An-1 to An-8 (0 to 255), in1 to in10 the digital inputs IN1 to IN10 (0 or
// 1). A row with t and card and every value empty marks the moment the card
// was unplugged. Rows end with '\n' alone, on every system (the scope's
// file has exactly that; quendrixctl's stdout on Windows, in text mode as
// for all it prints, turns it into CR LF).
//
// Pure functions: no I/O, no allocation beyond the string appended to.
namespace inputs_csv {

// The header line, without its line end.
const char* header();

// Appends the row of one report of card `card` at tUs microseconds, its
// line end included.
void appendRow(std::string& out, int64_t tUs, uint16_t card, const card::Inputs& inputs);

// Appends the unplug marker row of card `card` at tUs microseconds.
void appendUnpluggedRow(std::string& out, int64_t tUs, uint16_t card);

} // namespace inputs_csv
