#pragma once

#include <optional>
#include <string>

#include "session/card_session.h"

// The lines between a writer and its guard (session/safe_state_guard.h), each
// ended by '\n'.
//
// Writer to guard:
//   safe S1 S2 S3 S4 M1 M2 M3 M4 DOUT   the safe state from now on (decimal)
//   none                                no safe state: leave the outputs be
//   end                                 send the safe state now and end
// The channel's end counts as "end".
//
// Guard to writer:
//   ready | ok | error WHY                       started, took a line, refused one
//   sent | nothing | not-sent WHY | card-gone    how it ended

inline constexpr int kGuardNodeDescriptor = 3;
inline constexpr int kGuardChannelDescriptor = 4;

// "safe ..." or "none".
std::string SafeStateLine(const std::optional<CardOutputs>& state);

// Reads a "safe ..." or "none" line (without its '\n') into state. False
// when the line is neither or a value is out of range.
bool ParseSafeStateLine(const std::string& line, std::optional<CardOutputs>& state);
