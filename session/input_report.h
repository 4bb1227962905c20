#pragma once

#include <cstdint>

#include "card/inputs.h"

// One input report of a card as every program beside the panel sees it:
// decoded once by the card's format (card/inputs.h) on the card session's
// reader thread, and stamped there the moment it was taken off the node.
// quendrixctl prints it, the Python module wraps it, the scope charts and
// records it; none of them decodes a report itself.
//
// Kept small (32 bytes), since a session's ring holds up to ten minutes of
// them.
struct InputReport {
    double t = 0;    // steady-clock seconds (CLOCK_MONOTONIC on Linux: Python's time.monotonic)
    double wall = 0; // wall-clock time at the same moment, Unix seconds
    card::Inputs inputs;
    // The system's own queue of the node was full just before this report
    // (hidraw keeps 63 reports per open node and drops what comes while they
    // wait, telling nobody): reports may have been lost there, how many
    // nobody can tell (HidConnection::readWatchingQueue). Almost always
    // false; a consumer that meets it says so where it is, as for lostBefore.
    bool queueFullBefore = false;
    // Reports the session's ring had to drop just before this one, because
    // nobody took them in time (0 almost always). A consumer that meets a
    // non-zero count says so where the reports went missing.
    uint32_t lostBefore = 0;
};
static_assert(sizeof(InputReport) == 32);
